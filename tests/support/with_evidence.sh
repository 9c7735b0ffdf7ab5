#!/usr/bin/env bash
# Runs a Windows test command and, when it fails, keeps what shows why in
# its evidence folder (tests/support/keep_evidence.sh), named in the
# failure's last line; a passing run leaves none (and removes an earlier
# run's).
#   with_evidence.sh STEP TEST [--stderr FILE] [--keep FILE]... [--wait-server] -- COMMAND...
# STEP and TEST name the folder: build/failures/STEP/TEST (see
# evidence_folder). The command's output is printed when it ends and kept
# as test-output.log; with --stderr its standard error goes to FILE instead
# (the Wine log that an end-to-end test reads), kept too, as is each --keep
# FILE. Also kept: the X display at the failure (the command runs on
# $DISPLAY), the processes and Wine server of the prefix
# (TAMBERLO_WINEPREFIX, else the build's) and its registry files. While the
# command runs, TAMBERLO_EVIDENCE_DIR names the folder: a test program
# keeps a failing case's own evidence below it and asks for the display to
# be taken then (screen.request, see evidence_watch).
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
rc=0
if [ -n "$stderr_file" ]; then
  "$@" >"$output" 2>"$stderr_file" || rc=$?
  keep+=("$stderr_file")
else
  "$@" >"$output" 2>&1 || rc=$?
fi
cat "$output"
[ -z "$evidence_watcher" ] || { kill "$evidence_watcher" 2>/dev/null; wait "$evidence_watcher" 2>/dev/null; evidence_watcher=""; }

if [ "$rc" -eq 0 ]; then
  evidence_drop "$folder"
  exit 0
fi
mkdir -p "$folder"
cp "$output" "$folder/test-output.log"
keep_evidence "$folder" --prefix "$prefix" ${wait_server[@]+"${wait_server[@]}"} ${keep[@]+"${keep[@]}"} >/dev/null
echo "with_evidence: $test_name failed (status $rc); what shows why is kept in $folder"
exit "$rc"
