#!/usr/bin/env bash
# Runs a Windows program under wine64 in the build's own Wine prefix, with
# the Simplified Chinese locale (ANSI code page 936). Used by ctest as the
# cross-compiling emulator and by the run script.
#   scripts/wine/run.sh PROGRAM [ARGUMENT...]
#   scripts/wine/run.sh --make-prefix    makes the prefix (when it is not
#                                        there yet) and runs nothing
# A prefix that is not there yet is made first (wineboot -i), once, however
# many runs start at the same time. Its making is bounded: TAMBERLO_WINEPREFIX_SECONDS
# (default 180) times TAMBERLO_TIME_FACTOR, for wineboot and the end of the
# prefix's Wine server together (measured here: 11 to 19 s alone, up to 33 s
# with eight at once on a loaded machine). wineboot's output is kept beside
# the prefix (PREFIX.wineboot.log); a prefix that cannot be made is said so,
# with the reason and the end of that log, and the status is 1.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
: "${TAMBERLO_WINEPREFIX:=$here/../../build/wineprefix}"
export WINEPREFIX="$TAMBERLO_WINEPREFIX"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export WINEDEBUG="${WINEDEBUG:--all}"
export LANG="${TAMBERLO_LOCALE:-zh_CN.UTF-8}"
export LC_ALL="$LANG"
source "$here/env.sh"
[ -n "$wine" ] || { echo "wine/run.sh: no wine64 found (scripts/setup.sh installs it)" >&2; exit 127; }
# The loader starts this server when none runs in the prefix yet.
[ -z "$wineserver" ] || export WINESERVER="$wineserver"

# Wine without Linux's address randomization. Linux puts a 64-bit program's
# heap (brk) anywhere in the 1 GB above the program, and Wine's 64-bit loader
# sits at 0x7d000000, just below the area at 0x7ff00000 it needs for the
# shared user data: a few starts in ten thousand failed there, before the
# program ran ("wine: failed to map the shared user data: c0000018").
# Unrandomized, the heap lies right after the loader. The personality is inherited: every
# process Wine starts from this one has it too. bench/wine_starts.sh
# measures both. Where it may not be set (a container's seccomp filter may
# refuse it), Wine runs as it is.
norandom=()
if setarch -R true >/dev/null 2>&1; then norandom=(setarch -R); fi

whole() { case "$1" in '' | *[!0-9]*) echo "$2" ;; *) [ "$1" -ge 1 ] && echo "$1" || echo "$2" ;; esac; }
factor="$(whole "${TAMBERLO_TIME_FACTOR:-}" 1)"
bound=$(($(whole "${TAMBERLO_WINEPREFIX_SECONDS:-}" 180) * factor))
log="$WINEPREFIX.wineboot.log"

not_made() {  # REASON
  echo "wine/run.sh: the Wine prefix $WINEPREFIX was not made: $1" \
    "($(df -Pk "$(dirname "$WINEPREFIX")" 2>/dev/null | awk 'NR == 2 { print int($4 / 1024) " MB free on " $6 }'))" >&2
  if [ -s "$log" ]; then
    echo "wine/run.sh: the last lines of $log:" >&2
    tail -n 20 "$log" | tr -d '\r' | sed 's/^/  /' >&2
  else
    echo "wine/run.sh: $log is empty" >&2
  fi
  exit 1
}

# wineboot -i, then the prefix's server's end (it writes the registry files
# as it ends), within one bound; what still runs after it is ended.
make_prefix() {
  local deadline=$((SECONDS + bound)) status=0 reason=""
  # Wine's errors kept (its other messages are noise here).
  WINEDEBUG="${TAMBERLO_WINEBOOT_DEBUG:-fixme-all}" \
    timeout -k 5 "$bound" "${norandom[@]}" "$wine" wineboot -i >"$log" 2>&1 </dev/null || status=$?
  case "$status" in
    0) ;;
    124 | 137) reason="wineboot -i did not end within $bound s" ;;
    *) reason="wineboot -i ended with status $status" ;;
  esac
  if [ -z "$reason" ] && [ -n "$wineserver" ]; then
    status=0
    timeout -k 5 "$((deadline > SECONDS ? deadline - SECONDS : 1))" "$wineserver" -w >>"$log" 2>&1 </dev/null ||
      status=$?
    case "$status" in
      124 | 137) reason="the prefix's Wine server did not end within $bound s of the start of wineboot -i" ;;
    esac
  fi
  # The registry files are there once the server has ended (a few seconds'
  # grace, within the bound, for a server this script does not know).
  local grace=$((SECONDS + 5 * factor < deadline ? SECONDS + 5 * factor : deadline))
  while [ -z "$reason" ] && [ ! -f "$WINEPREFIX/system.reg" ] && [ $SECONDS -lt $grace ]; do
    sleep 0.2
  done
  [ -f "$WINEPREFIX/system.reg" ] && return 0
  [ -z "$wineserver" ] || timeout 30 "$wineserver" -k >/dev/null 2>&1 </dev/null || true
  if [ -z "$reason" ] && [ -n "$wineserver" ]; then
    reason="no system.reg in it after wineboot -i and the end of the prefix's Wine server"
  elif [ -z "$reason" ]; then
    reason="no system.reg in it after wineboot -i (no Wine server found to wait for)"
  fi
  not_made "$reason"
}

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # One-time creation of the prefix; serialised so parallel tests share it.
  exec 9>"$WINEPREFIX.lock"
  flock -w "$((bound + 60))" 9 ||
    not_made "another run has been making it for more than $((bound + 60)) s (it holds $WINEPREFIX.lock)"
  [ -f "$WINEPREFIX/system.reg" ] || make_prefix
  flock -u 9
  exec 9>&-
fi
[ "${1:-}" != --make-prefix ] || exit 0
exec "${norandom[@]}" "$wine" "$@"
