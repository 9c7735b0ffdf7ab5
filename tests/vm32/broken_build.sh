#!/usr/bin/env bash
# Builds a deliberately broken win32 build, to show that the checks in the
# 32-bit test machine catch what only a 32-bit run shows:
#   tests/vm32/broken_build.sh NAME [TARGET...]
#   record64       the notification record handed over with the 64-bit
#                  record's size (cbSize 504)
#   wndproc-cdecl  the window procedure declared without its calling
#                  convention (__cdecl where Windows calls __stdcall); no
#                  check catches it, and none can from outside: Wine's user32,
#                  as Windows' does, calls window procedures through a thunk
#                  that restores the stack pointer afterwards
# The tree (tracked files as they are now) is copied to
# build/vm32-broken/NAME/, the fault put in, and the win32 preset built there
# (only TARGETs when given); prints the build folder, for
#   TAMBERLO_VM32_BUILD=<folder> tests/vm32/vm32_test.sh GROUP...
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
name="${1:?NAME}"
shift
src="$root/build/vm32-broken/$name"
rm -rf "$src"
mkdir -p "$src"
(cd "$root" && git ls-files -z | xargs -0 tar -cf - --) | tar -xf - -C "$src"

spoil() {  # FILE SED-SCRIPT: the edit must change the file
  local before
  before="$(sha256sum <"$src/$1")"
  sed -i "$2" "$src/$1"
  [ "$(sha256sum <"$src/$1")" != "$before" ] || { echo "broken_build: $1 unchanged by $2" >&2; exit 1; }
}
case "$name" in
  record64)
    spoil src/platform/win32/tray_win32.cpp \
      's|^  std::memcpy(&data, block.data(), block.size());$|&\n  data.cbSize = 504;|' ;;
  wndproc-cdecl)
    spoil src/platform/win32/form_win32.cpp 's/^LRESULT CALLBACK FormWindowProc(/LRESULT FormWindowProc(/'
    spoil src/platform/win32/form_win32.cpp \
      's/wc.lpfnWndProc = FormWindowProc;/wc.lpfnWndProc = reinterpret_cast<WNDPROC>(reinterpret_cast<void*>(FormWindowProc));/' ;;
  *) echo "broken_build: no fault named $name" >&2; exit 2 ;;
esac
cd "$src"
cmake --preset win32 -DTAMBERLO_WARNINGS_AS_ERRORS=OFF >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build --preset win32 -j "$(nproc)" "${targets[@]}" >&2
echo "$src/build/win32"
