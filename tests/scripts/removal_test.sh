#!/usr/bin/env bash
# The removals of the Debian systems never reach the user's files. In a
# chroot as root (as a fresh Debian entered by chroot, schroot and the like):
# a checkout at a path with a space, holding an uncommitted file, a file of
# another program in /tmp, a call of scripts/debian/in-system.sh killed
# outright (SIGKILL to its process group, as the end of a test run or
# wait_background send it), then a change of the system's key (system_open
# removes the old system) and scripts/debian/remove-systems.sh: every file
# survives, the killed call leaves no mount, and both removals remove what is
# theirs. While a call of another clone uses the system, remove-systems.sh
# waits for it (bounded), says so and removes nothing, and a key change
# makes its system beside it, saying so. The system is a stand-in (a ready
# marker and a root filesystem of this machine's bash and a few tools),
# made by system_open as any system.
# Then the removal itself: a folder with something mounted below it (a path
# with a space) is refused, the mount named, nothing removed.
#   removal_test.sh SOURCE
# SOURCE is the tree whose scripts are tried (its scripts/ is copied into
# the checkout); this test's own helpers come from its own tree. Needs root,
# or a normal user who may make user namespaces (the test is then root of
# one of its own). Everything it mounts is in a mount namespace of its own.
set -uo pipefail
src="$(cd "${1:?source folder}" && pwd)"
own="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$own/scripts/debian/mounts.sh"
source "$own/tests/scripts/chroot.sh"

not_checked() {
  echo "removal_test: not checked: $*"
  [ -n "${TAMBERLO_REQUIRE_ALL:-}" ] && exit 1
  exit 0
}

# The test runs in namespaces of its own; its work folder is removed here
# once they, and the mounts made in them, are gone.
if [ "${2:-}" != --inner ]; then
  if [ "$(id -u)" -eq 0 ]; then
    namespaces=(unshare $(own_namespace_options) --pid --fork --kill-child)
  elif unshare --map-root-user --mount --pid --fork true 2>/dev/null; then
    namespaces=(unshare --map-root-user --mount --pid --fork --kill-child)
  else
    not_checked "needs root or user namespaces (none can be made here)"
  fi
  work="$(mktemp -d "${TMPDIR:-/tmp}/tamberlo-removal-test.XXXXXX")"
  rc=0
  "${namespaces[@]}" bash "${BASH_SOURCE[0]}" "$src" --inner "$work" || rc=$?
  remove_label=removal_test remove_ours "$work" || rc=1
  exit "$rc"
fi

work="$3"
# The work folder a private mount of this namespace's own: nothing mounted
# below it shows outside.
private_mount "$work" "$work" || not_checked "no private mount can be made here"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The chroot: this machine's /usr (read-only), /dev, a /proc of this test's
# PID namespace, a /tmp of its own.
root="$work/chroot"
make_test_chroot "$root" || not_checked "no chroot can be made here"

# The user's checkout: the scripts tried, committed, and a file not yet.
checkout="$root/root/my work/tamberlo"
mkdir -p "$checkout"
cp -RP "$src/scripts" "$checkout/"
git -C "$checkout" init -q &&
  git -C "$checkout" add -A &&
  git -C "$checkout" -c user.name=test -c user.email=test@example.com commit -q -m 'the scripts' ||
  not_checked "git cannot make a repository here"
echo "not committed yet" >"$checkout/notes in progress.txt"
mkdir -p "$checkout/build"
echo "a build of this machine's" >"$checkout/build/CMakeCache.txt"
echo "another program's" >"$root/tmp/other-program.txt"
files_before="$(find "$checkout" | wc -l)"

# The stand-in system: made by system_open under the given key, a root
# filesystem of bash and a few tools with their libraries.
{
  declare -f stand_in_rootfs
  cat <<'SYSTEM'
set -euo pipefail
source "$1/scripts/debian/system.sh"
system_open "stand-in system" stand-in "$2" "${BASH_SOURCE[0]}" "$@"
stand_in_rootfs "$system_rootfs" bash env sleep
system_ready
SYSTEM
} >"$root/opt/stand-in-system.sh"

