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
# read-only into it. This machine's /tmp is bound too.
#
# Each call has a root of its own: the system's root filesystem bound at
# SYSTEM/calls/<id>, with /proc, /dev, /tmp, the tree and BUILD mounted
# below it, in a mount namespace and a PID namespace of the call's own where
# they can be made (as root; as a normal user in a user namespace where the
# user is root, scripts/debian/system.sh), so that whatever the command
# leaves ends with it. Where none can be made (inside a chroot, as a fresh
# Debian's test run may be), the call's mounts are still its own (private,
# below its own root), and are undone when it ends, with whatever still runs
# in that root: two calls at once never take each other's mounts away. The
# command runs as root with a clean environment (PATH, HOME, LANG=C.UTF-8,
# the TAMBERLO_* variables; DISPLAY left out) and the tree as its working
# folder; its exit status is this script's. A mount that cannot be made is
# named, with the step, and the status is 125.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
tree="$(cd "$here/../.." && pwd)"
source "$here/system.sh"

[ $# -ge 3 ] || { echo "usage: scripts/debian/in-system.sh SYSTEM BUILD COMMAND [ARGUMENT...]" >&2; exit 2; }
system="$(cd "$1" && pwd)"
build="$(cd "$2" && pwd)"
shift 2
rootfs="$system/rootfs"
[ -f "$system/ready" ] && [ -d "$rootfs" ] || { echo "in-system: $system is no ready system" >&2; exit 2; }

# In namespaces of its own, the call runs as a child of this script, which
# removes the call's folder once they are gone (with them its mounts: even a
# call killed outright leaves nothing mounted).
in_namespaces() {
  mkdir -p "$system/calls"
  local rc=0
  call="$(mktemp -d "$system/calls/XXXXXX")"
  trap 'rmdir "$call" 2>/dev/null || true' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
  TAMBERLO_IN_SYSTEM_NAMESPACE=1 TAMBERLO_IN_SYSTEM_CALL="$call" "$@" \
    bash "${BASH_SOURCE[0]}" "$system" "$build" "${command[@]}" || rc=$?
  exit "$rc"
}
command=("$@")
if [ -z "${TAMBERLO_IN_SYSTEM_NAMESPACE:-}" ]; then
  case "$(system_how)" in
    sudo)
      sudo -n true 2>/dev/null || {
        echo "in-system: this user can make no user namespaces, and sudo would ask for a password here" >&2
        exit 125
      }
      exec sudo -n --preserve-env TAMBERLO_SYSTEM_HOW=root bash "${BASH_SOURCE[0]}" "$system" "$build" "$@"
      ;;
    userns)
      in_namespaces unshare --map-root-user --mount --propagation private --pid --fork --kill-child
      ;;
    root)
      if unshare --mount --propagation private true 2>/dev/null; then
        in_namespaces unshare --mount --propagation private --pid --fork --kill-child
      fi
      ;;
  esac
fi
unset TAMBERLO_IN_SYSTEM_NAMESPACE

call="${TAMBERLO_IN_SYSTEM_CALL:-}"
unset TAMBERLO_IN_SYSTEM_CALL
if [ -z "$call" ]; then
  mkdir -p "$system/calls"
  call="$(mktemp -d "$system/calls/XXXXXX")"
fi
mounted=0
finish() {
  local status=$?
  set +e
  trap - EXIT INT TERM HUP
  # What still runs in this call's root (a Wine server, an X server) would
  # keep its mounts busy.
  kill_in_root "$call"
  if [ "$mounted" -eq 1 ]; then
    # (A lazy unmount takes the whole tree where a part of it cannot be
    # unmounted on its own: /dev's mounts, inside a user namespace.)
    umount -R "$call" 2>/dev/null || umount -l "$call" || echo "in-system: could not unmount $call" >&2
  fi
  rmdir "$call" 2>/dev/null
  exit "$status"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
lost() { echo "in-system: FAILED: $1 could not be mounted in $call (the command did not run)" >&2; exit 125; }

# The call's own root, private: what is mounted below it shows nowhere else.
mount --bind "$rootfs" "$call" || lost "the system's root"
mounted=1
mount --make-rprivate "$call" || lost "the private root (--make-rprivate)"
bind() {  # source, target below the call's root; further mount options
  local source="$1" path="$2" target="$call$2"
  shift 2
  mkdir -p "$target"
  mount --bind "$source" "$target" || lost "$path (from $source)"
  [ $# -eq 0 ] || mount -o remount,bind,"$*" "$target" || lost "$path ($*)"
}
mount -t proc proc "$call/proc" || lost /proc
mount --rbind /dev "$call/dev" || lost /dev
bind /tmp /tmp
bind "$tree" "$tree"
bind "$build" "$tree/build"
for part in release-win64 release-win32 installer-probe; do
  [ ! -d "$tree/build/$part" ] || bind "$tree/build/$part" "$tree/build/$part" ro
done
cp -L /etc/resolv.conf "$call/etc/resolv.conf" 2>/dev/null || true

environment=(HOME=/root LANG=C.UTF-8 TERM=dumb PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
while IFS='=' read -r name value; do
  case "$name" in TAMBERLO_*) environment+=("$name=$value") ;; esac
done < <(env)
rc=0
chroot "$call" /usr/bin/env -i "${environment[@]}" /bin/bash -c 'cd "$0" && exec "$@"' "$tree" "$@" || rc=$?
exit "$rc"
