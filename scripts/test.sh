#!/usr/bin/env bash
# Builds Tamberlo and runs every test: the native build over the stand-in
# platform (ASan + UBSan), a short run of each fuzz target, the win64 build
# under wine64 (stand-in and real Windows platform, end-to-end tests of the
# program, the README's pictures), the win32 build, also as an optimised
# Release build (its tests, end-to-end tests and MSI run as 64-bit Windows
# runs a 32-bit program, under the WoW64 Wine of a Debian system of their
# own: tests/wow64/), the release packages (ZIPs and per-user MSIs, checked
# against Windows Installer's validation rules; winget and Scoop manifests,
# checked against their schemas and the release; made twice more from fresh
# clones and compared byte for byte; signed with a throwaway certificate and
# stripped back), the MSIs under Wine's msiexec, the win64 tests under a
# second Wine (tests/second_wine/), and a shortened soak of the release
# program under Wine.
#   scripts/test.sh            all of it (the README's test command, CI's)
#   scripts/test.sh --quick    the native build and its sanitizer tests, the
#                              win64 unit tests under Wine; says at its end
#                              what it left out
#
# The steps run side by side as far as what each needs and the machine
# allow (scripts/steps.sh; the table below): each step's output goes to
# build/logs/STEP.log, the terminal shows each start and end, a failure the
# end of its log, and the end a table of the steps and their times.
#
# At a terminal, as a normal user: the packages are installed at the start
# (sudo asks for the password then, only when something is missing); after
# that nothing needs root: the Debian systems of the second Wine and the
# WoW64 Wine are made in user namespaces (scripts/debian/system.sh),
# kept in the user's cache, and where the kernel refuses those, they are made
# through sudo, which is said and asked at the start. Steps read /dev/null,
# every step is bounded, and Ctrl-C, a closed terminal or a stop from
# outside (SIGTERM or SIGINT to this script alone) ends every process of the
# run within seconds, whatever steps are running.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
quick=0
case "${1:-}" in
  "") ;;
  --quick) quick=1 ;;
  *) echo "usage: scripts/test.sh [--quick]" >&2; exit 2 ;;
esac
# Every tool of the run at the start, the release's included: nothing is
# installed, and no password asked, in the middle of it.
if [ "$quick" = 1 ]; then bash scripts/setup.sh; else bash scripts/setup.sh --release; fi
source scripts/debian/system.sh

# A test that lacks what its proof needs (an X display, the shell's taskbar,
# the ANSI code page 936) fails here instead of skipping.
export TAMBERLO_REQUIRE_ALL=1
# Every process of this run carries it: what is left when the run ends (a
# Wine server in a process group of its own) is found by it.
TAMBERLO_RUN_ID="$(date +%s).$$.$RANDOM"
export TAMBERLO_RUN_ID
factor="${TAMBERLO_TIME_FACTOR:-1}"

wow64="${TAMBERLO_WOW64_RUN:-1}"
second_wine="${TAMBERLO_SECOND_WINE_RUN:-1}"
[ "$quick" = 0 ] || wow64=0 second_wine=0

source scripts/background.sh
source scripts/steps.sh
sudo_keeper=""
end_run_on_exit

# Where this user can make no user namespaces, the Debian systems are made
# as root: sudo asks now, once, and its answer is kept fresh for the run.
if [ "$(id -u)" -ne 0 ] && { [ "$wow64" = 1 ] || [ "$second_wine" = 1 ]; } && [ "$(system_how)" = sudo ]; then
  echo "test: this user may make no user namespaces: the tests' Debian systems are made as root, through sudo" >&2
  sudo -v
  while sleep 60; do sudo -n -v 2>/dev/null || exit 0; done </dev/null >/dev/null 2>&1 &
  sudo_keeper=$!
fi

mkdir -p build