# The chroot's half: what a person does there.
cat >"$root/opt/in-chroot.sh" <<'CHROOT'
set -uo pipefail
checkout="$1"
export TAMBERLO_CACHE=/root/.cache/tamberlo
cache_mounts() { grep -F " $TAMBERLO_CACHE/" /proc/self/mountinfo | cut -d' ' -f5; }
system="$(bash /opt/stand-in-system.sh "$checkout" 1111111111111111 2>/opt/system-a.err)" || {
  echo "FAIL: the stand-in system could not be made: $(cat /opt/system-a.err)"
  exit 1
}
mkdir -p /var/tmp/call-build
setsid bash "$checkout/scripts/debian/in-system.sh" "$system" /var/tmp/call-build \
  bash -c 'echo in >build/in; exec sleep 600' </dev/null >/opt/call.out 2>&1 &
call=$!
for ((i = 0; i < 300; i++)); do
  [ ! -e /var/tmp/call-build/in ] || break
  kill -0 "$call" 2>/dev/null || break
  sleep 0.1
done
[ -e /var/tmp/call-build/in ] || echo "FAIL: the call never ran: $(cat /opt/call.out)"
kill -KILL -- "-$call"
wait "$call" 2>/dev/null
# What a call killed outright leaves takes a moment to go (its namespace
# ends with its last process).
for ((i = 0; i < 50; i++)); do [ -n "$(cache_mounts)" ] || break; sleep 0.1; done
left="$(cache_mounts)"
[ -z "$left" ] || echo "FAIL: mounted after the call was killed outright: $(echo $left)"
# Another clone's run uses the system: remove-systems.sh waits for it,
# bounded, says for whom, and removes nothing; a key change leaves it.
other="/root/other clone/tamberlo"
mkdir -p "$other"
cp -a "$checkout/scripts" "$other/"
setsid bash "$other/scripts/debian/in-system.sh" "$system" /var/tmp/call-build bash -c \
  'echo in >build/other-in; i=0; until [ -e build/release ] || [ $i -ge 600 ]; do sleep 0.1; i=$((i + 1)); done' \
  </dev/null >/opt/other.out 2>&1 &
user=$!
for ((i = 0; i < 300; i++)); do
  [ ! -e /var/tmp/call-build/other-in ] || break
  kill -0 "$user" 2>/dev/null || break
  sleep 0.1
done
[ -e /var/tmp/call-build/other-in ] || echo "FAIL: the other clone's call never ran: $(cat /opt/other.out)"
for removal in remove-systems key-change; do
  began=$SECONDS rc=0
  if [ "$removal" = remove-systems ]; then
    TAMBERLO_SYSTEM_USE_WAIT=2 bash "$checkout/scripts/debian/remove-systems.sh" >/opt/busy.out 2>&1 || rc=$?
  else
    TAMBERLO_SYSTEM_USE_WAIT=2 bash /opt/stand-in-system.sh "$checkout" 3333333333333333 >/opt/busy.out 2>&1 || rc=$?
  fi
  took=$((SECONDS - began))
  echo "removal_test: $removal while the other clone's call runs: status $rc after $took s; $(paste -sd ' ' /opt/busy.out)"
  if [ "$removal" = remove-systems ]; then
    [ "$rc" -ne 0 ] || echo "FAIL: $removal went ahead while the system was in use"
    [ "$took" -ge 2 ] || echo "FAIL: $removal did not wait for the system's user ($took s)"
    grep -q "waiting (at most 2 s) for the runs that use .*other clone/tamberlo/scripts/debian/in-system.sh" /opt/busy.out ||
      echo "FAIL: $removal did not say that it waits, and for which run"
  else
    [ "$rc" -eq 0 ] || echo "FAIL: the key change failed while the old key's system was in use (status $rc)"
    grep -q "kept the systems of other keys in use.*: 1111111111111111" /opt/busy.out ||
      echo "FAIL: the key change did not say that it kept the system in use"
  fi
  [ -f "$system/ready" ] && [ -x "$system/rootfs/usr/bin/bash" ] || echo "FAIL: $removal removed the system in use"
done
kill -0 "$user" 2>/dev/null || echo "FAIL: the other clone's call did not outlive the removals"
touch /var/tmp/call-build/release
rc=0
wait "$user" || rc=$?
[ "$rc" -eq 0 ] || echo "FAIL: the other clone's call failed (status $rc): $(cat /opt/other.out)"
rc=0
bash /opt/stand-in-system.sh "$checkout" 2222222222222222 >/opt/system-b.out 2>&1 || rc=$?
echo "removal_test: the key changed: status $rc; $(tail -n 3 /opt/system-b.out | paste -sd ' ')"
[ "$rc" -eq 0 ] || echo "FAIL: the system of the new key was not made (status $rc)"
[ ! -e "$system" ] || echo "FAIL: the system of the old key is still there: $system"
[ ! -e "${system%/*}/3333333333333333" ] || echo "FAIL: the system of the key before is still there"
rc=0
bash "$checkout/scripts/debian/remove-systems.sh" >/opt/remove.out 2>&1 || rc=$?
echo "removal_test: remove-systems.sh: status $rc; $(paste -sd ' ' /opt/remove.out)"
[ "$rc" -eq 0 ] || echo "FAIL: remove-systems.sh failed (status $rc)"
[ ! -e "$TAMBERLO_CACHE" ] || echo "FAIL: $TAMBERLO_CACHE is still there"
CHROOT

chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  LANG=C.UTF-8 timeout 120 bash /opt/in-chroot.sh "${checkout#"$root"}" >"$work/chroot.out" 2>&1
echo "removal_test: rc of the chroot's half $?"
cat "$work/chroot.out"
failures=$((failures + $(grep -c '^FAIL' "$work/chroot.out")))
files_after="$(find "$checkout" 2>/dev/null | wc -l)"
echo "removal_test: the checkout's files and folders: $files_before before, $files_after after"
[ "$files_after" -eq "$files_before" ] || fail "the checkout lost $((files_before - files_after)) of its $files_before files and folders"
[ -f "$checkout/notes in progress.txt" ] || fail "the uncommitted file is gone"
git -C "$checkout" rev-parse -q --verify HEAD >/dev/null 2>&1 || fail "the checkout's history is gone"
[ -f "$root/tmp/other-program.txt" ] || fail "another program's file in /tmp is gone"

# A chroot whose folder lies on a mount shared with the outside (a plain
# chroot on systemd's shared /): a call is refused, said so, and nothing it
# mounted shows outside.
in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    TAMBERLO_CACHE=/root/.cache/tamberlo timeout 60 "$@"
}
system="$(in_root bash /opt/stand-in-system.sh "${checkout#"$root"}" 4444444444444444 2>"$work/system-d.err")" ||
  fail "the stand-in system could not be made again: $(cat "$work/system-d.err")"
before="$(mounts_at_or_below "$root")"
mount --make-shared "$work"
rc=0
in_root bash "${checkout#"$root"}/scripts/debian/in-system.sh" "$system" /var/tmp/call-build true >"$work/shared.out" 2>&1 || rc=$?
mount --make-private "$work"
echo "removal_test: a call in a chroot on a shared mount: status $rc; $(head -c 300 "$work/shared.out")"
[ "$rc" -eq 125 ] && grep -q "is shared with the system outside" "$work/shared.out" ||
  fail "a call in a chroot on a shared mount was not refused as such"
[ "$(mounts_at_or_below "$root")" = "$before" ] || fail "a call in a chroot on a shared mount left mounts outside"

# The removal itself: refused while something is mounted below, with the
# mount named; nothing removed.
folder="$work/a system's folder"
mkdir -p "$folder/calls/one call" "$work/bound"
echo kept >"$work/bound/file"
mount --bind "$work/bound" "$folder/calls/one call" || fail "no bind mount can be made for the removal's check"
said="$(remove_label=removal_test remove_ours "$folder" 2>&1)" && fail "remove_ours removed a folder with a mount below it"
[[ "$said" == *"$folder/calls/one call"* ]] || fail "remove_ours did not name the mount: $said"
[ -f "$work/bound/file" ] && [ -d "$folder/calls" ] || fail "remove_ours removed files although it refused"
# The same with the mount table unreadable (a /proc covered, or none, as in
# a chroot entered without one): refused, said so, nothing removed.
said="$(unshare $(own_namespace_options) bash -c 'mount -t tmpfs -o size=4k no-proc /proc && source "$1" &&
  remove_label=removal_test remove_ours "$2"' _ "$src/scripts/debian/mounts.sh" "$folder" 2>&1)" &&
  fail "remove_ours removed a folder whose mounts it could not read"
echo "removal_test: with no mount table: $said"
[[ "$said" == *"could not be read"* ]] || fail "remove_ours did not say that it could not read the mounts: $said"
[ -f "$work/bound/file" ] && [ -d "$folder/calls" ] || fail "remove_ours removed files although it could not read the mounts"
umount "$folder/calls/one call"
remove_ours "$folder" || fail "remove_ours did not remove the folder once nothing was mounted"
[ ! -e "$folder" ] || fail "the folder is still there"

[ "$failures" -eq 0 ] && echo "removal_test: passed"
exit $((failures > 0))
