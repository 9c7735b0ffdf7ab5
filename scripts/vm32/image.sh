#!/usr/bin/env bash
# Makes the 32-bit test machine: a Debian bookworm amd64 system with the i386
# architecture, Wine's 32- and 64-bit sides, Xvfb, the zh_CN.UTF-8 and
# en_US.UTF-8 locales and a CJK font, packed into an ext4 disk image with the
# kernel and initrd to boot it beside it, and a Wine prefix made once in it.
# This machine's kernel cannot run 32-bit programs; a QEMU guest with a
# kernel of its own (Debian's cloud kernel has the IA32 emulation) can.
#   scripts/vm32/image.sh        prints the folder of the ready machine
# The machine is kept in build/vm32/<key>/, the key being a hash of what goes
# into it (the package list, the prefix's kind, the guest's init and the
# image's layout version below): a change makes a new one, and the machines
# of other keys are removed. A build that was cut off resumes after its
# debootstrap. Needs root, debootstrap,
# e2fsprogs, qemu-system-x86 and the network (about 560 MB of packages).
# Every step is bounded; on a failure the reason and the tail of the step's
# log go to the standard error and the exit status is not 0.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root_of_tree="$(cd "$here/../.." && pwd)"
factor="${TAMBERLO_TIME_FACTOR:-1}"

# What goes into the machine. A change here changes the key.
packages=(
  linux-image-cloud-amd64 initramfs-tools
  wine wine32 wine64 libwine libwine:i386
  xvfb xauth x11-utils locales fonts-wqy-microhei
  procps util-linux psmisc iproute2 faketime msitools
)
prefix_arch=win32
# Raised whenever this script changes what ends up in the image.
layout=1

key="$({ printf '%s\n' "${packages[@]}" "$prefix_arch" "$layout"; cat "$here/init.sh"; } |
  sha256sum | cut -c1-16)"
base="$root_of_tree/build/vm32"
dir="$base/$key"
if [ -f "$dir/ready" ]; then
  echo "$dir"
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=TAMBERLO_TIME_FACTOR bash "${BASH_SOURCE[0]}" "$@"
fi
# Its mounts live in a mount namespace of this script's own where one can be
# made: they end with it, however it ends (a test run stopped with SIGKILL
# included). Inside a chroot (a fresh Debian's test run) none can be made
# private; there the exit trap undoes them.
if [ -z "${TAMBERLO_VM32_MOUNT_NAMESPACE:-}" ]; then
  if unshare --mount --propagation private true 2>/dev/null; then
    TAMBERLO_VM32_MOUNT_NAMESPACE=1 exec unshare --mount --propagation private bash "${BASH_SOURCE[0]}" "$@"
  fi
  TAMBERLO_VM32_MOUNT_NAMESPACE=0
fi

start=$(date +%s)
step() { printf 'vm32-image [%ss]: %s\n' "$(($(date +%s) - start))" "$*" >&2; }
fail() { echo "vm32-image: FAILED: $*" >&2; exit 1; }

# Only one build at a time; others wait for it (bounded) and use its result.
mkdir -p "$base"
exec 8>"$base/.lock"
timeout 3600 flock 8 || fail "another build of the machine held build/vm32/.lock for an hour"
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

mirror="$(bash "$here/../debian/mirror.sh")"

