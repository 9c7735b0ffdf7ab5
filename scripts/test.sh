#!/usr/bin/env bash
# Builds Tamberlo and runs every test: the native build over the stand-in
# platform (ASan + UBSan), a short run of each fuzz target, the win64 build
# under wine64 (stand-in and real Windows platform, end-to-end test of the
# program), the win32 build, also as an optimised Release build (its tests,
# end-to-end tests and MSI run as 64-bit Windows runs a 32-bit program, under
# the WoW64 Wine of a Debian system of their own, in the background beside the
# other steps: tests/wow64/), the
# release packages (ZIPs and per-user MSIs, checked against Windows
# Installer's validation rules; winget and Scoop manifests, checked against
# their schemas and the release;
# made twice more from fresh clones and compared byte for byte; signed with a
# throwaway certificate and stripped back), the MSIs under Wine's msiexec,
# the win64 tests under a second Wine (tests/second_wine/), and a shortened
# soak of the release program under Wine.
#
# At a terminal, as a normal user: the packages are installed at the start
# (sudo asks for the password then, only when something is missing); after
# that nothing needs root: the Debian systems of the second Wine and the
# WoW64 Wine are made in user namespaces (scripts/debian/system.sh),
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
# Wine server in a process group of its own) is found by it.
TAMBERLO_RUN_ID="$(date +%s).$$.$RANDOM"
export TAMBERLO_RUN_ID
factor="${TAMBERLO_TIME_FACTOR:-1}"

jobs="$(nproc)"
began=$(date +%s)
step() { printf '\n==== [%ss] %s\n' "$(($(date +%s) - began))" "$*"; }

wow64="${TAMBERLO_WOW64_RUN:-1}"
second_wine="${TAMBERLO_SECOND_WINE_RUN:-1}"

# --- Background jobs ---------------------------------------------------------
source scripts/background.sh
sudo_keeper=""
# Each step below runs through foreground, so that a signal ends the run at
# once, whatever step is running.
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

# Waits (bounded) for a file that a later step of this script makes.
wait_for_file() {  # file, what, seconds
  local waiting=$(date +%s)
  while [ ! -f "$1" ]; do
    [ $(($(date +%s) - waiting)) -lt "$3" ] || { echo "FAIL: $2 was not ready within $3 s"; return 1; }
    sleep 2
  done
  echo "$(($(date +%s) - waiting)) s waited for $2"
}

# The win32 build's tests under WoW64 (tests/wow64/): 32-bit programs run
# as 64-bit Windows runs them, by Debian unstable's Wine, in a Debian system
# made by our scripts (once; kept in the user's cache). The system is made
# from the start in the background, its tests begin as soon as the win32
# build and the release's MSIs are there, beside the other steps; the end
# waits for them. Output: build/wow64.log. TAMBERLO_WOW64_RUN=0 leaves it
# out (said so at the end): the win32 tests are then only built.
wow64_log=build/wow64.log
wow64_ready=build/wow64-builds-ready
rm -f "$wow64_ready" "$wow64_log"
wow64_job() {
  local rc=0
  bash scripts/debian/wine-system.sh --wow64 >/dev/null || rc=$?
  [ "$rc" -eq 0 ] || { echo "WoW64: FAIL: its Debian system could not be made (status $rc)"; return 1; }
  wait_for_file "$wow64_ready" "the win32 build and the release" 3600 || return 1
  bash tests/wow64/wow64_test.sh
}
if [ "$wow64" = 1 ]; then
  step "WoW64: its Debian system and the win32 tests, in the background (log: $wow64_log)"
  background wow64 "$wow64_log" wow64_job
fi

# The second Wine platform (tests/second_wine/): the Windows tests of the
# win64 build also run under the Wine of another Debian release (unstable's
# Wine 10 here on Debian 12, the WoW64 tests' system, which answers a program
# unaware of the display scale as Windows 10 and 11 do; Debian 12's Wine 8 on
# Debian 13),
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

step "win32: configure, build (its Windows tests run under WoW64: tests/wow64/)"
foreground cmake --preset win32 >/dev/null
foreground cmake --build --preset win32 -j "$jobs"
foreground ctest --preset win32 -R '^tamberlo_icon$'

step "release: scripts/release.sh (both architectures, headers, size and versions checked, ZIPs and MSIs in dist/)"
foreground bash scripts/release.sh

touch "$wow64_ready"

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

if [ "$wow64" = 1 ]; then
  step "WoW64: waiting for the win32 tests"
  wow64_rc=0
  wait_background wow64 3600 || wow64_rc=$?
  echo "---- the win32 tests under WoW64 ($wow64_log):"
  cat "$wow64_log"
  if [ "$wow64_rc" -ne 0 ]; then
    step "FAILED: the win32 tests under WoW64 (status $wow64_rc)"
    exit 1
  fi
fi
left_out=()
[ "$wow64" = 1 ] || left_out+=("the win32 build's tests did NOT run (TAMBERLO_WOW64_RUN=0): it was only built")
[ "$second_wine" = 1 ] || left_out+=("the Windows tests did NOT run under the second Wine (TAMBERLO_SECOND_WINE_RUN=0)")
if [ ${#left_out[@]} -eq 0 ]; then
  step "all tests passed"
else
  step "all tests passed, but $(IFS=';'; echo "${left_out[*]}" | sed 's/;/; and /g')"
fi
