#!/usr/bin/env bash
# The locks of the Debian systems of the tests (scripts/debian/system.sh), on
# stand-in systems (a ready marker, a root filesystem of this machine's bash,
# cat and env, and an id of the system's own; made by system_open as any
# system) in a cache of the test's own. A use is two calls of
# scripts/debian/in-system.sh with a pause between them, run as one use by
# scripts/debian/with-system.sh (a tree without it: the system from its
# maker, then each call, as its second_wine_test.sh did).
# - A removal held half-way (remove-systems.sh, its first folder removal
#   paused while it holds its locks), a use started then, which waits for
#   it, then a key change: the use runs (the system made again) and both of
#   its calls see the same system; the key change leaves the system in use;
#   no process holds a lock on a lock file that is no longer there.
# - A removal, or a key change, between the two calls of one use: the second
#   call runs in the same system. The removal waits for the use (bounded),
#   says for whom and removes nothing; the key change makes its system
#   beside it, and the old one goes when the use ends.
#   system_locks_test.sh SOURCE
# SOURCE is the tree whose scripts are tried. Needs root, or a normal user
# who may make user namespaces (the test is then root of one of its own),
# and mmdebstrap (system_open asks for it, although a stand-in uses none).
set -uo pipefail
src="$(cd "${1:?source folder}" && pwd)"
own="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$own/scripts/debian/mounts.sh"
source "$own/tests/scripts/chroot.sh"

not_checked() {
  echo "system_locks_test: not checked: $*"
  [ -n "${TAMBERLO_REQUIRE_ALL:-}" ] && exit 1
  exit 0
}
command -v mmdebstrap >/dev/null || not_checked "mmdebstrap is missing (scripts/setup.sh installs it)"

# In namespaces of its own; the work folder is removed once they (and the
# mounts of the calls) are gone.
if [ "${2:-}" != --inner ]; then
  if [ "$(id -u)" -eq 0 ]; then
    namespaces=(unshare $(own_namespace_options) --pid --fork --kill-child)
  elif unshare --map-root-user --mount --pid --fork true 2>/dev/null; then
    namespaces=(unshare --map-root-user --mount --pid --fork --kill-child)
  else
    not_checked "needs root or user namespaces (none can be made here)"
  fi
  work="$(mktemp -d "${TMPDIR:-/tmp}/tamberlo-system-locks-test.XXXXXX")"
  rc=0
  "${namespaces[@]}" bash "${BASH_SOURCE[0]}" "$src" --inner "$work" || rc=$?
  remove_label=system_locks_test remove_ours "$work" || rc=1
  exit "$rc"
fi

work="$3"
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
export TAMBERLO_CACHE="$work/cache"
cache="$TAMBERLO_CACHE"
names="$cache/stand-in"
build="$work/build"
mkdir -p "$build"

# The stand-in system of the key given.
{
  printf 'source %q\n' "$src/scripts/debian/system.sh"
  declare -f stand_in_rootfs
  cat <<'MAKER'
set -euo pipefail
system_open "stand-in system" stand-in "$1" "${BASH_SOURCE[0]}" "$@"
stand_in_rootfs "$system_rootfs" bash cat env
echo "$1-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')" >"$system_rootfs/etc/system-id"
system_ready
MAKER
} >"$work/maker.sh"

# One use, in the folder given: the first call, a pause until the test
# lets it go on (bounded), the second call; each call writes the id of the
# system it ran in.
{
  printf 'in_system=%q build=%q\n' "$src/scripts/debian/in-system.sh" "$build"
  cat <<'USE'
set -u
at="$1"
call() {  # the call's name
  bash "$in_system" "$TAMBERLO_SYSTEM" "$build" cat /etc/system-id >"$at/$1" 2>"$at/$1.err" ||
    { echo "the $1 call failed (status $?): $(cat "$at/$1.err")"; exit 3; }
}
call first
: >"$at/between"
i=0
until [ -e "$at/go" ]; do
  [ $i -lt 1200 ] || { echo "never let go on"; exit 4; }
  sleep 0.1
  i=$((i + 1))
done
call second
USE
} >"$work/use.sh"

