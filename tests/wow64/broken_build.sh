#!/usr/bin/env bash
# Builds a deliberately broken win32 build, to show that the 32-bit tests
# under WoW64 catch what only a 32-bit run shows:
#   tests/wow64/broken_build.sh [--msi] NAME [TARGET...]
#   record64       the notification record handed over with the 64-bit
#                  record's size (cbSize 504)
#   record-shift   the record's fields after the icon's handle taken 4 bytes
#                  on, as if a handle took 8 bytes there as it does in the
#                  64-bit record (tip, notice text and title cut)
#   cocreate-cdecl ole32's CoCreateInstance, looked up at run time, called
#                  through a pointer declared without its calling convention
#                  (the system's __stdcall pops the arguments, the caller
#                  pops them again)
#   method-thiscall the Active Desktop object's SetWallpaper called through
#                  an interface declared as a plain C++ class, its methods
#                  without their calling convention: the 32-bit compiler's
#                  default for a method (__thiscall, the object in ECX) where
#                  COM's __stdcall takes it on the stack
#   wndproc-cdecl  the window procedure declared without its calling
#                  convention (__cdecl where Windows calls __stdcall); no
#                  check catches it, and none can from outside: Wine's user32,
#                  as Windows' does, calls window procedures through a thunk
#                  that restores the stack pointer afterwards
# The tree (tracked files as they are now) is copied to
# build/wow64-broken/NAME/, the fault put in, and the win32 preset built there
# (only TARGETs when given); prints the copy's folder, whose own
#   tests/wow64/wow64_test.sh [GROUP...]
# then runs its tests. With --msi the release build of win32 and its MSI are
# made there too, in its dist/ beside the tree's own win64 MSI.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
msi=0
[ "${1:-}" != --msi ] || { msi=1; shift; }
name="${1:?NAME}"
shift
src="$root/build/wow64-broken/$name"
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
  record-shift)
    spoil src/platform/win32/tray_win32.cpp \
      's|^  std::memcpy(&data, block.data(), block.size());$|&\n  std::memcpy(reinterpret_cast<unsigned char*>(\&data) + kOffTip, block.data() + kOffTip + 4, block.size() - kOffTip - 4);|' ;;
  cocreate-cdecl)
    spoil src/platform/win32/dyn_calls.h 's/^using CoCreateInstanceFn = HRESULT(WINAPI\*)/using CoCreateInstanceFn = HRESULT(*)/' ;;
  method-thiscall)
    spoil src/platform/win32/shell_win32.cpp \
      's|^    return object_->SetWallpaper(text.c_str(), reserved);$|    struct Plain {\n      virtual HRESULT QueryInterface(REFIID, void**) = 0;\n      virtual ULONG AddRef() = 0;\n      virtual ULONG Release() = 0;\n      virtual HRESULT ApplyChanges(DWORD) = 0;\n      virtual HRESULT GetWallpaper(PWSTR, UINT, DWORD) = 0;\n      virtual HRESULT SetWallpaper(PCWSTR, DWORD) = 0;\n    };\n    return reinterpret_cast<Plain*>(object_.get())->SetWallpaper(text.c_str(), reserved);|' ;;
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
if [ "$msi" = 1 ]; then
  cmake --preset release-win32 -DTAMBERLO_WARNINGS_AS_ERRORS=OFF >/dev/null
  cmake --build --preset release-win32 -j "$(nproc)" >&2
  version="$(sed -n 's/^version=//p' build/release-win32/release-info.txt)"
  mkdir -p dist
  SOURCE_DATE_EPOCH="$(git -C "$root" log -1 --format=%ct)" \
    bash scripts/release/msi.sh build/release-win32 "dist/tamberlo-$version-win32.msi" >&2
  cp "$root/dist/tamberlo-$version-win64.msi" dist/
fi
echo "$src"
