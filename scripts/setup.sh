#!/usr/bin/env bash
# Installs what building, running and testing Tamberlo needs on Debian, when
# it is missing: CMake with make, GoogleTest, clang with libFuzzer, MinGW-w64
# for both Windows targets, wine64, a virtual X server and the zh_CN.UTF-8 and
# en_US.UTF-8 locales. Packages come with --no-install-recommends, so every
# tool used is asked for by name here, not left to a recommendation (cmake
# only recommends make, clang only recommends its libFuzzer runtime).
#
# As a normal user, packages are installed through sudo, which asks for the
# password (once: its answer is kept for the run) only when something is
# missing, at this script's start. Such a user also gets uidmap: the Debian
# systems of the tests (made with mmdebstrap) are then made without root, in
# a user namespace (scripts/debian/system.sh).
set -euo pipefail

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
source "$(dirname "${BASH_SOURCE[0]}")/debian/apt-get.sh"

updated=0
install() {
  [ $# -gt 0 ] || return 0
  echo "setup: installing $*" >&2
  if [ "$updated" -eq 0 ]; then
    apt_get update -q
    updated=1
  fi
  apt_get install -y -q --no-install-recommends "$@"
}

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v make >/dev/null || need+=(make)
command -v g++ >/dev/null || need+=(g++)
command -v clang++ >/dev/null || need+=(clang)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64)
command -v i686-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-i686)
command -v x86_64-w64-mingw32-objdump >/dev/null || need+=(binutils-mingw-w64-x86-64)
command -v i686-w64-mingw32-objdump >/dev/null || need+=(binutils-mingw-w64-i686)
[ -x /usr/lib/wine/wine64 ] || command -v wine64 >/dev/null || need+=(wine64)
command -v Xvfb >/dev/null || need+=(xvfb)
command -v xauth >/dev/null || need+=(xauth)
command -v xdpyinfo >/dev/null || need+=(x11-utils)
command -v flock >/dev/null || need+=(util-linux)
command -v pgrep >/dev/null || need+=(procps)
[ -f /etc/locale.gen ] || need+=(locales)
# Wine's Chinese user-interface font has no Latin letters: without a font that
# has both, menu access keys and the web address draw as boxes.
[ -f /usr/share/fonts/truetype/wqy/wqy-microhei.ttc ] || need+=(fonts-wqy-microhei)
# Wine draws the caption buttons of a window with its own Marlett font,
# which Debian ships apart (only recommended): without it they come out as
# the letters "0 1 r".
[ -f /usr/share/wine/fonts/marlett.ttf ] || need+=(fonts-wine)
command -v python3 >/dev/null || need+=(python3)
# The Debian systems of the tests (scripts/debian/system.sh): the second
# Wine's and the WoW64 Wine's, made with mmdebstrap.
command -v mmdebstrap >/dev/null || need+=(mmdebstrap)
[ -z "$sudo" ] || command -v newuidmap >/dev/null || need+=(uidmap)
# The README's pictures (scripts/docs/screenshots.sh): screen capture and checks.
command -v import >/dev/null || need+=(imagemagick)
# The release tools (scripts/release.sh): MSI build and table edits, a fixed
# clock for tools that read it, Authenticode signing, the manifests' check.
if [ "${1:-}" = "--release" ]; then
  command -v wixl >/dev/null || need+=(wixl)
  command -v msibuild >/dev/null || need+=(msitools)
  command -v faketime >/dev/null || need+=(faketime)
  command -v osslsigncode >/dev/null || need+=(osslsigncode)
  command -v git >/dev/null || need+=(git)
  command -v openssl >/dev/null || need+=(openssl)
  # The winget and Scoop manifests' check: YAML and JSON Schema, read by
  # Debian's own Python (whatever python3 comes first on the PATH).
  /usr/bin/python3 -c 'import yaml' 2>/dev/null || need+=(python3-yaml)
  /usr/bin/python3 -c 'import jsonschema' 2>/dev/null || need+=(python3-jsonschema)
fi
install "${need[@]}"

# libFuzzer and the sanitizer runtimes of the clang found (or just installed):
# Debian ships them as libclang-rt-<major>-dev from clang 14 on, inside
# libclang-common-<major>-dev before.
if command -v clang++ >/dev/null; then
  resource="$(clang++ -print-resource-dir 2>/dev/null || true)"
  if ! compgen -G "$resource/lib/*/libclang_rt.fuzzer*.a" >/dev/null; then
    major="$(clang++ -dumpversion | cut -d. -f1)"
    if [ "$major" -ge 14 ]; then
      install "libclang-rt-$major-dev"
    else
      install "libclang-common-$major-dev"
    fi
  fi
fi

# Wine takes its ANSI code page from the locale, which must really exist.
if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf8$' || ! locale -a 2>/dev/null | grep -qi '^en_US\.utf8$'; then
  echo "setup: generating the zh_CN.UTF-8 and en_US.UTF-8 locales" >&2
  for l in "zh_CN.UTF-8 UTF-8" "en_US.UTF-8 UTF-8"; do
    grep -q "^$l" /etc/locale.gen || echo "$l" | $sudo tee -a /etc/locale.gen >/dev/null
  done
  $sudo locale-gen >/dev/null
fi
