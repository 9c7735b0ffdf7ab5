#!/usr/bin/env bash
# Builds Tamberlo and runs every test: the native build over the stand-in
# platform (ASan + UBSan), a short run of each fuzz target, the win64 build
# under wine64 (stand-in and real Windows platform, end-to-end test of the
# program), the win32 build, also as an optimised Release build (its tests,
# end-to-end tests and MSI run in the 32-bit test machine, a QEMU guest made
# and run in the background beside the other steps: tests/vm32/), the
# release packages (ZIPs and per-user MSIs, checked against Windows
# Installer's validation rules; winget and Scoop manifests, checked against
# their schemas and the release;
# made twice more from fresh clones and compared byte for byte; signed with a
# throwaway certificate and stripped back), the MSIs under Wine's msiexec,
# and a shortened soak of the release program under Wine.
#
# At a terminal, as a normal user: the packages are installed at the start
# (sudo asks for the password then, only when something is missing); after
# that nothing needs root: the Debian systems of the second Wine and the
# 32-bit machine are made in user namespaces (scripts/debian/system.sh),
# kept in the user's cache, and where the kernel refuses those, they are made
# through sudo, which is said and asked at the start. Background jobs read
# /dev/null, every wait is bounded, and Ctrl-C, a closed terminal or a stop
# from outside (SIGTERM or SIGINT to this script alone) ends every process of
# the run within seconds, whatever step is running.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# Every tool of the run at the start, the release's included: nothing is
# installed, and no password asked, in the middle of it.
bash scripts/setup.sh --release
source scripts/debian/system.sh

# A test that lacks what its proof needs (an X display, the shell's taskbar,
# the ANSI code page 936) fails here instead of skipping.
export TAMBERLO_REQUIRE_ALL=1
# Every process of this run carries it: what is left when the run ends (a
# Wine server, a QEMU machine in a process group of its own) is found by it.
TAMBERLO_RUN_ID="$(date +%s).$$.$RANDOM"
export TAMBERLO_RUN_ID
factor="${TAMBERLO_TIME_FACTOR:-1}"

jobs="$(nproc)"
began=$(date +%s)
step() { printf '\n==== [%ss] %s\n' "$(($(date +%s) - began))" "$*"; }

vm32="${TAMBERLO_VM32:-1}"
second_wine="${TAMBERLO_SECOND_WINE_RUN:-1}"

# --- Background jobs ---------------------------------------------------------
source scripts/background.sh
sudo_keeper=""
# Each step below runs through foreground, so that a signal ends the run at
# once, whatever step is running.
end_run_on_exit

# Where this user can make no user namespaces, the Debian systems are made
# as root: sudo asks now, once, and its answer is kept fresh for the run.
if [ "$(id -u)" -ne 0 ] && { [ "$vm32" = 1 ] || [ "$second_wine" = 1 ]; } && [ "$(system_how)" = sudo ]; then
  echo "test: this user may make no user namespaces: the test machines' Debian systems are made as root, through sudo" >&2
  sudo -v
  while sleep 60; do sudo -n -v 2>/dev/null || exit 0; done </dev/null >/dev/null 2>&1 &
  sudo_keeper=$!
fi

mkdir -p build

# Waits (bounded) for a file that a later step of this script makes.
wait_for_file() {  # file, what, seconds
  local waiting=$(date +%s)
  while [ ! -f "$1" ]; do
    [ $(($(date +%s) - waiting)) -lt "$3" ] || { echo "FAIL: $2 was not ready within $3 s"; return 1; }
    sleep 2
  done
  echo "$(($(date +%s) - waiting)) s waited for $2"
}

# The win32 build's tests run in the 32-bit test machine (tests/vm32/), a
# QEMU guest, in the background beside the other steps: the machine is made
# (once; kept in the user's cache) from the start, and its tests begin as
# soon as the win32 build and the release's MSIs are there. Its output goes
# to build/vm32-image.log and build/vm32-test.log, and the end of this script
# waits for it. TAMBERLO_VM32=0 leaves it out (said so at the end): the
# win32 tests are then only built.
vm32_log=build/vm32-test.log
vm32_ready=build/vm32-builds-ready
rm -f "$vm32_ready" build/vm32-image.log "$vm32_log"
vm32_job() {
  local began_vm32 rc=0 began_tests
  began_vm32=$(date +%s)
  bash scripts/vm32/image.sh >build/vm32-image.log 2>&1 || rc=$?
  echo "vm32: the machine: status ${rc} after $(($(date +%s) - began_vm32)) s"
  [ "$rc" -eq 0 ] || { echo "vm32: FAIL: the 32-bit test machine could not be made (build/vm32-image.log)"; return 1; }
  # The win32 build and the MSIs come from the steps below (some ten minutes).
  wait_for_file "$vm32_ready" "the win32 build" 3600 || return 1
  began_tests=$(date +%s)
  bash tests/vm32/vm32_test.sh || rc=$?
  echo "vm32: the tests: status ${rc} after $(($(date +%s) - began_tests)) s"
  echo "vm32: status ${rc} after $(($(date +%s) - began_vm32)) s in all"
  return "$rc"
}
if [ "$vm32" = 1 ]; then
  step "vm32: the 32-bit test machine and its tests, in the background (logs: build/vm32-image.log, $vm32_log)"
  background vm32 "$vm32_log" vm32_job
fi

