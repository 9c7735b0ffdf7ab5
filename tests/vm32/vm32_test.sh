#!/usr/bin/env bash
# The win32 build's tests in the 32-bit test machine (scripts/vm32/image.sh
# makes it, scripts/vm32/run.sh boots it): this machine's kernel cannot run
# 32-bit programs, a QEMU guest with a kernel of its own can.
#   tests/vm32/vm32_test.sh [GROUP...]
# Groups (all by default): platform (the Windows platform tests and the
# settings-store cases against Wine's registry, code page 936), logic (the
# logic tests over the stand-in, as a 32-bit program), e2e and wallpaper
# (tamberlo.exe driven from outside), installer (the win32 MSI under Wine's
# msiexec), planted (a DLL planted beside tamberlo.exe is not loaded for
# it). Needs the win32 build (cmake --preset win32, built) and the
# win32 MSI in dist/ (scripts/release.sh). TAMBERLO_VM32_BUILD names another
# build folder of the win32 preset under the tree (a deliberately broken
# one, to see the checks fail), TAMBERLO_VM32_DIST another folder with the
# MSIs (a broken one's, tests/vm32/broken_build.sh --msi). The results, the guest's console and what a
# failing group left are in build/vm32-results/ (TAMBERLO_VM32_RESULTS). Every wait in the machine
# is bounded through TAMBERLO_TIME_FACTOR (default here 20: the machine is
# emulated), the whole run by TAMBERLO_VM32_BOUND seconds. With
# TAMBERLO_VM32_CONSOLE=1 the groups' output goes to the console as well
# (build/vm32-results/console.log, to follow a run).
# Every case of each group runs there, as for win64 here; the GoogleTest
# filters below (TAMBERLO_VM32_E2E_FILTER, TAMBERLO_VM32_WALLPAPER_FILTER,
# TAMBERLO_VM32_PLATFORM_FILTER) choose fewer when a fault is looked into;
# TAMBERLO_VM32_E2E_ALSO_DISABLED=1 runs the end-to-end cases that only run
# when asked too (the one that fails on purpose: tests/vm32/evidence_test.sh).
e2e_filter="${TAMBERLO_VM32_E2E_FILTER:-*}"
wallpaper_filter="${TAMBERLO_VM32_WALLPAPER_FILTER:-*}"
platform_filter="${TAMBERLO_VM32_PLATFORM_FILTER:-*}"
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
groups="${*:-platform logic e2e wallpaper installer planted}"
factor="${TAMBERLO_TIME_FACTOR:-20}"
bound="${TAMBERLO_VM32_BOUND:-2700}"
build="${TAMBERLO_VM32_BUILD:-build/win32}"
build="$(cd "$build" && pwd)"
build_rel="${build#"$root"/}"
dist="${TAMBERLO_VM32_DIST:-dist}"
[ "$build_rel" != "$build" ] || { echo "vm32_test: $build is not under $root" >&2; exit 2; }
version="$(sed -n 's/^project(tamberlo VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)"
start=$(date +%s)
step() { printf 'vm32_test [%ss]: %s\n' "$(($(date +%s) - start))" "$*"; }

needed=()
for g in $groups; do
  case "$g" in
    platform) needed+=("$build/tests/tamberlo_win32_tests.exe") ;;
    logic) needed+=("$build/tests/tamberlo_tests.exe") ;;
    e2e) needed+=("$build/tamberlo.exe" "$build/tests/tamberlo_e2e_tests.exe" "$build/tests/close_app.exe") ;;
    wallpaper) needed+=("$build/tamberlo.exe" "$build/tests/tamberlo_wallpaper_e2e_tests.exe") ;;
    planted) needed+=("$build/tamberlo.exe" "$build/tests/plant_marker.dll" "$build/tests/tamberlo_plant_probe.exe") ;;
    installer) needed+=("$build/tests/close_app.exe" "$dist/tamberlo-$version-win32.msi" "$dist/tamberlo-$version-win64.msi") ;;
    *) echo "vm32_test: no group $g" >&2; exit 2 ;;
  esac
done
for f in "${needed[@]}"; do
  [ -f "$f" ] || { echo "vm32_test: FAIL: $f is missing (build the win32 preset, run scripts/release.sh)" >&2; exit 1; }
done

step "the 32-bit machine (scripts/vm32/image.sh)"
machine="$(TAMBERLO_TIME_FACTOR=1 bash scripts/vm32/image.sh)" || {
  echo "vm32_test: FAIL: the 32-bit machine could not be made" >&2
  exit 1
}

step "the job: $build_rel, the win32 MSI, the scripts; groups: $groups"
mkdir -p build
job="$(mktemp -d "$root/build/vm32-job.XXXXXX")"
results="${TAMBERLO_VM32_RESULTS:-$root/build/vm32-results}"
rm -rf "$results"
mkdir -p "$job/tree/$build_rel/tests" "$job/tree/scripts" "$job/tree/tests/win32" \
         "$job/tree/tests/installer" "$job/tree/dist" "$job/tree/resources" "$job/tree/build/release-win64"
