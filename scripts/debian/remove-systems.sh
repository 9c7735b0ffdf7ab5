#!/usr/bin/env bash
# Removes the Debian systems that the tests keep in the user's cache (the
# second Wine's, the 32-bit test machine's; scripts/debian/system.sh says
# where): every clone of the tree uses them, so removing the tree leaves
# them. The next test run makes them again.
#   scripts/debian/remove-systems.sh
# A system that root made (through sudo, where this user may make no user
# namespaces) is removed through sudo, which may ask for the password.
# A system in use (a test run of any clone at work in it) is waited for, at
# most TAMBERLO_SYSTEM_USE_WAIT seconds (default 600), its users named; a
# build under way too. Nothing is removed of a folder while anything is
# mounted at or below it: the mount is named.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/system.sh"
cache="$(tamberlo_cache)"
if [ ! -e "$cache" ]; then
  echo "remove-systems: nothing to remove ($cache does not exist)"
  exit 0
fi
cache="$(cd "$cache" && pwd)"
if [ "$(id -u)" -ne 0 ] && [ -n "$(find "$cache" ! -user "$(id -u)" -print -quit 2>/dev/null)" ]; then
  echo "remove-systems: some of $cache is root's (made through sudo): removing it through sudo" >&2
  exec sudo --preserve-env=TAMBERLO_SYSTEM_USE_WAIT TAMBERLO_CACHE="$cache" bash "${BASH_SOURCE[0]}"
fi
size="$(du -shx "$cache" 2>/dev/null | cut -f1 || true)"
system_label=remove-systems remove_label=remove-systems
# Each system's name: its build lock and its users' lock held while its
# folder goes.
for base in "$cache"/*/; do
  base="${base%/}"
  [ -d "$base" ] || continue
  for lock in .lock .use; do
    exec {fd}>>"$base/$lock"
    what="the systems of $base"
    [ "$lock" = .use ] || what="the build of $what"
    system_lock "$fd" "$base/$lock" "$what" || exit 1
  done
  remove_ours "$base" || exit 1
done
remove_ours "$cache" || exit 1
echo "remove-systems: removed $cache (${size:-?})"
