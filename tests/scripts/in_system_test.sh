#!/usr/bin/env bash
# scripts/debian/in-system.sh against a small system of this machine's own
# programs (bash and a few tools with their libraries), here and again in a
# chroot whose / is no mount point (as a fresh Debian entered by chroot has
# it: unshare cannot make / private there, tests/scripts/chroot.sh):
# - two commands at once, the shorter one ending first: the longer one still
#   has its /tmp, /dev, /proc and the tree until its own end;
# - what a command leaves running in the system ends with it, and nothing of
#   either call stays mounted;
# - a call stopped leaves no process, mount or folder behind: SIGTERM to its
#   process group, and SIGTERM to the script alone (a person's kill, a
#   service manager's stop), which ends it and its command at once.
# Needs root, or a normal user who may make user namespaces (the test then
# runs as root of one of its own); what it mounts itself (the chroot) is in
# a mount namespace of its own.
#   in_system_test.sh <source folder>
# The source folder is the tree whose in-system.sh is tried; this test's
# own helpers come from its own tree.
set -uo pipefail
src="$(cd "${1:?source folder}" && pwd)"
own="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$own/scripts/debian/mounts.sh"
source "$own/tests/scripts/chroot.sh"
not_checked() {
  echo "in_system_test: not checked: $*"
  [ -n "${TAMBERLO_REQUIRE_ALL:-}" ] && exit 1
  exit 0
}
# In namespaces of its own; the work folder is removed once they (and the
# mounts made in them) are gone.
if [ -z "${TAMBERLO_IN_SYSTEM_TEST_NS:-}" ]; then
  export TAMBERLO_IN_SYSTEM_TEST_NS=1
  if [ "$(id -u)" -eq 0 ]; then
    namespaces=(unshare $(own_namespace_options) --pid --fork --kill-child)
  elif unshare --map-root-user --mount true 2>/dev/null; then
    namespaces=(unshare --map-root-user --mount --pid --fork --kill-child)
  else
    not_checked "needs root or user namespaces"
  fi
  work="$(mktemp -d "${TMPDIR:-/tmp}/tamberlo-in-system-test.XXXXXX")"
  rc=0
  TAMBERLO_IN_SYSTEM_TEST_WORK="$work" "${namespaces[@]}" bash "${BASH_SOURCE[0]}" "$@" || rc=$?
  remove_label=in_system_test remove_ours "$work" || rc=1
  exit "$rc"
fi
work="${TAMBERLO_IN_SYSTEM_TEST_WORK:-}"
if [ -z "$work" ]; then
  # (In the chroot, which mounts nothing itself.)
  work="$(mktemp -d "${TMPDIR:-/tmp}/tamberlo-in-system-test.XXXXXX")"
  trap 'remove_label=in_system_test remove_ours "$work"' EXIT
fi
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The system: a root filesystem of this machine's bash and tools.
system="$work/system"
rootfs="$system/rootfs"
mkdir -p "$rootfs"/{usr/bin,usr/lib,usr/lib64,proc,dev,tmp,etc,root}
ln -s usr/bin "$rootfs/bin"
ln -s usr/lib "$rootfs/lib"
ln -s usr/lib64 "$rootfs/lib64"
for tool in bash env sleep cat ls test true readlink grep; do
  path="$(type -P "$tool")"
  cp -L "$path" "$rootfs/usr/bin/$tool"
  ldd "$path" 2>/dev/null | grep -oE '/[^ ]+' | while read -r lib; do
    [ -e "$rootfs$lib" ] || cp --parents -L "$lib" "$rootfs" 2>/dev/null
  done
done
touch "$system/ready"

# The tree is this one; BUILD a folder of the test's.
build="$work/build"
mkdir -p "$build"
# (Named by mktemp: the test runs in a PID namespace of its own, where $$ is
# the same small number in every run, and runs of other clones share /tmp.)
marker="$(mktemp /tmp/tamberlo-in-system-test-marker.XXXXXX)"
marker="${marker#/tmp/}"
in_system() { bash "$src/scripts/debian/in-system.sh" "$system" "$build" "$@"; }
mounts_below() { mounts_at_or_below "$system"; }

