#!/usr/bin/env bash
# Gives a Debian system made by our scripts the APT sources of its release
# (the main suite, its updates and its security updates, from this machine's
# mirror; unstable's main suite alone) and this machine's APT settings (scripts/debian/apt-settings.sh):
#   scripts/debian/apt-sources.sh ROOT RELEASE [MIRROR]
# MIRROR defaults to the one scripts/debian/mirror.sh prints.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
[ $# -ge 2 ] || { echo "usage: scripts/debian/apt-sources.sh ROOT RELEASE [MIRROR]" >&2; exit 2; }
root="$1" release="$2"
mirror="${3:-$(bash "$here/mirror.sh")}"
mkdir -p "$root/etc/apt/apt.conf.d" "$root/etc/apt/sources.list.d"
bash "$here/apt-settings.sh" "$root"
rm -f "$root/etc/apt/sources.list.d/"*.sources
if [ "$release" = sid ]; then
  # Unstable has no updates or security suites of its own.
  echo "deb $mirror sid main" >"$root/etc/apt/sources.list"
else
  cat >"$root/etc/apt/sources.list" <<SOURCES
deb $mirror $release main
deb $mirror $release-updates main
deb http://deb.debian.org/debian-security $release-security main
SOURCES
fi
