#!/usr/bin/env bash
# A Windows test that fails keeps what shows why; one that passes keeps
# nothing. Under this machine's Wine, in a prefix and a failures folder of
# the test's own:
#   - an end-to-end case whose check cannot hold
#     (TamberloProgram.DISABLED_FailsOnPurpose), run as ctest runs
#     tamberlo_e2e: it fails, its message names its folder, which holds the
#     test's output, the Wine log (the program's and the shell's channels,
#     the notification area's records, Wine's errors), the display, the
#     prefix's processes and registry files; the case's own folder the part
#     of the Wine log written during the case, HKCU and the display at its
#     failure;
#   - a passing case, run the same way: no folder at all;
#   - a test program that Wine cannot start, run as ctest runs the platform
#     tests (tests/win32/run-with-display.sh): its folder holds Wine's words.
#   evidence_test.sh E2E_TESTS_EXE
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
exe="${1:?the end-to-end test program}"
factor="${TAMBERLO_TIME_FACTOR:-1}"
work="$(mktemp -d)"
export TAMBERLO_WINEPREFIX="$work/prefix" TAMBERLO_E2E_TRACE="$work/wine-stderr.log"
export TAMBERLO_FAILURES_DIR="$work/failures"
unset TAMBERLO_FAILURES_STEP TAMBERLO_EVIDENCE_DIR
export WINEDEBUG=-all,+pid,+systray,+tooltips,err+all
finish() {
  timeout 30 "$root/scripts/wine/server.sh" -k 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT

failed=0
fail() { echo "evidence_test: FAIL: $*"; failed=1; }
ok() { echo "evidence_test: ok   $*"; }
has() {  # WHAT FILE [PATTERN]: FILE is there, not empty, and holds PATTERN
  if [ ! -s "$2" ]; then
    fail "$1: no ${2#"$work/"}"
  elif [ -n "${3:-}" ] && ! grep -a -q -e "$3" "$2"; then
    fail "$1: ${2#"$work/"} holds no '$3'"
  else
    ok "$1: ${2#"$work/"}${3:+ with '$3'}"
  fi
}
is_png() {  # WHAT FILE
  local info
  if info="$(identify -format '%m %w %h' "$2" 2>/dev/null)" && [ "${info%% *}" = PNG ]; then
    ok "$1: ${2#"$work/"} is a picture of the display ($info)"
  else
    fail "$1: ${2#"$work/"} is no picture of the display (${info:-nothing})"
  fi
}
e2e() {  # GTEST-FILTER: runs it as ctest runs tamberlo_e2e; its output in $work/out
  rm -f "$TAMBERLO_E2E_TRACE"
  local rc=0
  timeout $((240 * factor)) bash "$root/tests/support/x_server.sh" -- bash "$root/tests/support/with_evidence.sh" win64 tamberlo_e2e \
    --stderr "$TAMBERLO_E2E_TRACE" -- "$root/scripts/wine/run.sh" "$exe" --gtest_color=no \
    --gtest_also_run_disabled_tests --gtest_filter="$1" >"$work/out" 2>&1 || rc=$?
  sed -i 's/\r$//' "$work/out"  # (Wine's console ends its lines so)
  return $rc
}

# --- A case that fails on purpose ------------------------------------------------
folder="$work/failures/win64/tamberlo_e2e"
case_folder="$folder/TamberloProgram.DISABLED_FailsOnPurpose"
rc=0
e2e TamberloProgram.DISABLED_FailsOnPurpose || rc=$?
what="a case that fails on purpose"
if [ $rc -eq 0 ]; then fail "$what: status 0"; else ok "$what: status $rc"; fi
has "$what: its message names the folder" "$work/out" "kept in $folder\$"
has "$what: its message names the case's folder" "$work/out" "kept in $case_folder\$"
has "$what" "$folder/test-output.log" "on purpose: the program runs"
# The notification area's records (the program's requests, the balloons
# the shell showed) in the Wine log.
has "$what" "$folder/wine-stderr.log" ':trace:systray:Shell_NotifyIconW dwMessage = '
has "$what" "$folder/wine-stderr.log" ':trace:tooltips:TOOLTIPS_SetTitleT '
has "$what" "$folder/registry/user.reg" 'WINE REGISTRY Version'
has "$what" "$folder/registry/system.reg" 'WINE REGISTRY Version'
has "$what" "$folder/wine-processes.txt" 'the processes of the Wine prefix'
has "$what" "$folder/why.txt" 'load: '
has "$what" "$folder/why.txt" 'disk: [0-9]* kB available on '
is_png "$what" "$folder/screen.png"
has "$what: the case's own" "$case_folder/wine-trace.log" ':trace:systray:Shell_NotifyIconW dwMessage = '
# (reg export writes UTF-16.)
iconv -f UTF-16 -t UTF-8 "$case_folder/hkcu.reg" >"$work/hkcu.txt" 2>/dev/null || true
has "$what: the case's own hkcu.reg" "$work/hkcu.txt" '^\[HKEY_CURRENT_USER\\Control Panel\\Desktop\]'
is_png "$what: the case's own" "$case_folder/screen.png"
# The processes at the failure: the program still ran.
has "$what: the case's own" "$case_folder/wine-processes.txt" 'tamberlo\.exe'
if [ -e "$case_folder/screen.request" ] || [ -e "$case_folder/notes.txt" ]; then
  fail "$what: the case's folder: $(cat "$case_folder/notes.txt" 2>/dev/null) $(ls "$case_folder")"
fi
if [ $failed -ne 0 ]; then
  echo "---- its output:"
  cat "$work/out"
  echo "---- the end of its Wine log:"
  tail -n 40 "$TAMBERLO_E2E_TRACE"
fi

# --- A passing case -------------------------------------------------------------------
rm -rf "$work/failures"
rc=0
what="a passing case"
e2e TamberloProgram.TaskbarCreatedRestoresTheIconWithoutABalloon || rc=$?
if [ $rc -ne 0 ]; then
  fail "$what: status $rc"
  cat "$work/out"
elif [ -e "$work/failures" ]; then
  fail "$what: something kept: $(find "$work/failures" | head -n 20 | tr '\n' ' ')"
else
  ok "$what: status 0, nothing kept"
fi

# --- A program that Wine cannot start ----------------------------------------------------
rm -rf "$work/failures"
what="a test program Wine cannot start"
rc=0
timeout $((120 * factor)) bash "$root/tests/win32/run-with-display.sh" "$work/tamberlo_missing_tests.exe" \
  >"$work/out" 2>&1 || rc=$?
folder="$work/failures/win64/tamberlo_missing_tests"
if [ $rc -eq 0 ]; then fail "$what: status 0"; else ok "$what: status $rc"; fi
has "$what: its message names the folder" "$work/out" "kept in $folder\$"
has "$what: Wine's own words" "$folder/test-output.log" 'tamberlo_missing_tests'
has "$what" "$folder/registry/system.reg" 'WINE REGISTRY Version'
is_png "$what" "$folder/screen.png"

exit $failed