# Waits (bounded) for a file, in or out of the system.
wait_file() {  # path, seconds
  local end=$((SECONDS + $2))
  until [ -e "$1" ]; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}

# The processes that run in the system (one find for every process:
# procps's pgrep is not in a minimal Debian). From a chroot, the root of a
# process in a mount namespace of its own shows as the path from the
# machine's /, the chroot's folder before it.
in_the_system() {
  find /proc/[0-9]*/root -maxdepth 0 -lname "*$system/*" 2>/dev/null | cut -d/ -f3 | paste -sd ' '
}
# No process of the test still runs in the system, nothing is mounted below
# it (here, nor in any process's mount namespace) and no call's folder is
# left.
nothing_left() {  # when
  local left
  left="$(in_the_system)"
  [ -z "$left" ] || fail "$1: processes still run in the system: $left"
  left="$(mounts_below)"
  [ -z "$left" ] || fail "$1: still mounted: $left"
  left="$(grep -lsF " $system/" /proc/[0-9]*/mountinfo | cut -d/ -f3 | paste -sd ' ')"
  [ -z "$left" ] || fail "$1: still mounted below the system in the mount namespaces of processes $left"
  [ -z "$(ls -A "$system/calls" 2>/dev/null)" ] || fail "$1: a call's folder is left: $(ls "$system/calls")"
}

# The longer command: says it is in, waits until the shorter one has ended,
# then looks at what it still has.
longer='echo in >build/long-in
i=0; until [ -e build/short-done ] || [ ! -e build/long-in ] || [ $i -ge 300 ]; do sleep 0.1; i=$((i + 1)); done
lost=""
[ -e build/long-in ] || lost="$lost build"
[ -e "/tmp/$0" ] || lost="$lost /tmp"
[ -c /dev/null ] || lost="$lost /dev"
[ -r /proc/self/stat ] || lost="$lost /proc"
[ -f scripts/debian/in-system.sh ] || lost="$lost the-tree"
[ -z "$lost" ] || { echo "lost:$lost"; exit 4; }
[ -e build/short-done ] || { echo "the shorter call never ended"; exit 3; }
echo kept'

# The shorter command: in first (so that the longer one's mounts lie over
# its own), out first, leaving a process behind in the system.
shorter='echo in >build/short-in
i=0; until [ -e build/long-in ] || [ $i -ge 300 ]; do sleep 0.1; i=$((i + 1)); done
sleep 600 >/dev/null 2>&1 &
exit 0'

way="${TAMBERLO_IN_SYSTEM_TEST_WAY:-here}"
for _ in once; do
  rm -f "$build"/long-in "$build"/short-in "$build"/short-done
  bash "$src/scripts/debian/in-system.sh" "$system" "$build" \
    bash -c "$shorter" >"$work/short.out" 2>&1 </dev/null &
  short_pid=$!
  wait_file "$build/short-in" 30 || fail "[$way] the shorter command never started: $(cat "$work/short.out")"
  bash "$src/scripts/debian/in-system.sh" "$system" "$build" \
    bash -c "$longer" "$marker" >"$work/long.out" 2>&1 </dev/null &
  long_pid=$!
  rc=0
  wait "$short_pid" || rc=$?
  [ "$rc" -eq 0 ] || fail "[$way] the shorter command failed (status $rc): $(cat "$work/short.out")"
  touch "$build/short-done"
  rc=0
  wait "$long_pid" || rc=$?
  [ "$rc" -eq 0 ] || fail "[$way] the longer command, after the shorter one ended: status $rc: $(cat "$work/long.out")"
  [ -z "${TAMBERLO_TEST_VERBOSE:-}" ] || { echo "[$way] longer:"; cat "$work/long.out"; }
  # What the shorter one left ran in its own PID namespace (gone with it) or
  # was ended when it ended.
  nothing_left "[$way] after both calls"
