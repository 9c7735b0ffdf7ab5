#!/usr/bin/env bash
# Gives a Debian system made by our scripts this machine's APT settings (its
# proxy, its mirror's rules), for fetching as this machine does:
#   scripts/debian/apt-settings.sh ROOT [FROM]
# FROM: the settings folder to take them from (default /etc/apt/apt.conf.d).
# A settings file that runs programs around APT's work (DPkg::Post-Invoke,
# APT::Update::Post-Invoke-Success, DPkg::Pre-Install-Pkgs: PackageKit's,
# AppStream's, debconf's) is left out: those programs are this machine's, and
# a hook that fails inside the new system fails its apt-get (in a system not
# made yet, where even /bin/echo is missing, every one of them fails).
set -euo pipefail
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: scripts/debian/apt-settings.sh ROOT [FROM]" >&2; exit 2; }
root="$1" from="${2:-/etc/apt/apt.conf.d}"
mkdir -p "$root/etc/apt/apt.conf.d"
[ -d "$from" ] || exit 0
for f in "$from"/*; do
  [ -f "$f" ] || continue
  if grep -qiE 'invoke|Pre-Install-Pkgs' "$f"; then
    continue
  fi
  cp -p "$f" "$root/etc/apt/apt.conf.d/"
done
