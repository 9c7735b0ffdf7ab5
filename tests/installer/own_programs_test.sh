#!/usr/bin/env bash
# Two runs of the installer test at the same time, with work folders of the
# same path (as the second Wine's run has in its Debian system), each see
# only their own program: the test's own folder (own_folder) and its check
# for "our" tamberlo.exe (running), taken from installer_test.sh, against
# stand-in processes that look as Wine's do (the Windows path of the program
# on the command line, WINEPREFIX in the environment). Also: a run's end
# removes its folder and no other's; the next run removes a killed run's.
#   own_programs_test.sh [SCRIPT]     (default: installer_test.sh beside it)
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
script="${1:-$here/installer_test.sh}"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/tamberlo-own-programs-test.XXXXXX")"
pids=()
cleanup() {
  [ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The two functions as the script has them (running() reads /proc through
# scripts/processes.sh, as the script does).
source "$here/../../scripts/processes.sh"
eval "$(sed -n -e '/^own_folder() {/,/^}/p' -e '/^running() {/,/^}/p' "$script")"
for f in own_folder running; do
  declare -F "$f" >/dev/null || { echo "own_programs_test: no $f() in $script"; exit 1; }
done
factor=1
work="$tmp/build/installer-test"
mkdir -p "$work"

# Polls COMMAND... for at most 10 s.
wait_for() {
  local end=$((SECONDS + 10))
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}

# A run: the script's own folder made in the work folder and held, as the
# test holds it, until the run is ended; its prefix in $tmp/NAME.prefix.
start_run() {  # NAME
  (
    own_folder "$work"
    echo "$prefix" >"$tmp/$1.prefix.new"
    mv "$tmp/$1.prefix.new" "$tmp/$1.prefix"
    exec sleep 60
  ) </dev/null >/dev/null 2>&1 &
  pids+=($!)
  eval "run_$1=$!"
  wait_for test -s "$tmp/$1.prefix" || { echo "own_programs_test: run $1 did not start"; exit 1; }
}
prefix_of() { cat "$tmp/$1.prefix"; }

# A process as Wine shows a Windows program: its Windows path first on the
# command line, the prefix in its environment. Its process id in $program.
program() {  # WINDOWS-PATH PREFIX
  env -i WINEPREFIX="$2" bash -c 'exec -a "$0" sleep 60' "$1" </dev/null >/dev/null 2>&1 &
  program=$!
  pids+=("$program")
}
exe='C:\users\me\AppData\Local\Programs\Tamberlo\tamberlo.exe'

# What run NAME's check finds, in the order of the process ids.
found_by() {  # NAME
  prefix="$(prefix_of "$1")"
  running | sort -n | tr '\n' ' ' | sed 's/ $//'
}

start_run first
start_run second
[ "$(prefix_of first)" != "$(prefix_of second)" ] ||
  fail "both runs have the prefix $(prefix_of first)"

program "$exe" "$(prefix_of second)"
ours="$program"
program "$exe" "$(prefix_of first)"
theirs="$program"
# Not ours either: the prefix made once in the work folder; another program
# in our prefix; a prefix whose path only begins with ours.
program "$exe" "$work/pristine-prefix"
program 'C:\windows\system32\explorer.exe' "$(prefix_of second)"
program "$exe" "$(prefix_of second)-old"
# (Each stand-in shows its command line once it is sleep.)
sleep_file="$(readlink -f "$(command -v sleep)")"
is_sleep() { [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$sleep_file" ]; }
for pid in "${pids[@]}"; do
  wait_for is_sleep "$pid" || fail "the stand-in process $pid did not start"
done

cases=(
  "the second run sees only its own program|second|$ours"
  "the first run sees only its own program|first|$theirs"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name run_name want <<<"$entry"
  got="$(found_by "$run_name")"
  [ "$got" = "$want" ] || fail "$name: found '$got', not '$want' (ours $ours, the other run's $theirs)"
done

# A run's end removes its folder (as the test's own end does), not the
# other's; a run killed without its end leaves its folder, which the next
# run removes.
first_dir="$(dirname "$(prefix_of first)")"
second_dir="$(dirname "$(prefix_of second)")"
kill "$run_first" 2>/dev/null
wait "$run_first" 2>/dev/null
wait_for flock -n "$first_dir/held" true || fail "the ended run's folder is still held"
start_run third
[ ! -e "$first_dir" ] || fail "the next run left the killed run's folder $first_dir"
[ -d "$second_dir" ] || fail "the next run removed the folder $second_dir of a run that still runs"

[ "$failures" -eq 0 ] && echo "ok: runs side by side see their own programs only"
exit $((failures > 0))