done
# A call stopped while its command runs (SIGTERM to its process group, as the
# test command ends its background jobs when it is interrupted; a script's
# background job ignores SIGINT): nothing of it stays, neither a process,
# nor a mount, nor its folder.
for _ in once; do
  rm -f "$build/interrupted-in"
  remove_ours "$system/calls"
  setsid bash "$src/scripts/debian/in-system.sh" "$system" "$build" \
    bash -c 'echo in >build/interrupted-in; exec sleep 600' >"$work/interrupted.out" 2>&1 </dev/null &
  pid=$!
  wait_file "$build/interrupted-in" 30 || fail "[$way] the interrupted command never started: $(cat "$work/interrupted.out")"
  kill -TERM -- "-$pid" 2>/dev/null
  end=$((SECONDS + 30))
  while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    fail "[$way] in-system.sh still runs 30 s after SIGTERM"
    kill -KILL -- "-$pid" 2>/dev/null
  fi
  wait "$pid" 2>/dev/null
  nothing_left "[$way] after SIGTERM"
done
# SIGTERM to the script alone: it and its command end within a few seconds
# (the signal is not held back until the command ends), and nothing of the
# call stays.
for _ in once; do
  rm -f "$build/alone-in"
  setsid bash "$src/scripts/debian/in-system.sh" "$system" "$build" \
    bash -c 'echo in >build/alone-in; exec sleep 6173' >"$work/alone.out" 2>&1 </dev/null &
  pid=$!
  wait_file "$build/alone-in" 30 || fail "[$way] the command to be stopped never started: $(cat "$work/alone.out")"
  kill -TERM "$pid"
  end=$((SECONDS + 10))
  while { kill -0 "$pid" 2>/dev/null || [ -n "$(in_the_system)" ]; } && [ $SECONDS -lt $end ]; do sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null || [ -n "$(in_the_system)" ]; then
    kill -0 "$pid" 2>/dev/null && fail "[$way] in-system.sh still runs 10 s after SIGTERM to it alone"
    [ -z "$(in_the_system)" ] || fail "[$way] its command still runs 10 s after SIGTERM to in-system.sh alone: $(in_the_system)"
    kill -KILL -- "-$pid" 2>/dev/null
    end=$((SECONDS + 10))
    while [ -n "$(in_the_system)" ] && [ $SECONDS -lt $end ]; do sleep 0.1; done
  fi
  rc=0
  wait "$pid" 2>/dev/null || rc=$?
  [ "$rc" -eq 143 ] || fail "[$way] in-system.sh stopped by SIGTERM: status $rc, not 143: $(cat "$work/alone.out")"
  nothing_left "[$way] after SIGTERM to the script alone"
done
rm -f "/tmp/$marker"

# The same in a chroot of this machine's programs, the trees bound into it
# at their own paths.
bind_tree() { mkdir -p "$chroot$1" && mount --bind "$1" "$chroot$1"; }
if [ -z "${TAMBERLO_IN_SYSTEM_TEST_WAY:-}" ]; then
  chroot="$work/chroot"
  if private_mount "$work" "$work" && make_test_chroot "$chroot" &&
    bind_tree "$src" && { [ "$own" = "$src" ] || bind_tree "$own"; }; then
    rc=0
    chroot "$chroot" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
      TAMBERLO_IN_SYSTEM_TEST_WAY=chroot TAMBERLO_IN_SYSTEM_TEST_NS=1 ${TAMBERLO_REQUIRE_ALL:+TAMBERLO_REQUIRE_ALL=1} \
      bash "$own/tests/scripts/in_system_test.sh" "$src" >"$work/chroot.out" 2>&1 || rc=$?
    sed 's/^/[chroot] /' "$work/chroot.out"
    [ "$rc" -eq 0 ] || fail "[chroot] the calls in a chroot: status $rc"
  else
    fail "[chroot] no chroot could be made here"
  fi
fi

[ "$failures" -eq 0 ] && echo "ok: in-system calls side by side ($way)"
exit $((failures > 0))
