#!/usr/bin/env bash
# A DLL planted beside the program is never loaded for it. A copy of the
# program goes into a folder of its own with the marker DLL
# (plant/marker_dll.cpp) beside it under the name of every DLL the program
# imports that is not a known DLL (tests/release/known_dlls.txt), and under
# version.dll, which it once imported for its product name; Wine is told to
# prefer a native DLL of each of those names, as Windows does for every DLL
# that is not a known one. The program runs until its first notice (bounded)
# and is ended; a marker file then says that a planted DLL was loaded.
#
# Wine's own user32.dll imports version.dll (Windows' does not), so under
# Wine a planted version.dll is loaded into every windowed program. Wine
# names each module whose import the marker cannot serve; a planted DLL
# loaded only for modules of Wine's system folder is reported and not held
# against the program; one loaded for the program, or for no module named,
# is. The same run against the probe (plant/probe.cpp, which imports
# version.dll) must find its marker: without that, this test could not see a
# planted DLL at all.
#   plant_test.sh <objdump> <tamberlo.exe> <marker.dll> <probe.exe>
# Needs an X display (run under tests/support/x_server.sh).
set -uo pipefail
objdump="$1" exe="$2" marker="$3" probe="$4"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
runner="$here/../../scripts/wine/run.sh"
server="$here/../../scripts/wine/server.sh"
known="$here/../release/known_dlls.txt"
: "${TAMBERLO_WINEPREFIX:=$here/../../build/wineprefix}"
export TAMBERLO_WINEPREFIX
# (Seconds; TAMBERLO_TIME_FACTOR for slower machines.)
bound=$((60 * ${TAMBERLO_TIME_FACTOR:-1}))
work="$(mktemp -d "${TMPDIR:-/tmp}/tamberlo-plant.XXXXXX")"
pid=""
cleanup() {
  [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null
  timeout 60 "$server" -w 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0

# The DLL names to plant for program $1, lower case, without ".dll".
plant_names() {
  {
    echo version
    "$objdump" -p "$1" | awk '/DLL Name:/ {print $3}' | tr 'A-Z' 'a-z' | sed 's/\.dll$//'
  } | sort -u | while read -r name; do grep -qx "$name" "$known" || echo "$name"; done
}

# Runs program $1 (a copy in a folder of its own, the markers planted beside
# it) until $2 says it has come far enough, then ends it. $3: what it is.
# Prints nothing; fails the test on a planted DLL loaded for the program when
# $4 is "clean", and unless one is when $4 is "planted".
run_planted() {
  local program="$1" ready="$2" what="$3" expect="$4"
  local dir="$work/$what" names overrides trace made=() own=()
  mkdir -p "$dir"
  cp "$program" "$dir/"
  mapfile -t names < <(plant_names "$program")
  overrides="mscoree,mshtml="
  for n in "${names[@]}"; do
    cp "$marker" "$dir/$n.dll"
    overrides="$overrides;$n=n,b"
  done
  echo "$what: planted ${names[*]/%/.dll} beside $(basename "$program")"
  trace="$dir.trace"
  WINEDLLOVERRIDES="$overrides" WINEDEBUG="-all,warn+module,+systray" \
    "$runner" "$dir/$(basename "$program")" 2>"$trace" &
  pid=$!
  # (Bounded by the clock, not by a count of tries: on a slow machine each
  # try takes far longer than its pause.)
  local reached=0 end=$((SECONDS + bound))
  while [ "$SECONDS" -lt "$end" ]; do
    if "$ready" "$trace"; then
      reached=1
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ "$reached" -eq 0 ] && ! "$ready" "$trace"; then
    echo "FAIL: $what: did not come as far as its first notice within ${bound} s"
    tail -n 20 "$trace" | sed 's/^/  /'
    failures=$((failures + 1))
  fi
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=""

  for n in "${names[@]}"; do
    ls "$dir" | grep -qix "$n\.dll\.loaded" || continue
    # Who needed it: "No implementation for <name>.dll.<function> imported
    # from L"<module>"" for each import the marker cannot serve.
    local importers
    importers="$(grep -i "No implementation for $n\.dll\." "$trace" |
                 sed -n 's/.*imported from L"\(.*\)".*/\1/p' | sort -u)"
    local foreign
    foreign="$(grep -Eiv '^C:[\\]+windows[\\]+system32[\\]+' <<<"$importers" | grep -v '^$')"
    if [ -z "$importers" ] || [ -n "$foreign" ]; then
      own+=("$n.dll (needed by ${foreign:-no module named})")
    else
      made+=("$n.dll (needed only by Wine's own $(tr '\n' ' ' <<<"$importers" | sed 's/ $//'))")
    fi
  done
  for m in "${made[@]}"; do echo "$what: note: the planted $m"; done
  if [ "$expect" = clean ] && [ ${#own[@]} -gt 0 ]; then
    echo "FAIL: $what loaded a DLL planted beside it: ${own[*]}"
    failures=$((failures + 1))
  elif [ "$expect" = planted ] && [ ${#own[@]} -eq 0 ]; then
    echo "FAIL: $what: no planted DLL was loaded for it, so this test cannot see one"
    failures=$((failures + 1))
  else
    echo "$what: ok (planted DLLs loaded for it: ${#own[@]})"
  fi
}

# The program's first notice: its first icon change after start.
first_notice() { grep -q ':trace:systray:Shell_NotifyIconW dwMessage = 1,' "$1" 2>/dev/null; }
# The probe has done its work when it has ended.
probe_ended() { ! kill -0 "$pid" 2>/dev/null; }

run_planted "$exe" first_notice tamberlo clean
run_planted "$probe" probe_ended probe planted

exit $((failures > 0))
