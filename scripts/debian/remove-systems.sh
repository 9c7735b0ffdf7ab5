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
# mounted at or below it: the mount is named. What a run began meanwhile
# stays (the cache then too, said so).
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
for base in "$cache"/*/; do
  base="${base%/}"
  [ -d "$base" ] || continue
  # Each system under its use lock, held exclusively (its users and its
  # build waited for): its folder, then its lock file.
  mapfile -t systems < <(system_keys "$base")
  for dir in "${systems[@]}"; do
    system_hold "$dir.use" -x "for the runs that use $dir to end" || exit 1
    remove_ours "$dir" || exit 1
    # Unlinked while its exclusive lock is held: one who waited for it finds
    # it gone once it has the lock (system_hold) and locks the file made anew.
    rm -f "$dir.use"
    exec {system_held}<&-
  done
  # The name's folder and build lock, unless a build of it runs now (or
  # something came in meanwhile); the former layout's locks with them.
  system_hold "$base.lock" -x "" 0 || continue
  remove_ours "$base/.lock" "$base/.use"
  ! rmdir "$base" 2>/dev/null || rm -f "$base.lock"
  exec {system_held}<&-
done
for lock in "$cache"/*.lock; do
  [ -f "$lock" ] && [ ! -e "${lock%.lock}" ] || continue
  system_hold "$lock" -x "" 0 || continue
  [ -e "${lock%.lock}" ] || rm -f "$lock"
  exec {system_held}<&-
done
if rmdir "$cache" 2>/dev/null; then
  echo "remove-systems: removed $cache (${size:-?})"
else
  echo "remove-systems: removed the systems of $cache (${size:-?}); kept what runs began meanwhile: $(ls "$cache" | paste -sd ' ')"
fi
