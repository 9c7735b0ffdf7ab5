#!/usr/bin/env bash
# Makes the 32-bit test machine: a Debian bookworm amd64 system with the i386
# architecture, Wine's 32- and 64-bit sides, Xvfb, the zh_CN.UTF-8 and
# en_US.UTF-8 locales and a CJK font, packed into an ext4 disk image with the
# kernel and initrd to boot it beside it, and a Wine prefix made once in it.
# This machine's kernel cannot run 32-bit programs; a QEMU guest with a
# kernel of its own (Debian's cloud kernel has the IA32 emulation) can.
#   scripts/vm32/image.sh        prints the folder of the ready machine
# The machine is kept in the user's cache (scripts/debian/system.sh: where,
# who makes it and how), in vm32/<key>/, the key being a hash of what goes
# into it (the package list, the prefix's kind, the guest's init and the
# image's layout version below). Needs e2fsprogs, qemu-system-x86 and the
# network (about 560 MB of packages). Every step is bounded; on a failure the
# reason and the tail of the step's log go to the standard error and the
# exit status is not 0.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../debian/system.sh"

# What goes into the machine. A change here changes the key.
packages=(
  linux-image-cloud-amd64 initramfs-tools
  wine wine32 wine64 libwine libwine:i386
  xvfb xauth x11-utils locales fonts-wqy-microhei
  procps util-linux psmisc iproute2 faketime msitools
)
prefix_arch=win32
# Raised whenever this script changes what ends up in the image.
layout=2

key="$({ printf '%s\n' "${packages[@]}" "$prefix_arch" "$layout"; cat "$here/init.sh"; } |
  sha256sum | cut -c1-16)"
system_open vm32-image vm32 "$key" "${BASH_SOURCE[0]}" "$@"
dir="$system_dir"
rootfs="$system_rootfs"
log="$system_log"
step() { system_step "$@"; }
fail() { system_fail "$@"; }

# A kernel and an initrd for a disk-booted machine, without asking. The
# initrd takes most modules (virtio's among them): in a chroot, sizing it to
# the disks of the machine fails.
before="$dir/before-install.sh"
cat >"$before" <<'BEFORE'
set -e
echo 'do_symlinks = yes' >"$1/etc/kernel-img.conf"
mkdir -p "$1/etc/initramfs-tools/conf.d"
echo 'MODULES=most' >"$1/etc/initramfs-tools/conf.d/tamberlo"
BEFORE
after="$dir/after-install.sh"
cat >"$after" <<'AFTER'
set -e
grep -qsx virtio_blk "$1/etc/initramfs-tools/modules" || {
  printf 'virtio_pci\nvirtio_blk\next4\n' >>"$1/etc/initramfs-tools/modules"
  chroot "$1" /usr/sbin/update-initramfs -u -k all
}
printf 'zh_CN.UTF-8 UTF-8\nen_US.UTF-8 UTF-8\n' >"$1/etc/locale.gen"
chroot "$1" /usr/sbin/locale-gen
AFTER
system_make bookworm amd64,i386 "$before" "$after" "${packages[@]}"
rm -f "$before" "$after"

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
# Made by a normal user, the files are the user's: packed as root's inside a
# user namespace where the user is root.
as_owner=()
[ "$system_mode" != userns ] || as_owner=(unshare --map-root-user)
timeout 900 "${as_owner[@]}" mke2fs -q -t ext4 -L tamberlo-vm32 -d "$rootfs" "$dir/root.img" "${size_mb}M" >>"$log" 2>&1 ||
  fail "mke2fs -d did not make the image"
system_unmount
remove_label=vm32-image remove_ours "$rootfs" || fail "the root filesystem could not be removed after packing it"

step "booting it once to make the Wine prefix (wineboot -i)"
job="$dir/prefix-job"
mkdir -p "$job"
printf '#!/bin/bash\nexec /opt/tamberlo/make-prefix.sh\n' >"$job/run.sh"
TAMBERLO_VM32_WRITABLE_ROOT=1 bash "$here/run.sh" "$dir" "$job" "$dir/prefix-out" 1500 ||
  fail "the Wine prefix could not be made in the machine"
cat "$dir/prefix-out/out/log" >>"$log"
remove_label=vm32-image remove_ours "$job" || fail "the prefix's job folder could not be removed"
system_ready
