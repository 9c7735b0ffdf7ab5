#!/usr/bin/env bash
# Runs the test command (scripts/test.sh) on a fresh, minimal Debian made with
# debootstrap --variant=minbase, to check that scripts/setup.sh installs
# everything the build and the tests use. Takes long (a Debian to fetch, the
# tools to install, then every test); not part of the test command. Needs
# root (or sudo), debootstrap (installed when missing) and the network.
#   scripts/debian/fresh.sh [--release bookworm|trixie] [folder]
# The release is Debian 12 (bookworm, the default: the Debian of the machines
# the test command is measured on) or Debian 13 (trixie). The Debian is made
# in the folder (default: a new folder under /var/tmp) from the mirror of
# this machine's APT sources, with the release's own suites (the main one,
# its updates and its security updates); the working tree (tracked
# files and new, not ignored ones, as they are now, changes included) is
# copied to /root/tamberlo in it. /proc, /sys and /dev are mounted into it for
# the run and unmounted on every exit; the folder is removed afterwards
# unless TAMBERLO_KEEP_CHROOT=1. The output of the run goes to the terminal;
# the exit status is that of scripts/test.sh.
set -euo pipefail
src="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=TAMBERLO_KEEP_CHROOT bash "${BASH_SOURCE[0]}" "$@"
fi

suite=bookworm
if [ "${1:-}" = --release ]; then
  suite="${2:-}"
  shift 2 || true
fi
case "$suite" in
  bookworm | trixie) ;;
  *) echo "fresh-debian: --release takes bookworm or trixie, not '$suite'" >&2; exit 2 ;;
esac
if [ $# -ge 1 ]; then
  dir="$1"
  mkdir -p "$dir"
  if [ -n "$(ls -A "$dir")" ]; then
    echo "fresh-debian: $dir is not empty" >&2
    exit 2
  fi
  dir="$(cd "$dir" && pwd)"
else
  dir="$(mktemp -d /var/tmp/tamberlo-fresh-$suite.XXXXXX)"
fi
chmod 755 "$dir"

# The mirror of this machine's APT.
mirror="$(bash "$src/scripts/debian/mirror.sh")"

mounted=()
tree=""
cleanup() {
  local status=$?
  set +e
  rm -f "$tree"
  # Programs the run left behind in the Debian (a Wine server, an X server)
  # would keep its mounts busy.
  for p in /proc/[0-9]*; do
    if [ "$(readlink "$p/root" 2>/dev/null)" = "$dir" ]; then
      kill -KILL "${p#/proc/}" 2>/dev/null
    fi
  done
  sleep 1
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" ||
      echo "fresh-debian: could not unmount ${mounted[i]}" >&2
  done
  # What the run mounted below it itself (a machine's image being made when
  # the run stopped): deepest first.
  awk -v d="$dir" 'index($2, d "/") == 1 { print $2 }' /proc/self/mounts | sort -r |
    while read -r m; do umount "$m" 2>/dev/null || umount -l "$m"; done
  if [ -z "${TAMBERLO_KEEP_CHROOT:-}" ]; then
    # Never remove while anything is still mounted below it: that would reach
    # into this machine's /dev, /proc or /sys.
    if awk -v d="$dir" '$2 == d || index($2, d "/") == 1 { found = 1 } END { exit !found }' /proc/self/mounts; then
      echo "fresh-debian: something is still mounted under $dir; left in place" >&2
    else
      rm -rf --one-file-system "$dir"
    fi
  else
    echo "fresh-debian: the Debian is kept in $dir" >&2
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mount_into() {  # mount_into <target below $dir> <mount arguments...>
  local target="$dir/$1"
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}

start=$(date +%s)
step() { printf '\n==== fresh-debian [%ss]: %s\n' "$(($(date +%s) - start))" "$*"; }

# The tree as it is now: later edits made while Debian is fetched stay out.
# With its history: the release takes its time from the last commit, and its
# reproducibility test clones that commit.
tree="$(mktemp /var/tmp/tamberlo-fresh-tree.XXXXXX)"
(
  cd "$src"
  {
    git ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' f; do [ -e "$f" ] || [ -L "$f" ] && printf '%s\0' "$f"; done
    printf '.git\0'
  } | tar --null -T - -cf -
) >"$tree"

if ! command -v debootstrap >/dev/null; then
  step "installing debootstrap"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap
fi

step "debootstrap --variant=minbase $suite $dir $mirror"
debootstrap --variant=minbase "$suite" "$dir" "$mirror" >"$dir.debootstrap.log" 2>&1 || {
  tail -n 30 "$dir.debootstrap.log" >&2
  exit 1
}
rm -f "$dir.debootstrap.log"

step "mounting /proc, /sys and /dev; APT's sources for $suite and resolv.conf"
mount_into proc -t proc proc
mount_into sys -t sysfs sysfs
mount_into dev --bind /dev
mount_into dev/shm -t tmpfs -o mode=1777 tmpfs
# This machine's APT settings (its mirror's rules among them), the release's
# own sources.
cp -a /etc/apt/apt.conf.d/. "$dir/etc/apt/apt.conf.d/"
rm -f "$dir/etc/apt/sources.list.d/"*.sources
cat >"$dir/etc/apt/sources.list" <<SOURCES
deb $mirror $suite main
deb $mirror $suite-updates main
deb http://deb.debian.org/debian-security $suite-security main
SOURCES
cp -L /etc/resolv.conf "$dir/etc/resolv.conf"

step "copying the working tree to /root/tamberlo"
mkdir -p "$dir/root/tamberlo"
tar -xf "$tree" -C "$dir/root/tamberlo"
# The package managers' manifest schemas lie beside the project, not in it:
# taken along to the same place, so that the manifests' validation runs there.
schemas="${TAMBERLO_SCHEMAS:-$src/../shared/schemas}"
if [ -d "$schemas" ]; then
  mkdir -p "$dir/root/shared"
  cp -a "$schemas" "$dir/root/shared/schemas"
else
  echo "fresh-debian: no manifest schemas at $schemas: their validation will not run" >&2
fi

step "scripts/test.sh in the fresh Debian"
set +e
chroot "$dir" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  /bin/bash -c 'cd /root/tamberlo && bash scripts/test.sh'
rc=$?
set -e
if [ "$rc" -eq 0 ]; then
  step "passed"
else
  step "FAILED (scripts/test.sh exit status $rc)"
fi
exit "$rc"
