#!/usr/bin/env bash
# Makes the Debian system of the second Wine platform: a minimal Debian of the
# given release with its own Wine, Xvfb, the zh_CN.UTF-8 and en_US.UTF-8
# locales, a CJK font and the tools the Windows tests call (ctest, Python,
# ImageMagick, msitools, MinGW's objdump). The Windows tests of this machine's
# win64 build run in it (scripts/debian/in-system.sh), against that Wine.
#   scripts/debian/wine-system.sh RELEASE    prints the folder of the system
# RELEASE is trixie (Debian 13, Wine 10) or bookworm (Debian 12, Wine 8). The
# system is kept in build/wine-RELEASE/<key>/rootfs, the key being a hash of
# what goes into it (release, package list, the layout version below): a
# change makes a new one and the systems of other keys are removed. Needs
# root, debootstrap and the network (about 600 MB of packages); about four
# minutes here. Every step is bounded; on a failure the reason and the tail
# of the build's log go to the standard error and the exit status is not 0.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root_of_tree="$(cd "$here/../.." && pwd)"

release="${1:-}"
case "$release" in
  trixie | bookworm) ;;
  *) echo "usage: scripts/debian/wine-system.sh trixie|bookworm" >&2; exit 2 ;;
esac

# What goes into the system. A change here changes the key.
packages=(
  wine wine64 fonts-wine xvfb xauth x11-utils locales fonts-wqy-microhei
  procps util-linux psmisc python3 cmake imagemagick msitools
  binutils-mingw-w64-x86-64
)
# Raised whenever this script changes what ends up in the system.
layout=1

key="$(printf '%s\n' "$release" "${packages[@]}" "$layout" | sha256sum | cut -c1-16)"
base="$root_of_tree/build/wine-$release"
dir="$base/$key"
if [ -f "$dir/ready" ]; then
  echo "$dir"
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  exec sudo bash "${BASH_SOURCE[0]}" "$@"
fi
# Mounts live in a mount namespace of this script's own where one can be
# made: they end with it, whatever way it ends, and never show on the rest
# of the machine. Inside a chroot (a fresh Debian's test run) the root is no
# mount point and none can be made private: there the mounts are undone by
# the exit trap.
if [ -z "${TAMBERLO_IN_MOUNT_NAMESPACE:-}" ]; then
  if unshare --mount --propagation private true 2>/dev/null; then
    TAMBERLO_IN_MOUNT_NAMESPACE=1 exec unshare --mount --propagation private bash "${BASH_SOURCE[0]}" "$@"
  fi
  TAMBERLO_IN_MOUNT_NAMESPACE=0
fi

start=$(date +%s)
step() { printf 'wine-system %s [%ss]: %s\n' "$release" "$(($(date +%s) - start))" "$*" >&2; }
fail() { echo "wine-system $release: FAILED: $*" >&2; exit 1; }

# Only one build at a time; others wait for it (bounded) and use its result.
mkdir -p "$base"
exec 8>"$base/.lock"
timeout 3600 flock 8 || fail "another build of the system held $base/.lock for an hour"
if [ -f "$dir/ready" ]; then
  echo "$dir"
  exit 0
fi
for old in "$base"/*/; do
  [ -d "$old" ] && [ "${old%/}" != "$dir" ] && rm -rf --one-file-system "${old%/}"
done
rootfs="$dir/rootfs"
log="$dir/build.log"
if [ ! -f "$dir/debootstrapped" ] || [ ! -d "$rootfs" ]; then
  rm -rf --one-file-system "$dir"
fi
mkdir -p "$dir"
: >>"$log"

mirror="$(bash "$here/mirror.sh")"

mounted=()
cleanup() {
  local status=$? p i
  set +e
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$rootfs" ] && kill -KILL "${p#/proc/}" 2>/dev/null
  done
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -R "${mounted[i]}" 2>/dev/null || umount -R -l "${mounted[i]}"
  done
  if [ "$status" -ne 0 ]; then
    echo "wine-system $release: the log's tail ($log):" >&2
    tail -n 40 "$log" >&2
  fi
  exit "$status"
}
trap cleanup EXIT
in_root() {
  chroot "$rootfs" /usr/bin/env -i HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

if [ ! -f "$dir/debootstrapped" ]; then
  step "debootstrap --variant=minbase $release ($mirror)"
  timeout 1200 debootstrap --variant=minbase "$release" "$rootfs" "$mirror" >>"$log" 2>&1 ||
    fail "debootstrap did not finish (status $?)"
  touch "$dir/debootstrapped"
else
  step "resuming after the debootstrap of an earlier, cut-off build"
fi

mount -t proc proc "$rootfs/proc" && mounted+=("$rootfs/proc")
mount --rbind /dev "$rootfs/dev" && mounted+=("$rootfs/dev")
cp -L /etc/resolv.conf "$rootfs/etc/resolv.conf"
# The system's own sources: the main suite, its updates and the security ones.
# This machine's APT settings (its mirror's rules among them), the release's
# own sources.
cp -a /etc/apt/apt.conf.d/. "$rootfs/etc/apt/apt.conf.d/"
rm -f "$rootfs/etc/apt/sources.list.d/"*.sources
cat >"$rootfs/etc/apt/sources.list" <<SOURCES
deb $mirror $release main
deb $mirror $release-updates main
deb http://deb.debian.org/debian-security $release-security main
SOURCES

step "apt-get install ${packages[*]}"
{
  in_root timeout 600 apt-get update -q &&
    in_root timeout 1800 apt-get install -y -q --no-install-recommends "${packages[@]}"
} >>"$log" 2>&1 || fail "the packages could not be installed"

step "locales zh_CN.UTF-8 and en_US.UTF-8"
printf 'zh_CN.UTF-8 UTF-8\nen_US.UTF-8 UTF-8\n' >"$rootfs/etc/locale.gen"
in_root timeout 300 locale-gen >>"$log" 2>&1 || fail "locale-gen failed"
in_root apt-get clean >>"$log" 2>&1 || true
rm -rf "$rootfs/var/lib/apt/lists/"*
for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -R "${mounted[i]}"; done
mounted=()
rm -f "$dir/debootstrapped"
mount -t proc proc "$rootfs/proc" && mounted+=("$rootfs/proc")
in_root sh -c 'wine --version 2>/dev/null || /usr/lib/wine/wine64 --version' >"$dir/wine-version" 2>>"$log" ||
  fail "the system's Wine does not start"
touch "$dir/ready"
step "ready: $dir ($(cat "$dir/wine-version"), $(du -shx "$dir" 2>/dev/null | cut -f1) on disk)"
echo "$dir"
