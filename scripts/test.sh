#!/usr/bin/env bash
# Builds Tamberlo and runs every test: the native build over the stand-in
# platform (ASan + UBSan), a short run of each fuzz target, the win64 build
# under wine64 (stand-in and real Windows platform, end-to-end test of the
# program), the win32 build, which must compile and link, also as an
# optimised Release build, the release packages (ZIPs and per-user MSIs;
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
step() { printf '\n==== %s\n' "$*"; }

step "native: configure, build, test"
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
ctest --preset native -j "$jobs"

step "fuzz: short run of each libFuzzer target on its seed corpus (clang, ASan + UBSan)"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAMBERLO_FUZZ=ON -DTAMBERLO_BUILD_TESTS=OFF -DTAMBERLO_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build/fuzz -j "$jobs"
bash fuzz/run.sh 5

step "win64: configure, build, test under wine64"
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j "$jobs"
ctest --preset win64 -j "$jobs"

step "screenshots: scripts/screenshots.sh into a temporary folder, each README picture made and not blank"
bash tests/scripts/screenshots_test.sh

step "win32: configure, build (compile and link only; 32-bit programs cannot run here)"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"
ctest --preset win32

step "win32 Release: the optimiser's own warnings, as errors (compile and link)"
cmake --preset win32 -B build/win32-Release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/win32-Release -j "$jobs"

step "release: scripts/release.sh (both architectures, headers, size and versions checked, ZIPs and MSIs in dist/)"
bash scripts/release.sh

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

step "all tests passed"