# use NAME KEY: a use of the system of KEY in $work/NAME (its output in
# $work/NAME.out), in the background, in a process group of its own; its
# process in $use_pid.
use() {
  local at="$work/$1"
  rm -rf "$at"
  mkdir -p "$at"
  if [ -f "$src/scripts/debian/with-system.sh" ]; then
    setsid bash "$src/scripts/debian/with-system.sh" "$work/maker.sh" "$2" -- bash "$work/use.sh" "$at" \
      </dev/null >"$at.out" 2>&1 &
  else
    setsid bash -c 'system="$(bash "$1" "$2")" && TAMBERLO_SYSTEM="$system" bash "$3" "$4"' \
      _ "$work/maker.sh" "$2" "$work/use.sh" "$at" </dev/null >"$at.out" 2>&1 &
  fi
  use_pid=$!
}

# Waits (bounded) until a file is there; status 1 at once when the process
# given ends first.
wait_file() {  # file, seconds, process
  local end=$((SECONDS + $2))
  until [ -e "$1" ]; do
    [ $SECONDS -lt $end ] && kill -0 "$3" 2>/dev/null || { [ -e "$1" ]; return; }
    sleep 0.1
  done
}
# Waits (bounded) for a process of ours; its status, or 124 (and it and
# its group killed) when it did not end in time.
wait_end() {  # process, seconds
  local end=$((SECONDS + $2))
  while kill -0 "$1" 2>/dev/null; do
    if [ $SECONDS -ge $end ]; then
      kill -KILL -- "-$1" 2>/dev/null
      wait "$1" 2>/dev/null
      return 124
    fi
    sleep 0.1
  done
  wait "$1"
}
# The processes that hold a lock on a file of the cache that has been
# removed (a lock file unlinked while they waited for it): "PID: FILE", one
# a line.
stale_locks() {
  local fd link
  for fd in /proc/[0-9]*/fd/*; do
    link="$(readlink "$fd" 2>/dev/null)" || continue
    [[ "$link" == "$cache/"*" (deleted)" ]] || continue
    grep -q '^lock:.*FLOCK' "${fd%/fd/*}/fdinfo/${fd##*/}" 2>/dev/null && echo "${fd#/proc/}: $link"
  done
}
# A use's end: its status 0 and both calls in the same system.
use_ended() {  # name, process, case
  local at="$work/$1" rc=0
  touch "$at/go"
  wait_end "$2" 120 || rc=$?
  [ "$rc" -eq 0 ] || fail "$3: the use failed (status $rc): $(paste -sd ' ' "$at.out")"
  [ -s "$at/first" ] && [ "$(cat "$at/first" 2>/dev/null)" = "$(cat "$at/second" 2>/dev/null)" ] ||
    fail "$3: the use's calls ran in different systems: '$(cat "$at/first" 2>/dev/null)', then '$(cat "$at/second" 2>/dev/null)'"
}

# The removal held half-way: a stand-in rm, first in remove-systems.sh's
# PATH, whose first removal of a folder waits (bounded) until the test lets
# it go on.
mkdir -p "$work/held/bin"
{
  printf 'held=%q rm=%q\n' "$work/held" "$(type -P rm)"
  cat <<'RM'
if [ "${1:-}" = -rf ] && [ ! -e "$held/removing" ]; then
  : >"$held/removing"
  for ((i = 0; i < 1200; i++)); do [ ! -e "$held/go" ] || break; sleep 0.1; done
fi
exec "$rm" "$@"
RM
} >"$work/held/bin/rm"
chmod +x "$work/held/bin/rm"
k1=1111111111111111 k2=2222222222222222
case="a use started during a removal"
bash "$work/maker.sh" "$k1" >/dev/null 2>"$work/make.err" || fail "$case: the stand-in system could not be made: $(cat "$work/make.err")"
PATH="$work/held/bin:$PATH" setsid bash "$src/scripts/debian/remove-systems.sh" </dev/null >"$work/removal.out" 2>&1 &
removal=$!
wait_file "$work/held/removing" 30 "$removal" || fail "$case: remove-systems.sh removed nothing: $(paste -sd ' ' "$work/removal.out")"
use waiting "$k1"
waiting=$use_pid
# (Both the former in-system.sh and with-system.sh say that they wait.)
said() { grep -qs waiting "$work/waiting.out" "$work/waiting/first.err"; }
for ((i = 0; i < 300; i++)); do
  ! said || break
  kill -0 "$waiting" 2>/dev/null || break
  sleep 0.1
