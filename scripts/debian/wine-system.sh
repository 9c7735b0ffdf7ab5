#!/usr/bin/env bash
# Makes the Debian system of the second Wine platform: a minimal Debian of the
# given release with its own Wine, Xvfb, the zh_CN.UTF-8 and en_US.UTF-8
# locales, a CJK font and the tools the Windows tests call (ctest, Python,
# ImageMagick, msitools, MinGW's objdump). The Windows tests of this machine's
# win64 build run in it (scripts/debian/in-system.sh), against that Wine.
#   scripts/debian/wine-system.sh [RELEASE]  prints the folder of the system
# RELEASE is trixie (Debian 13, Wine 10) or bookworm (Debian 12, Wine 8);
# without it, TAMBERLO_SECOND_WINE, or else the other release of this
# machine's (Debian 13's Wine 10 on Debian 12, Debian 12's Wine 8 on
# Debian 13): the second Wine of the tests (tests/second_wine/). The
# system is kept in the user's cache (scripts/debian/system.sh: where, who
# makes it and how), in wine-RELEASE/<key>/rootfs, the key being a hash of
# what goes into it (release, package list, the layout version below). Needs
# the network (about 600 MB of packages); about four minutes here. Every
# step is bounded; on a failure the reason and the tail of the build's log
# go to the standard error and the exit status is not 0.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/system.sh"

release="${1:-${TAMBERLO_SECOND_WINE:-}}"
if [ -z "$release" ]; then
  release=trixie
  [ "$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")" != trixie ] || release=bookworm
fi
case "$release" in
  trixie | bookworm) ;;
  *) echo "usage: scripts/debian/wine-system.sh [trixie|bookworm] (TAMBERLO_SECOND_WINE: the same)" >&2; exit 2 ;;
esac

# What goes into the system. A change here changes the key.
packages=(
  wine wine64 fonts-wine xvfb xauth x11-utils locales fonts-wqy-microhei
  procps util-linux psmisc python3 cmake imagemagick msitools
  binutils-mingw-w64-x86-64
)
# Raised whenever this script changes what ends up in the system.
layout=2

key="$(printf '%s\n' "$release" "${packages[@]}" "$layout" | sha256sum | cut -c1-16)"
system_open "wine-system $release" "wine-$release" "$key" "${BASH_SOURCE[0]}" "$@"

after="$system_dir/after-install.sh"
cat >"$after" <<'AFTER'
set -e
printf 'zh_CN.UTF-8 UTF-8\nen_US.UTF-8 UTF-8\n' >"$1/etc/locale.gen"
chroot "$1" /usr/sbin/locale-gen
AFTER
system_make "$release" amd64 "" "$after" "${packages[@]}"
rm -f "$after"
system_run sh -c 'wine --version 2>/dev/null || /usr/lib/wine/wine64 --version' >"$system_dir/wine-version" 2>>"$system_log" ||
  system_fail "the system's Wine does not start"
system_ready "$(cat "$system_dir/wine-version"),"
