#!/usr/bin/env bash
# In the 32-bit test machine too, a failing Windows test keeps what shows
# why and a passing one nothing: the end-to-end group with two cases, one
# in each half (GoogleTest's shards take every other case), the first
# passing, the second failing on purpose (TamberloProgram.DISABLED_FailsOnPurpose).
# The machine must fail, and bring back build/failures/vm32/tamberlo_e2e.2/
# with the display, the Wine log (the notification area's records in it),
# the prefix's processes and registry files, and the case's own folder; no
# folder of the passing half. Needs what tests/vm32/vm32_test.sh needs (the
# win32 build, the release); takes some minutes, so it is not part of the
# test command.
#   tests/vm32/evidence_test.sh
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export TAMBERLO_FAILURES_DIR="$work/failures" TAMBERLO_VM32_RESULTS="$work/results"
rc=0
TAMBERLO_VM32_E2E_ALSO_DISABLED=1 \
  TAMBERLO_VM32_E2E_FILTER='TamberloProgram.TaskbarCreatedRestoresTheIconWithoutABalloon:TamberloProgram.DISABLED_FailsOnPurpose' \
  bash tests/vm32/vm32_test.sh e2e >"$work/out" 2>&1 || rc=$?

failed=0
fail() { echo "vm32 evidence_test: FAIL: $*"; failed=1; }
ok() { echo "vm32 evidence_test: ok   $*"; }
has() {  # FILE [PATTERN]
  if [ ! -s "$1" ]; then
    fail "no ${1#"$work/"}"
  elif [ -n "${2:-}" ] && ! grep -a -q -e "$2" "$1"; then
    fail "${1#"$work/"} holds no '$2'"
  else
    ok "${1#"$work/"}${2:+ with '$2'}"
  fi
}
folder="$work/failures/vm32/tamberlo_e2e.2"
case_folder="$folder/TamberloProgram.DISABLED_FailsOnPurpose"
if [ "$rc" -eq 0 ]; then fail "the machine's run passed"; else ok "the machine's run failed (status $rc)"; fi
has "$work/out" "kept in .*failures/vm32"
has "$folder/test-output.log" "on purpose: the program runs"
has "$folder/wine-stderr.log" ':trace:systray:Shell_NotifyIconW dwMessage = '
has "$folder/registry/user.reg" 'WINE REGISTRY Version'
has "$folder/wine-processes.txt" 'the processes of the Wine prefix'
has "$folder/why.txt" 'load: '
has "$case_folder/wine-trace.log" ':trace:systray:Shell_NotifyIconW dwMessage = '
has "$case_folder/hkcu.reg"
has "$case_folder/wine-processes.txt" 'tamberlo\.exe'
for screen in "$folder/screen.png" "$case_folder/screen.png"; do
  info="$(identify -format '%m %w %h' "$screen" 2>/dev/null || true)"
  if [ "${info%% *}" = PNG ]; then ok "${screen#"$work/"}: $info"; else fail "${screen#"$work/"}: no picture (${info:-nothing}; $(ls "$(dirname "$screen")" | tr '\n' ' '))"; fi
done
if [ -e "$work/failures/vm32/tamberlo_e2e.1" ]; then
  fail "the passing half kept $(find "$work/failures/vm32/tamberlo_e2e.1" | tr '\n' ' ')"
else
  ok "the passing half kept nothing"
fi
[ "$failed" -eq 0 ] || { echo "---- the run's output:"; cat "$work/out"; }
exit "$failed"
