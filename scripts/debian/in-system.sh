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
# SYSTEM/calls/<id>, made private, with /proc, /dev, /tmp, the tree and BUILD
# mounted below it, in a mount namespace and a PID namespace of the call's
# own (as root; as a normal user in a user namespace where the user is root,
# scripts/debian/system.sh). Whatever the command leaves ends with it, and
# its mounts end with the namespace, even when the call is killed outright;
# two calls at once never see each other's mounts. Inside a chroot whose /
# is no mount point, where unshare cannot make / private, the namespace
# keeps the propagation it inherits and only the call's root is made
# private: where the chroot's own mount is shared with the system outside
# (a mount made there would show there too), the call is refused, said so.
# (By hand, not with a tool: bwrap fails in such a chroot, "Failed to make /
# slave"; unshare --root binds nothing in; systemd-nspawn needs the host's
# systemd running, which containers and chroots lack: "Failed to open system
# bus", nothing run.)
# The call takes the system's use lock (shared, system_use) before it looks
# whether the system is ready, and holds it while it runs: the system is not
# removed under it, and a system removed before is refused (status 2), never
# made again here. A use of several calls holds the lock from the first to
# the last through scripts/debian/with-system.sh. The command runs as root
# with a clean environment (PATH, HOME, LANG=C.UTF-8, the TAMBERLO_*
# variables; DISPLAY left out) and the tree as its working folder; its exit
# status is this script's. A mount that cannot be made is named, with the
# step, and the status is 125. SIGINT, SIGTERM or SIGHUP to this script
# alone ends the call at once, its command with it (status 130, 143, 129).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
tree="$(cd "$here/../.." && pwd)"
source "$here/system.sh"

[ $# -ge 3 ] || { echo "usage: scripts/debian/in-system.sh SYSTEM BUILD COMMAND [ARGUMENT...]" >&2; exit 2; }
system="$(cd "$1" 2>/dev/null && pwd)" || { echo "in-system: $1 is no ready system (no such folder)" >&2; exit 2; }
build="$(cd "$2" && pwd)"
shift 2
rootfs="$system/rootfs"

command=("$@")
if [ -z "${TAMBERLO_IN_SYSTEM_CALL:-}" ]; then
  mode="$(system_how)"
  if [ "$mode" = sudo ]; then
    sudo -n true 2>/dev/null || {
      echo "in-system: this user can make no user namespaces, and sudo would ask for a password here" >&2
      exit 125
    }
    exec sudo -n --preserve-env TAMBERLO_SYSTEM_HOW=root bash "${BASH_SOURCE[0]}" "$system" "$build" "$@"
  fi
  system_label=in-system system_use "$system" || exit 125
  [ -f "$system/ready" ] && [ -d "$rootfs" ] || { echo "in-system: $system is no ready system" >&2; exit 2; }
  mkdir -p "$system/calls"
  call="$(mktemp -d "$system/calls/XXXXXX")"
  # The call's folder goes once its namespaces are gone (with them its
  # mounts); a folder left by a call killed outright is empty, and removed
  # with the system.
  trap 'rmdir "$call" 2>/dev/null || true' EXIT
  # The call in the background, waited for, so that a signal to this script
  # is handled at once (bash runs a trap only once the command in the
  # foreground has ended), with SIGINT and SIGQUIT as in the foreground (a
  # script's background job has them ignored). unshare holds SIGTERM back
  # while it waits for the namespace's first process: it is killed, and with
  # it (--kill-child) that process, and with that every process of the
  # namespace. (The traps are set first; $! is the call's unshare once it
  # has begun.)
  stop_call() {
    trap - INT TERM HUP
    [ -z "$!" ] || kill -KILL "$!" 2>/dev/null || true
    wait 2>/dev/null || true
    exit "$1"
  }
  trap 'stop_call 130' INT
  trap 'stop_call 143' TERM
  trap 'stop_call 129' HUP
  TAMBERLO_IN_SYSTEM_CALL="$call" env --default-signal=INT,QUIT unshare $(system_namespaces "$mode") \
    bash "${BASH_SOURCE[0]}" "$system" "$build" "${command[@]}" <&0 &
  rc=0
  wait "$!" || rc=$?
  exit "$rc"
fi

# In the call's namespaces, as their first process (a signal from outside
# reaches it only through a handler).
call="$TAMBERLO_IN_SYSTEM_CALL"
unset TAMBERLO_IN_SYSTEM_CALL
exit_on_signals
lost() { echo "in-system: FAILED: $1 could not be mounted in $call (the command did not run)" >&2; exit 125; }

# The call's own root, private: what is mounted below it shows nowhere else.
mount_label=in-system private_mount "$rootfs" "$call" || lost "the system's private root"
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

environment=(HOME=/root LANG=C.UTF-8 TERM=dumb PATH="$clean_path")
tamberlo_environment environment TAMBERLO_SYSTEM
rc=0
chroot "$call" /usr/bin/env -i "${environment[@]}" /bin/bash -c 'cd "$0" && exec "$@"' "$tree" "${command[@]}" || rc=$?
exit "$rc"