[ ! -f "$build/tamberlo.exe" ] || cp "$build/tamberlo.exe" "$job/tree/$build_rel/"
find "$build/tests" -maxdepth 1 \( -name '*.exe' -o -name '*.dll' \) -exec cp {} "$job/tree/$build_rel/tests/" \;
mkdir -p "$job/tree/scripts/wine" && cp scripts/wine/run.sh scripts/wine/env.sh scripts/wine/server.sh "$job/tree/scripts/wine/"
cp tests/win32/run-with-display.sh tests/win32/plant_test.sh "$job/tree/tests/win32/"
mkdir -p "$job/tree/tests/support"
cp tests/support/keep_evidence.sh tests/support/with_evidence.sh "$job/tree/tests/support/"
mkdir -p "$job/tree/tests/release" "$job/objdump"
cp tests/release/known_dlls.txt "$job/tree/tests/release/"
# The planted-DLL test reads the programs' imports with objdump, which the
# machine has not: read here, handed over by a stand-in for it.
for exe in "$build/tamberlo.exe" "$build/tests/tamberlo_plant_probe.exe"; do
  [ ! -f "$exe" ] || i686-w64-mingw32-objdump -p "$exe" >"$job/objdump/$(basename "$exe").txt"
done
printf '#!/bin/sh\n# objdump -p FILE, as read on the host\nexec cat "/job/objdump/$(basename "$2").txt"\n' >"$job/objdump.sh"
chmod 755 "$job/objdump.sh"
cp tests/installer/installer_test.sh tests/installer/msiexec_start.sh "$job/tree/tests/installer/"
cp CMakeLists.txt "$job/tree/"
cp resources/tamberlo.ico "$job/tree/resources/"
cp "$dist/tamberlo-$version-win32.msi" "$dist/tamberlo-$version-win64.msi" "$job/tree/dist/" 2>/dev/null || true
[ ! -f build/release-win64/release-info.txt ] || cp build/release-win64/release-info.txt "$job/tree/build/release-win64/"
# The installer test's probe (shortcuts, starting the Run value's command),
# as a 32-bit program: the machine's prefix is a 32-bit one.
i686-w64-mingw32-g++-posix -std=c++20 -Os -Wall -Wextra -Wpedantic -Werror -static -s -municode \
  -o "$job/installer_probe.exe" tests/installer/installer_probe.cpp -lole32 -luuid -lshell32
cp tests/vm32/guest_tests.sh "$job/run.sh"
{
  printf 'host_root=%q\n' "$root"
  printf 'groups=%q\n' "$groups"
  printf 'win32=%q\n' "$build_rel"
  printf 'TAMBERLO_TIME_FACTOR=%q\n' "$factor"
  printf 'e2e_filter=%q\nwallpaper_filter=%q\nplatform_filter=%q\n' "$e2e_filter" "$wallpaper_filter" "$platform_filter"
  printf 'console=%q\n' "${TAMBERLO_VM32_CONSOLE:-0}"
  [ -z "${TAMBERLO_VM32_E2E_WINEDEBUG:-}" ] || printf 'e2e_winedebug=%q\n' "$TAMBERLO_VM32_E2E_WINEDEBUG"
  [ "${TAMBERLO_VM32_E2E_ALSO_DISABLED:-0}" != 1 ] || printf 'e2e_also_disabled=1\n'
} >"$job/env"

step "booting the machine; the job's bound is $bound s"
rc=0
bash scripts/vm32/run.sh "$machine" "$job" "$results" "$bound" || rc=$?
rm -rf "$job"
if [ -f "$results/out/summary" ]; then
  step "in the machine (group, status, seconds):"
  sed 's/^/  /' "$results/out/summary"
fi
# What shows why a test failed there, into this tree's failures folder
# (build/failures/vm32/<test>/), its screens made PNG pictures.
failures="${TAMBERLO_FAILURES_DIR:-$root/build/failures}"
rm -rf "$failures/vm32"
if [ -d "$results/out/failures/vm32" ]; then
  mkdir -p "$failures"
  cp -a "$results/out/failures/vm32" "$failures/"
  if command -v convert >/dev/null; then
    find "$failures/vm32" -name screen.xwd | while read -r xwd; do
      timeout 120 convert "xwd:$xwd" "${xwd%.xwd}.png" 2>/dev/null && rm -f "$xwd"
    done
  fi
  step "what shows why each failure came is kept in $failures/vm32: $(cd "$failures/vm32" && ls | tr '\n' ' ')"
fi
# (A group may run in parts: e2e as e2e.1 and e2e.2.)
for log in "$results"/out/*.log; do
  [ -f "$log" ] || continue
  g="$(basename "$log" .log)"
  status="$(awk -v g="$g" '$1 == g { print $2 }' "$results/out/summary" 2>/dev/null)"
  if [ "$status" != 0 ]; then
    echo "---- $g: FAILED (status ${status:-none}); its output ($log):"
    tail -n 150 "$log"
  fi
done
if [ "$rc" -ne 0 ]; then
  [ "$rc" -ne 125 ] || echo "vm32_test: FAIL: the machine failed (see above and $results/console.log)"
  [ "$rc" -eq 125 ] || echo "vm32_test: FAIL: the tests in the 32-bit machine failed (status $rc); results in $results"
  exit 1
fi
step "every group passed in the 32-bit machine"
