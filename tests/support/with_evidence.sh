#!/usr/bin/env bash
# Runs a Windows test command and, when it fails, keeps what shows why in
# its evidence folder (tests/support/keep_evidence.sh), named in the
# failure's last line; a passing run leaves none (and removes an earlier
# run's).
#   with_evidence.sh STEP TEST [--stderr FILE] [--keep FILE]... [--wait-server] -- COMMAND...
# STEP and TEST name the folder: build/failures/STEP/TEST (see
# evidence_folder). The command's output is printed when it ends and kept
# as test-output.log, its standard error with it; with --stderr that goes to
# FILE instead (the Wine log that an end-to-end test reads), kept too, as is
# each --keep FILE; where the standard error is a file already, it is left
# so and kept. Also kept: the X display at the failure (the command runs on
# $DISPLAY), the processes and Wine server of the prefix
# (TAMBERLO_WINEPREFIX, else the build's) and its registry files. While the
# command runs, TAMBERLO_EVIDENCE_DIR names the folder: a test program
# keeps a failing case's own evidence below it and asks for the display to
# be taken then (screen.request, see evidence_watch).
# TAMBERLO_EVIDENCE_BOUND (seconds; none when unset or 0) bounds the
# command, less than ctest's bound of the test, so that a command that hangs
# keeps its evidence too (what ctest ends at its bound keeps none): at the
# bound it is ended (SIGTERM, SIGKILL 10 s later) and fails, said so.
# The status is the command's.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/keep_evidence.sh"
step="${1:?STEP}"
test_name="${2:?TEST}"
shift 2
stderr_file=""
keep=()
wait_server=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  case "$1" in
    --stderr) stderr_file="$2"; shift 2 ;;
    --keep) keep+=("$2"); shift 2 ;;
    --wait-server) wait_server=(--wait-server); shift ;;
    *) echo "with_evidence: unknown option $1" >&2; exit 2 ;;
  esac
done
[ "${1:-}" = -- ] || { echo "with_evidence: no command (after --)" >&2; exit 2; }
shift

folder="$(evidence_folder "$step" "$test_name")"
rm -rf "$folder"
export TAMBERLO_EVIDENCE_DIR="$folder"
prefix="${TAMBERLO_WINEPREFIX:-$evidence_root/build/wineprefix}"
output="$(mktemp)"
evidence_watcher=""
trap 'rm -f "$output"; [ -z "$evidence_watcher" ] || kill "$evidence_watcher" 2>/dev/null' EXIT
evidence_watch "$folder" "$prefix"

# (Into files, not pipes: the Wine server and the shell that the command
# starts keep what they inherit open after it ends.)
bounded=()
case "${TAMBERLO_EVIDENCE_BOUND:-0}" in
  '' | 0 | *[!0-9]*) ;;
  *) bounded=(timeout --foreground -k 10 "$TAMBERLO_EVIDENCE_BOUND") ;;
esac
set -- ${bounded[@]+"${bounded[@]}"} "$@"
# Where the caller sends our output or standard error to a file (a log it
# reads as the command runs: bench/common.sh, bench/idle.sh), it goes there
# as it comes, and that file is kept.
to_file() { [ -f "/proc/$$/fd/$1" ]; }
out_kept="$output"
! to_file 1 || out_kept="$(readlink -f /proc/$$/fd/1)"
if [ -z "$stderr_file" ] && to_file 2; then
  keep+=("$(readlink -f /proc/$$/fd/2)")
  err_too=0
else
  err_too=1
fi
[ -z "$stderr_file" ] || keep+=("$stderr_file")
run_command() {
  if [ -n "$stderr_file" ]; then
    if to_file 1; then "$@" 2>"$stderr_file"; else "$@" >"$output" 2>"$stderr_file"; fi
  elif [ "$err_too" = 0 ]; then
    if to_file 1; then "$@"; else "$@" >"$output"; fi
  else
    if to_file 1; then "$@" 2>&1; else "$@" >"$output" 2>&1; fi
  fi
}
rc=0
run_command "$@" || rc=$?
[ "$out_kept" != "$output" ] || cat "$output"
[ -z "$evidence_watcher" ] || { kill "$evidence_watcher" 2>/dev/null; wait "$evidence_watcher" 2>/dev/null; evidence_watcher=""; }

if [ "$rc" -eq 0 ]; then
  evidence_drop "$folder"
  exit 0
fi
if [ ${#bounded[@]} -gt 0 ] && { [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; }; then
  echo "with_evidence: $test_name did not end within $TAMBERLO_EVIDENCE_BOUND s (TAMBERLO_EVIDENCE_BOUND); ended"
fi
mkdir -p "$folder"
cp "$out_kept" "$folder/test-output.log"
keep_evidence "$folder" --prefix "$prefix" ${wait_server[@]+"${wait_server[@]}"} ${keep[@]+"${keep[@]}"} >/dev/null
echo "with_evidence: $test_name failed (status $rc); what shows why is kept in $folder"
exit "$rc"