# --- The steps' commands (TAMBERLO_JOBS: the cores a step holds) ---------------
# The Debian systems of the WoW64 Wine and of the second Wine (made once, kept
# in the user's cache; on Debian 12 both are unstable's one system): made
# early, beside the builds, when they are missing. The steps that use them
# need not wait: wine-system.sh there waits for a system being made (its
# lock) and finds it ready.
step_wow64_system() { bash scripts/debian/wine-system.sh --wow64; }
step_second_wine_system() { bash scripts/debian/wine-system.sh; }
step_win64_build() {
  cmake --preset win64 >/dev/null
  cmake --build --preset win64 -j "$TAMBERLO_JOBS"
}
# Both architectures' release builds (build/release-*), their headers, size
# and versions checked, the ZIPs and MSIs in dist/.
step_release() { bash scripts/release.sh; }
# The win32 build; its Windows tests run under WoW64 (step wow64).
step_win32_build() {
  cmake --preset win32 >/dev/null
  cmake --build --preset win32 -j "$TAMBERLO_JOBS"
  ctest --preset win32 -R '^tamberlo_icon$'
}
# The groups of Wine tests: three tests at once. They wait on Wine most of
# the time (docs/testing.md: a fifth of a core for the win64 tests), and the
# end-to-end test alone outlasts all the others of a build one after another.
step_second_wine() { TAMBERLO_JOBS=3 bash tests/second_wine/second_wine_test.sh; }
step_wow64() { TAMBERLO_JOBS=3 bash tests/wow64/wow64_test.sh; }
step_win64_tests() { ctest --preset win64 -j 3; }
step_win64_unit_tests() { ctest --preset win64 -R '^(tamberlo_tests|tamberlo_win32_tests)$'; }
step_win64_unit_build() {
  cmake --preset win64 >/dev/null
  cmake --build --preset win64 -j "$TAMBERLO_JOBS" --target tamberlo_tests tamberlo_win32_tests
}
# The MSIs of dist/ under Wine's msiexec, in Wine prefixes of their own.
step_installer() { bash tests/installer/installer_test.sh; }
# Signed with a throwaway certificate, verified, stripped back to the
# unsigned build (scripts/release.sh again, reusing the release builds).
step_signing() { bash tests/release/signing_test.sh; }
# 600 Refresh commands and 30 assignments against the release tamberlo.exe
# under Wine. The full soak (10,000 and 1,000; about 45 minutes, the file
# dialog being slow under Wine) is bench/soak.sh without arguments.
step_soak() { bash bench/soak.sh 600 30; }
step_native_build() {
  cmake --preset native >/dev/null
  cmake --build --preset native -j "$TAMBERLO_JOBS"
}
# Four at once on the core it holds: the scripts' tests wait most of their
# time (docs/testing.md: 22 s of processor time in 35 s).
step_native_tests() { ctest --preset native -j 4; }
# The sanitizer tests alone: the cases of tamberlo_tests (the scripts' own
# tests are the tamberlo_* ones).
step_native_unit_tests() { ctest --preset native -j "$TAMBERLO_JOBS" -E '^tamberlo_'; }
# scripts/docs/screenshots.sh into a temporary folder, each README picture
# made and not blank.
step_screenshots() { bash tests/scripts/screenshots_test.sh; }
# Windows Installer's validation rules on the MSIs (ICE38, ICE43, ICE64,
# ...), the winget and Scoop manifests against their schemas and the
# release, each check able to fail; the icon, every size in 32-bit colour
# with alpha, in both release executables and both MSIs.
step_release_checks() {
  bash tests/installer/ice_test.sh
  bash tests/release/manifests_test.sh
  python3 tests/icon/check_icon.py --ico resources/tamberlo.ico \
    --exe build/release-win64/tamberlo.exe --exe build/release-win32/tamberlo.exe \
    $(printf -- '--msi %s ' dist/*.msi)
}
# The same bytes from two fresh clones at paths of different lengths.
step_reproducible() { bash tests/release/reproducible_test.sh; }
# The optimiser's own warnings, as errors (compile and link).
step_win32_release() {
  cmake --preset win32 -B build/win32-Release -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/win32-Release -j "$TAMBERLO_JOBS"
}
# A short run of each libFuzzer target on its seed corpus (clang, ASan + UBSan).
step_fuzz() {
  env CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAMBERLO_FUZZ=ON -DTAMBERLO_BUILD_TESTS=OFF -DTAMBERLO_WARNINGS_AS_ERRORS=ON >/dev/null
  cmake --build build/fuzz -j "$TAMBERLO_JOBS"
  bash fuzz/run.sh 5
}

# --- The steps: what each needs, its share of the machine (scripts/steps.sh) ---
# What each reads and writes, and so what it needs:
# - the builds: build/native, build/win64, build/win32, build/win32-Release,
#   build/fuzz, each its own; release: build/release-win64 and -win32 and
#   dist/ (reproducible: its own clones in build/reproducible-test/);
# - signing and soak build in build/release-win64 again (scripts/release.sh,
#   bench/common.sh's benchmark programs): the lock "release", with release;
#   signing also takes any build/release-stage.* as its own leftover;
# - second-wine and wow64 copy build/win64 and build/win32 into build/<step>/
#   and run there in their Debian system (Wine prefixes, X displays and
#   installer-test folder their own); their installer group builds close_app
#   in build/win64 when it is missing, and reads dist/: they need win64-build
#   and release;
# - installer: build/installer-test/, dist/, build/win64/tests/close_app.exe;
#   win64-tests: build/wineprefix (its tests one at a time there, ctest's
#   RESOURCE_LOCK) and prefixes of their own below build/win64/tests/;
#   screenshots: a prefix and a folder of its own (mktemp), build/win64;
#   soak: build/bench-prefix-soak and build/bench-runs/;
# - X displays: each test takes its own (tests/support/x_server.sh: Xvfb
#   -displayfd takes a number no other server holds, in any root).
# Shares: a build takes as many cores as are free up to its MAX, as its -j; a
# step of Wine tests what it was measured to keep busy (docs/testing.md), to
# the nearest quarter. Steps that several others wait for come first.
full_table() {
  cat <<'EOF'
# name              needs                                         cores  bound  lock     evidence                    command
win64-build         -                                             1-6    1800   -        -                           step_win64_build
release             -                                             1-6    1800   release  -                           step_release
wow64-system        -                                             0.25   3600   -        -                           step_wow64_system
second-wine-system  -                                             0.25   3600   -        -                           step_second_wine_system
second-wine         win64-build,release                           0.5    3600   -        build/failures/second-wine  step_second_wine
win64-tests         win64-build                                   0.25   1800   -        build/failures/win64        step_win64_tests
win32-build         -                                             1-6    1800   -        -                           step_win32_build
wow64               win32-build,win64-build,release               0.5    3600   -        build/failures/wow64        step_wow64
installer           win64-build,release                           0.5    1800   -        build/failures/installer    step_installer
signing             release                                       0.75   1800   release  -                           step_signing
soak                release                                       0.25   1800   release  -                           step_soak
native-build        -                                             1-6    1800   -        -                           step_native_build
native-tests        native-build                                  1      1800   -        -                           step_native_tests
screenshots         win64-build                                   0.25   1800   -        build/failures/screenshots  step_screenshots
release-checks      release                                       1      900    -        -                           step_release_checks
reproducible        -                                             1-4    1800   -        -                           step_reproducible
win32-release       -                                             1-4    1800   -        -                           step_win32_release
fuzz                -                                             1-4    1800   -        -                           step_fuzz
EOF
}
quick_table() {
  cat <<'EOF'
# name        needs         cores  bound  lock  evidence              command
win64-build   -             1-6    1800   -     -                     step_win64_unit_build
win64-tests   win64-build   0.25   1800   -     build/failures/win64  step_win64_unit_tests
native-build  -             1-6    1800   -     -                     step_native_build
native-tests  native-build  1-4    1800   -     -                     step_native_unit_tests
EOF
}

left_out=()
if [ "$quick" = 1 ]; then
  steps_table < <(quick_table)
else
  steps_table < <(full_table)
  [ "$wow64" = 1 ] || { steps_leave_out wow64 wow64-system;
    left_out+=("the win32 build's tests did NOT run (TAMBERLO_WOW64_RUN=0): it was only built"); }
  [ "$second_wine" = 1 ] || { steps_leave_out second-wine second-wine-system;
    left_out+=("the Windows tests did NOT run under the second Wine (TAMBERLO_SECOND_WINE_RUN=0)"); }
fi

status=0
steps_run || status=$?
if [ "$status" -ne 0 ]; then
  steps_say "FAILED: ${steps_failed[*]} (the end of each log above; all of it in $steps_logs/)"
  exit 1
fi
if [ "$quick" = 1 ]; then
  # What the full command runs beyond the quick loop: its other steps, and
  # the tests of these builds left out here.
  declare -A quick_steps=()
  for name in "${steps_order[@]}"; do quick_steps[$name]=1; done
  others=()
  while read -r name _; do
    [ -n "$name" ] && [ "${name:0:1}" != "#" ] && [ -z "${quick_steps[$name]:-}" ] && others+=("$name")
  done < <(full_table)
  tests_of() { ctest --preset "$1" -N "${@:2}" | sed -n 's/^ *Test *#[0-9]*: //p' | tr '\n' ' '; }
  left_out+=("the native build's tests of the scripts: $(tests_of native -R '^tamberlo_')")
  left_out+=("the win64 build's other Windows tests (and their build): $(tests_of win64 -E '^(tamberlo_tests|tamberlo_win32_tests)$')")
  left_out+=("the full command's other steps: ${others[*]}")
  steps_say "the quick loop passed. It left out (scripts/test.sh runs them all):"
  printf '    - %s\n' "${left_out[@]}"
elif [ ${#left_out[@]} -eq 0 ]; then
  steps_say "all tests passed"
else
  steps_say "all tests passed, but $(IFS=';'; echo "${left_out[*]}" | sed 's/;/; and /g')"
fi
