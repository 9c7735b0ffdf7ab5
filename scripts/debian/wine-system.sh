#!/usr/bin/env bash
# Makes a Debian system of another Wine: a minimal Debian of the given
# release with its own Wine, Xvfb, the zh_CN.UTF-8 and en_US.UTF-8 locales, a
# CJK font and the tools the Windows tests call (ctest, Python, ImageMagick,
# msitools, MinGW's objdump). The Windows tests of this machine's builds run
# in it (scripts/debian/in-system.sh), against that Wine.
#   scripts/debian/wine-system.sh [RELEASE | --wow64]   prints its folder
# RELEASE is sid (Debian unstable, Wine 10 built the WoW64 way), trixie
# (Debian 13, Wine 10, 64-bit only) or bookworm (Debian 12, Wine 8). The
# releases of the tests are chosen here alone:
#   --wow64   the Wine of the 32-bit tests (tests/wow64/):
#             TAMBERLO_WOW64_WINE, default sid, the one Debian release whose
#             Wine runs 32-bit programs without 32-bit Linux code;
#   (none)    the second Wine (tests/second_wine/): TAMBERLO_SECOND_WINE,
#             else Debian 12's Wine 8 on Debian 13, and elsewhere the WoW64
#             release's Wine 10, so that on Debian 12 one system serves both.
# The system is kept in the user's cache (scripts/debian/system.sh: where,
# who makes it and how), in wine-RELEASE/<key>/rootfs, the key being a hash of
# what goes into it (release, package list, the layout version below). Needs
# the network (about 600 MB of packages); under a minute here. Every
# step is bounded; on a failure the reason and the tail of the build's log
# go to the standard error and the exit status is not 0.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/system.sh"

wow64_release="${TAMBERLO_WOW64_WINE:-sid}"
case "${1:-}" in
  --wow64) release="$wow64_release" ;;
  "")
    release="${TAMBERLO_SECOND_WINE:-}"
    if [ -z "$release" ]; then
      release="$wow64_release"
      [ "$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")" != trixie ] || release=bookworm
    fi
    ;;
  *) release="$1" ;;
esac
case "$release" in
  sid | trixie | bookworm) ;;
  *) echo "usage: scripts/debian/wine-system.sh [sid|trixie|bookworm|--wow64] (TAMBERLO_SECOND_WINE, TAMBERLO_WOW64_WINE: the same)" >&2; exit 2 ;;
esac

# What goes into the system. A change here changes the key.
packages=(
  wine wine64 fonts-wine xvfb xauth x11-utils locales fonts-wqy-microhei
  procps util-linux psmisc python3 cmake imagemagick msitools
  binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
)
# Raised whenever this script changes what ends up in the system.
layout=2

key="$(printf '%s\n' "$release" "${packages[@]}" "$layout" | sha256sum | cut -c1-16)"
system_open "wine-system $release" "wine-$release" "$key" "${BASH_SOURCE[0]}" "$release"

after="$system_dir/after-install.sh"
cat >"$after" <<'AFTER'
set -e
printf 'zh_CN.UTF-8 UTF-8\nen_US.UTF-8 UTF-8\n' >"$1/etc/locale.gen"
chroot "$1" /usr/sbin/locale-gen
AFTER
system_make "$release" amd64 "" "$after" "${packages[@]}"
rm -f "$after"
system_run sh -c 'wine --version 2>/dev/null || /usr/lib/wine/wine64 --version || /usr/lib/x86_64-linux-gnu/wine/wine --version' >"$system_dir/wine-version" 2>>"$system_log" ||
  system_fail "the system's Wine does not start"
system_ready "$(cat "$system_dir/wine-version"),"
