#!/usr/bin/env bash
# Runs a command of this tree inside a Debian system made by
# scripts/debian/wine-system.sh, so that the Windows programs built here run
# under that system's Wine:
#   scripts/debian/in-system.sh SYSTEM BUILD COMMAND [ARGUMENT...]
# SYSTEM is the folder wine-system.sh printed. The tree is bound into the
# system at its own path, so every absolute path of the build (ctest's files,
# the tests' own) means the same there. BUILD is a folder of this machine
# that takes the place of the tree's build/ in there: what the command writes
# below build/ (Wine prefixes, test logs) stays apart from the runs of this
# machine's own Wine beside it. The caller fills BUILD with what the command
# reads (a copy of build/win64, say); each of build/release-win64,
# build/release-win32 and build/installer-probe that exists here is bound
# read-only into it. /proc, /dev and this machine's /tmp are mounted in a
# mount namespace of the command's own, gone when it ends (where none can
# be made, unmounted when it ends). The command runs
# as root with a clean environment (PATH, HOME, LANG=C.UTF-8, the
# TAMBERLO_* variables, DISPLAY left out) and the tree as its working folder;
# its exit status is this script's.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
tree="$(cd "$here/../.." && pwd)"

[ $# -ge 3 ] || { echo "usage: scripts/debian/in-system.sh SYSTEM BUILD COMMAND [ARGUMENT...]" >&2; exit 2; }
system="$(cd "$1" && pwd)"
build="$(cd "$2" && pwd)"
shift 2
rootfs="$system/rootfs"
[ -f "$system/ready" ] && [ -d "$rootfs" ] || { echo "in-system: $system is no ready system" >&2; exit 2; }

if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env bash "${BASH_SOURCE[0]}" "$system" "$build" "$@"
fi
# Inside a chroot (a fresh Debian's test run) no mount namespace can be made
# private: there the mounts are undone when the command ends.
if [ -z "${TAMBERLO_IN_SYSTEM_NAMESPACE:-}" ]; then
  if unshare --mount --propagation private true 2>/dev/null; then
    TAMBERLO_IN_SYSTEM_NAMESPACE=1 exec unshare --mount --propagation private \
      bash "${BASH_SOURCE[0]}" "$system" "$build" "$@"
  fi
fi
unset TAMBERLO_IN_SYSTEM_NAMESPACE

mounted=()
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -R "${mounted[i]}" 2>/dev/null || umount -R -l "${mounted[i]}" 2>/dev/null
  done
  mounted=()
}
trap unmount_all EXIT
bind() {  # source, target below the system's root; further mount options
  local source="$1" target="$rootfs$2"
  shift 2
  mkdir -p "$target"
  mount --bind "$source" "$target"
  mounted+=("$target")
  [ $# -eq 0 ] || mount -o remount,bind,"$*" "$target"
}
mount -t proc proc "$rootfs/proc" && mounted+=("$rootfs/proc")
mount --rbind /dev "$rootfs/dev" && mounted+=("$rootfs/dev")
bind /tmp /tmp
bind "$tree" "$tree"
bind "$build" "$tree/build"
for part in release-win64 release-win32 installer-probe; do
  [ ! -d "$tree/build/$part" ] || bind "$tree/build/$part" "$tree/build/$part" ro
done
cp -L /etc/resolv.conf "$rootfs/etc/resolv.conf" 2>/dev/null || true

environment=(HOME=/root LANG=C.UTF-8 TERM=dumb PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
while IFS='=' read -r name value; do
  case "$name" in TAMBERLO_*) environment+=("$name=$value") ;; esac
done < <(env)
rc=0
chroot "$rootfs" /usr/bin/env -i "${environment[@]}" /bin/bash -c 'cd "$0" && exec "$@"' "$tree" "$@" || rc=$?
unmount_all
exit "$rc"