mounted=()
cleanup() {
  local status=$? i
  set +e
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$rootfs" ] && kill -KILL "${p#/proc/}" 2>/dev/null
  done
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}"
  done
  if [ "$status" -ne 0 ]; then
    echo "vm32-image: the log's tail ($log):" >&2
    tail -n 40 "$log" >&2
  fi
  exit "$status"
}
trap cleanup EXIT
mount_into() {
  mkdir -p "$rootfs/$1"
  local target="$rootfs/$1"
  shift
  mount "$@" "$target"
  mounted+=("$target")
}
in_root() {
  chroot "$rootfs" /usr/bin/env -i HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

if [ ! -f "$dir/debootstrapped" ]; then
  step "debootstrap --variant=minbase bookworm ($mirror)"
  timeout 1200 debootstrap --variant=minbase bookworm "$rootfs" "$mirror" >>"$log" 2>&1 ||
    fail "debootstrap did not finish (status $?)"
  touch "$dir/debootstrapped"
else
  step "resuming after the debootstrap of an earlier, cut-off build"
fi

mount_into proc -t proc proc
mount_into sys -t sysfs sysfs
mount_into dev --bind /dev
cp -L /etc/resolv.conf "$rootfs/etc/resolv.conf"
# The guest's own sources: the main suite, its updates and the security ones.
cat >"$rootfs/etc/apt/sources.list" <<SOURCES
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
SOURCES
# A kernel and an initrd for a disk-booted machine, without asking. The
# initrd takes most modules (virtio's among them): in a chroot, sizing it to
# the disks of the machine fails.
echo 'do_symlinks = yes' >"$rootfs/etc/kernel-img.conf"
mkdir -p "$rootfs/etc/initramfs-tools/conf.d"
echo 'MODULES=most' >"$rootfs/etc/initramfs-tools/conf.d/tamberlo"
grep -qsx virtio_blk "$rootfs/etc/initramfs-tools/modules" ||
  printf 'virtio_pci\nvirtio_blk\next4\n' >>"$rootfs/etc/initramfs-tools/modules"

step "apt-get install ${packages[*]}"
{
  in_root dpkg --add-architecture i386 &&
    in_root apt-get update -q &&
    { in_root dpkg --configure -a || true; } &&
    in_root apt-get install -y -q --no-install-recommends "${packages[@]}"
} >>"$log" 2>&1 || fail "the packages could not be installed"

step "locales zh_CN.UTF-8 and en_US.UTF-8"
printf 'zh_CN.UTF-8 UTF-8\nen_US.UTF-8 UTF-8\n' >"$rootfs/etc/locale.gen"
in_root locale-gen >>"$log" 2>&1 || fail "locale-gen failed"
in_root apt-get clean >>"$log" 2>&1 || true
rm -rf "$rootfs/var/lib/apt/lists/"*

for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[i]}"; done
mounted=()

install -m 755 "$here/init.sh" "$rootfs/sbin/tamberlo-init"
echo "tamberlo-vm32" >"$rootfs/etc/hostname"
printf '/dev/vda / ext4 rw 0 1\n' >"$rootfs/etc/fstab"
cp -L "$rootfs/vmlinuz" "$dir/vmlinuz"
cp -L "$rootfs/initrd.img" "$dir/initrd.img"

# The job that makes the Wine prefix once, at image-build time.
mkdir -p "$rootfs/opt/tamberlo"
cat >"$rootfs/opt/tamberlo/make-prefix.sh" <<PREFIX
#!/bin/bash
# Makes the guest's template Wine prefix ($prefix_arch), copied by each test.
set -u
export WINEPREFIX=/opt/tamberlo/prefix WINEARCH=$prefix_arch
export WINEDLLOVERRIDES="mscoree,mshtml=" WINEDEBUG=-all
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
start=\$(date +%s)
wine wineboot -i
rc=\$?
wineserver -w
echo "wineboot -i: status \$rc after \$((\$(date +%s) - start)) s"
test -f \$WINEPREFIX/system.reg && test -f \$WINEPREFIX/drive_c/windows/system32/kernel32.dll
PREFIX
chmod 755 "$rootfs/opt/tamberlo/make-prefix.sh"

step "ext4 image of the root filesystem"
size_mb=$(( $(du -sm "$rootfs" | cut -f1) + 1536 ))
timeout 900 mke2fs -q -t ext4 -L tamberlo-vm32 -d "$rootfs" "$dir/root.img" "${size_mb}M" >>"$log" 2>&1 ||
  fail "mke2fs -d did not make the image"
rm -rf --one-file-system "$rootfs"
rm -f "$dir/debootstrapped"

step "booting it once to make the Wine prefix (wineboot -i)"
job="$dir/prefix-job"
mkdir -p "$job"
printf '#!/bin/bash\nexec /opt/tamberlo/make-prefix.sh\n' >"$job/run.sh"
TAMBERLO_VM32_WRITABLE_ROOT=1 bash "$here/run.sh" "$dir" "$job" "$dir/prefix-out" 1500 ||
  fail "the Wine prefix could not be made in the machine"
cat "$dir/prefix-out/out/log" >>"$log"
rm -rf "$job"
touch "$dir/ready"
step "ready: $dir ($(du -sh "$dir" | cut -f1) on disk)"
echo "$dir"
