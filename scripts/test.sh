#!/usr/bin/env bash
# Builds Tamberlo and runs every test: the native build over the stand-in
# platform (ASan + UBSan), the win64 build under wine64 (stand-in and real
# Windows platform, end-to-end test of the program), and the win32 build,
# which must compile and link.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh

jobs="$(nproc)"
step() { printf '\n==== %s\n' "$*"; }

step "native: configure, build, test"
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
ctest --preset native -j "$jobs"

step "win64: configure, build, test under wine64"
cmake --preset win64 >/dev/null
cmake --build --preset win64 -j "$jobs"
ctest --preset win64 -j "$jobs"

step "win32: configure, build (compile and link only; 32-bit programs cannot run here)"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"
ctest --preset win32

for arch in win64 win32; do
  step "release-$arch: build, check the executable's headers and size, package"
  cmake --preset "release-$arch" >/dev/null
  cmake --build --preset "release-$arch" -j "$jobs"
  ctest --preset "release-$arch"
  (cd "build/release-$arch" && cpack -G ZIP >/dev/null && ls -l tamberlo-*.zip)
done

step "all tests passed"
