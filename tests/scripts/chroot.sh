# make_test_chroot ROOT: a chroot at ROOT of this machine's own programs
# (its /usr bound read-only), with /dev and a /proc, as a fresh Debian
# entered by chroot has them: its / is no mount point. Sourced by the tests
# of scripts/debian/; to be called in a mount namespace of the test's own,
# below a folder made private there (private_mount, scripts/debian/mounts.sh).
# stand_in_rootfs ROOTFS TOOL...: a root filesystem of this machine's TOOLs
# and their libraries, for the tests' stand-in systems (written into their
# makers with declare -f).
stand_in_rootfs() {
  local root="$1" d tool path lib
  shift
  mkdir -p "$root"/{usr/bin,usr/lib,usr/lib64,proc,dev,tmp,etc,root}
  for d in bin lib lib64; do ln -s "usr/$d" "$root/$d"; done
  for tool in "$@"; do
    path="$(type -P "$tool")"
    cp -L "$path" "$root/usr/bin/$tool"
    for lib in $(ldd "$path" | grep -oE '/[^ ]+'); do
      [ -e "$root$lib" ] || cp --parents -L "$lib" "$root"
    done
  done
}

make_test_chroot() {
  local root="$1" d
  mkdir -p "$root"/{usr,proc,dev,tmp,root,etc,opt,var/tmp}
  for d in bin sbin lib lib64; do ln -s "usr/$d" "$root/$d"; done
  cp -RP /etc/passwd /etc/group /etc/alternatives "$root/etc/" &&
    mount --bind /usr "$root/usr" && mount -o remount,bind,ro "$root/usr" &&
    mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev" &&
    mount -t proc proc "$root/proc"
}
