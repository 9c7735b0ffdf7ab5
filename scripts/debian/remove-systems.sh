#!/usr/bin/env bash
# Removes the Debian systems that the tests keep in the user's cache (the
# second Wine's, the 32-bit test machine's; scripts/debian/system.sh says
# where): every clone of the tree uses them, so removing the tree leaves
# them. The next test run makes them again.
#   scripts/debian/remove-systems.sh
# A system that root made (through sudo, where this user may make no user
# namespaces) is removed through sudo, which may ask for the password.
# Nothing is removed while anything is mounted below the cache (a test run
# still at work).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/system.sh"
cache="$(tamberlo_cache)"
if [ ! -e "$cache" ]; then
  echo "remove-systems: nothing to remove ($cache does not exist)"
  exit 0
fi
cache="$(cd "$cache" && pwd)"
if awk -v d="$cache" '$2 == d || index($2, d "/") == 1 { found = 1 } END { exit !found }' /proc/self/mounts; then
  echo "remove-systems: something is mounted below $cache (a test run at work?); nothing removed" >&2
  exit 1
fi
size="$(du -shx "$cache" 2>/dev/null | cut -f1 || true)"
if [ "$(id -u)" -ne 0 ] && [ -n "$(find "$cache" ! -user "$(id -u)" -print -quit 2>/dev/null)" ]; then
  echo "remove-systems: some of $cache is root's (made through sudo): removing it through sudo" >&2
  sudo rm -rf --one-file-system "$cache"
else
  rm -rf --one-file-system "$cache"
fi
echo "remove-systems: removed $cache (${size:-?})"