done
said || fail "$case: the use did not wait for the removal: $(cat "$work/waiting.out" "$work/waiting/first.err" 2>/dev/null)"
touch "$work/held/go"
rc=0
wait_end "$removal" 60 || rc=$?
echo "system_locks_test: $case: remove-systems.sh: status $rc; $(paste -sd ' ' "$work/removal.out")"
[ "$rc" -eq 0 ] || fail "$case: remove-systems.sh failed (status $rc)"
wait_file "$work/waiting/between" 60 "$waiting" ||
  fail "$case: the use that waited for the removal did not run: $(paste -sd ' ' "$work/waiting.out")"
rc=0
bash "$work/maker.sh" "$k2" >"$work/k2.out" 2>&1 || rc=$?
echo "system_locks_test: $case: a key change then: status $rc; $(paste -sd ' ' "$work/k2.out")"
[ "$rc" -eq 0 ] || fail "$case: the key change failed (status $rc)"
if [ -e "$work/waiting/between" ]; then
  [ -f "$names/$k1/ready" ] || fail "$case: the key change removed the system in use"
fi
stale="$(stale_locks)"
[ -z "$stale" ] || fail "$case: locks held on lock files that were removed: $(echo $stale)"
use_ended waiting "$waiting" "$case"

# A removal, or a key change, between the two calls of one use.
for between in remove-systems key-change; do
  case="$between between the calls of one use"
  TAMBERLO_SYSTEM_USE_WAIT=10 bash "$src/scripts/debian/remove-systems.sh" >"$work/clean.out" 2>&1 ||
    fail "$case: the cache could not be emptied first: $(paste -sd ' ' "$work/clean.out")"
  use "$between" "$k1"
  pid=$use_pid
  wait_file "$work/$between/between" 60 "$pid" || fail "$case: the first call did not run: $(paste -sd ' ' "$work/$between.out")"
  began=$SECONDS rc=0
  if [ "$between" = remove-systems ]; then
    TAMBERLO_SYSTEM_USE_WAIT=2 bash "$src/scripts/debian/remove-systems.sh" >"$work/busy.out" 2>&1 || rc=$?
  else
    bash "$work/maker.sh" "$k2" >"$work/busy.out" 2>&1 || rc=$?
  fi
  took=$((SECONDS - began))
  echo "system_locks_test: $case: status $rc after $took s; $(paste -sd ' ' "$work/busy.out")"
  if [ "$between" = remove-systems ]; then
    [ "$rc" -ne 0 ] && [ "$took" -ge 2 ] || fail "$case: the removal did not wait for the use (status $rc after $took s)"
    grep -q "waiting (at most 2 s) for the runs that use .*with-system.sh" "$work/busy.out" ||
      fail "$case: the removal did not say that it waits, and for which run"
  else
    [ "$rc" -eq 0 ] && [ -f "$names/$k2/ready" ] || fail "$case: the system of the new key was not made (status $rc)"
  fi
  [ -f "$names/$k1/ready" ] || fail "$case: the system in use was removed"
  use_ended "$between" "$pid" "$case"
  if [ "$between" = key-change ]; then
    [ ! -e "$names/$k1" ] || fail "$case: the old key's system is still there once its use ended"
    [ -f "$names/$k2/ready" ] || fail "$case: the new key's system is gone"
  fi
done

stale="$(stale_locks)"
[ -z "$stale" ] || fail "locks held on lock files that were removed: $(echo $stale)"
rc=0
bash "$src/scripts/debian/remove-systems.sh" >"$work/remove.out" 2>&1 || rc=$?
echo "system_locks_test: remove-systems.sh at the end: status $rc; $(paste -sd ' ' "$work/remove.out")"
[ "$rc" -eq 0 ] && [ ! -e "$cache" ] || fail "remove-systems.sh left $cache (status $rc)"

[ "$failures" -eq 0 ] && echo "system_locks_test: passed"
exit $((failures > 0))
