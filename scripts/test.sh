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
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh

# A test that lacks what its proof needs (an X display, the shell's taskbar,
# the ANSI code page 936) fails here instead of skipping.
export TAMBERLO_REQUIRE_ALL=1

jobs="$(nproc)"
began=$(date +%s)
step() { printf '\n==== [%ss] %s\n' "$(($(date +%s) - began))" "$*"; }

# The win32 build's tests run in the 32-bit test machine (tests/vm32/), a
# QEMU guest, in the background beside the other steps: the machine is made
# (once; kept under build/vm32/) from the start, and its tests begin as soon
# as the win32 build and the release's MSIs are there. Its output goes to
# build/vm32-image.log and build/vm32-test.log, and the end of this script
# waits for it. TAMBERLO_VM32=0 leaves it out (said so at the end): the
# win32 tests are then only built.
vm32="${TAMBERLO_VM32:-1}"
mkdir -p build
vm32_pid=""
vm32_log=build/vm32-test.log
vm32_ready=build/vm32-builds-ready
rm -f "$vm32_ready" build/vm32-image.log "$vm32_log"
if [ "$vm32" = 1 ]; then
  step "vm32: the 32-bit test machine and its tests, in the background (logs: build/vm32-image.log, $vm32_log)"
  set -m
  {
    began_vm32=$(date +%s)
    rc=0
    bash scripts/vm32/image.sh >build/vm32-image.log 2>&1 || rc=$?
    echo "vm32: the machine: status ${rc} after $(($(date +%s) - began_vm32)) s"
    [ "$rc" -eq 0 ] || { echo "vm32: FAIL: the 32-bit test machine could not be made (build/vm32-image.log)"; exit 1; }
    # The win32 build and the MSIs come from the steps below (bounded: they
    # take some ten minutes).
    waiting=$(date +%s)
    while [ ! -f "$vm32_ready" ]; do
      [ $(($(date +%s) - waiting)) -lt 3600 ] || { echo "vm32: FAIL: the win32 build was not ready within an hour"; exit 1; }
      sleep 2
    done
    waited=$(($(date +%s) - waiting))
    began_tests=$(date +%s)
    bash tests/vm32/vm32_test.sh || rc=$?
    echo "vm32: the tests: status ${rc} after $(($(date +%s) - began_tests)) s (${waited} s waited for the builds)"
    echo "vm32: status ${rc} after $(($(date +%s) - began_vm32)) s in all"
    exit "$rc"
  } >"$vm32_log" 2>&1 &
  vm32_pid=$!
  set +m
fi

# The second Wine platform (tests/second_wine/): the Windows tests of the
# win64 build also run under the Wine of the other Debian release (Debian
# 13's Wine 10 here on Debian 12, which answers a program unaware of the
# display scale as Windows 10 and 11 do; Debian 12's Wine 8 on Debian 13),
# in a Debian system made by our scripts (once; kept under build/). The
# system is made from the start in the background, its tests begin as soon
# as the win64 build and the release's MSIs are there, beside the other
# steps; the end waits for them. Output: build/second-wine.log.
# TAMBERLO_SECOND_WINE_RUN=0 leaves it out (said so at the end).
second_wine="${TAMBERLO_SECOND_WINE_RUN:-1}"
second_pid=""
second_log=build/second-wine.log
second_ready=build/second-wine-builds-ready
rm -f "$second_ready" "$second_log"
trap '[ -z "$vm32_pid" ] || kill -- "-$vm32_pid" 2>/dev/null || true; [ -z "$second_pid" ] || kill -- "-$second_pid" 2>/dev/null || true' EXIT
if [ "$second_wine" = 1 ]; then
  step "second Wine: its Debian system and its tests, in the background (log: $second_log)"
  set -m
  {
    rc=0
    release_of_system=trixie
    [ "$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")" != trixie ] || release_of_system=bookworm
    bash scripts/debian/wine-system.sh "${TAMBERLO_SECOND_WINE:-$release_of_system}" >/dev/null || rc=$?
    [ "$rc" -eq 0 ] || { echo "second Wine: FAIL: its Debian system could not be made (status $rc)"; exit 1; }
    waiting=$(date +%s)
    while [ ! -f "$second_ready" ]; do
      [ $(($(date +%s) - waiting)) -lt 3600 ] || { echo "second Wine: FAIL: the win64 build was not ready within an hour"; exit 1; }
      sleep 2
    done
    echo "second Wine: $(($(date +%s) - waiting)) s waited for the builds"
    exec bash tests/second_wine/second_wine_test.sh
  } >"$second_log" 2>&1 &
  second_pid=$!
  set +m
fi

step "native: configure, build, test"
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
ctest --preset native -j "$jobs"

step "win32: configure, build (its tests run in the 32-bit test machine)"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"
ctest --preset win32

step "release: scripts/release.sh (both architectures, headers, size and versions checked, ZIPs and MSIs in dist/)"
bash scripts/release.sh

touch "$vm32_ready"

step "fuzz: short run of each libFuzzer target on its seed corpus (clang, ASan + UBSan)"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAMBERLO_FUZZ=ON -DTAMBERLO_BUILD_TESTS=OFF -DTAMBERLO_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build/fuzz -j "$jobs"
bash fuzz/run.sh 5

step "win64: configure, build, test under wine64"
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j "$jobs"
touch "$second_ready"
ctest --preset win64 -j "$jobs"

step "screenshots: scripts/docs/screenshots.sh into a temporary folder, each README picture made and not blank"
bash tests/scripts/screenshots_test.sh

step "win32 Release: the optimiser's own warnings, as errors (compile and link)"
cmake --preset win32 -B build/win32-Release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/win32-Release -j "$jobs"

step "release: Windows Installer's validation rules on the MSIs (ICE38, ICE43, ICE64, ...), each able to fail"
bash tests/installer/ice_test.sh

step "release: the winget and Scoop manifests, against their schemas and the release, each check able to fail"
bash tests/release/manifests_test.sh

step "icon: every size in 32-bit colour with alpha, in both release executables and both MSIs"
python3 tests/icon/check_icon.py --ico resources/tamberlo.ico \
  --exe build/release-win64/tamberlo.exe --exe build/release-win32/tamberlo.exe \
  $(printf -- '--msi %s ' dist/*.msi)

step "installer: the MSIs of dist/ under Wine's msiexec, in Wine prefixes of their own"
bash tests/installer/installer_test.sh

step "release: the same bytes from two fresh clones at paths of different lengths"
bash tests/release/reproducible_test.sh

step "release: signed with a throwaway certificate, verified, stripped back to the unsigned build"
bash tests/release/signing_test.sh

step "soak: 600 Refresh commands and 30 assignments against the release tamberlo.exe under Wine"
# The full soak (10,000 and 1,000; about 45 minutes, the file dialog being
# slow under Wine) is bench/soak.sh without arguments.
bash bench/soak.sh 600 30

if [ "$second_wine" = 1 ]; then
  step "second Wine: waiting for its tests"
  second_rc=0
  wait "$second_pid" || second_rc=$?
  second_pid=""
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
  wait "$vm32_pid" || vm32_rc=$?
  vm32_pid=""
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