# The second Wine platform (tests/second_wine/): the Windows tests of the
# win64 build also run under the Wine of the other Debian release (Debian
# 13's Wine 10 here on Debian 12, which answers a program unaware of the
# display scale as Windows 10 and 11 do; Debian 12's Wine 8 on Debian 13),
# in a Debian system made by our scripts (once; kept in the user's cache).
# The system is made from the start in the background, its tests begin as
# soon as the win64 build and the release's MSIs are there, beside the other
# steps; the end waits for them. Output: build/second-wine.log.
# TAMBERLO_SECOND_WINE_RUN=0 leaves it out (said so at the end).
second_log=build/second-wine.log
second_ready=build/second-wine-builds-ready
rm -f "$second_ready" "$second_log"
second_wine_job() {
  local rc=0
  bash scripts/debian/wine-system.sh >/dev/null || rc=$?
  [ "$rc" -eq 0 ] || { echo "second Wine: FAIL: its Debian system could not be made (status $rc)"; return 1; }
  wait_for_file "$second_ready" "the win64 build" 3600 || return 1
  bash tests/second_wine/second_wine_test.sh
}
if [ "$second_wine" = 1 ]; then
  step "second Wine: its Debian system and its tests, in the background (log: $second_log)"
  background second-wine "$second_log" second_wine_job
fi

step "native: configure, build, test"
foreground cmake --preset native >/dev/null
foreground cmake --build --preset native -j "$jobs"
foreground ctest --preset native -j "$jobs"

step "win32: configure, build (its tests run in the 32-bit test machine)"
foreground cmake --preset win32 >/dev/null
foreground cmake --build --preset win32 -j "$jobs"
foreground ctest --preset win32

step "release: scripts/release.sh (both architectures, headers, size and versions checked, ZIPs and MSIs in dist/)"
foreground bash scripts/release.sh

touch "$vm32_ready"

step "fuzz: short run of each libFuzzer target on its seed corpus (clang, ASan + UBSan)"
foreground env CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAMBERLO_FUZZ=ON -DTAMBERLO_BUILD_TESTS=OFF -DTAMBERLO_WARNINGS_AS_ERRORS=ON >/dev/null
foreground cmake --build build/fuzz -j "$jobs"
foreground bash fuzz/run.sh 5

step "win64: configure, build, test under wine64"
foreground cmake --preset win64 >/dev/null
foreground cmake --build --preset win64 -j "$jobs"
touch "$second_ready"
foreground ctest --preset win64 -j "$jobs"

step "screenshots: scripts/docs/screenshots.sh into a temporary folder, each README picture made and not blank"
foreground bash tests/scripts/screenshots_test.sh

step "win32 Release: the optimiser's own warnings, as errors (compile and link)"
foreground cmake --preset win32 -B build/win32-Release -DCMAKE_BUILD_TYPE=Release >/dev/null
foreground cmake --build build/win32-Release -j "$jobs"

step "release: Windows Installer's validation rules on the MSIs (ICE38, ICE43, ICE64, ...), each able to fail"
foreground bash tests/installer/ice_test.sh

step "release: the winget and Scoop manifests, against their schemas and the release, each check able to fail"
foreground bash tests/release/manifests_test.sh

step "icon: every size in 32-bit colour with alpha, in both release executables and both MSIs"
foreground python3 tests/icon/check_icon.py --ico resources/tamberlo.ico \
  --exe build/release-win64/tamberlo.exe --exe build/release-win32/tamberlo.exe \
  $(printf -- '--msi %s ' dist/*.msi)

step "installer: the MSIs of dist/ under Wine's msiexec, in Wine prefixes of their own"
foreground bash tests/installer/installer_test.sh

step "release: the same bytes from two fresh clones at paths of different lengths"
foreground bash tests/release/reproducible_test.sh

step "release: signed with a throwaway certificate, verified, stripped back to the unsigned build"
foreground bash tests/release/signing_test.sh

step "soak: 600 Refresh commands and 30 assignments against the release tamberlo.exe under Wine"
# The full soak (10,000 and 1,000; about 45 minutes, the file dialog being
# slow under Wine) is bench/soak.sh without arguments.
foreground bash bench/soak.sh 600 30

# The background jobs, each bounded: its own steps are, and so is the wait.
if [ "$second_wine" = 1 ]; then
  step "second Wine: waiting for its tests"
  second_rc=0
  wait_background second-wine 3600 || second_rc=$?
  echo "---- the tests under the second Wine ($second_log):"
  cat "$second_log"
  if [ "$second_rc" -ne 0 ]; then
    step "FAILED: the tests under the second Wine (status $second_rc)"
    exit 1
  fi
fi

if [ "$vm32" = 1 ]; then
  step "vm32: waiting for the tests in the 32-bit test machine"
  vm32_rc=0
  wait_background vm32 3600 || vm32_rc=$?
  echo "---- the tests in the machine ($vm32_log):"
  cat "$vm32_log"
  if [ "$vm32_rc" -ne 0 ]; then
    echo "---- the machine's build (build/vm32-image.log), its tail:"
    tail -n 30 build/vm32-image.log
    step "FAILED: the tests in the 32-bit test machine (status $vm32_rc)"
    exit 1
  fi
fi
left_out=()
[ "$vm32" = 1 ] || left_out+=("the win32 build's tests did NOT run (TAMBERLO_VM32=0): it was only built")
[ "$second_wine" = 1 ] || left_out+=("the Windows tests did NOT run under the second Wine (TAMBERLO_SECOND_WINE_RUN=0)")
if [ ${#left_out[@]} -eq 0 ]; then
  step "all tests passed"
else
  step "all tests passed, but $(IFS=';'; echo "${left_out[*]}" | sed 's/;/; and /g')"
fi
