#!/usr/bin/env bash
# kill_in_root (scripts/debian/system.sh) ends the processes whose root is
# the given folder, and only those: a process of another mount namespace
# whose root is another folder mounted at the same path (another fresh
# Debian's build of the same system, beside this one) is not ended.
#   kill_in_root_test.sh <source folder>
set -uo pipefail
src="$(cd "${1:?source folder}" && pwd)"
if [ "$(id -u)" -ne 0 ]; then
  # As a normal user: as root of a user namespace of its own.
  exec unshare --map-root-user --mount --propagation private bash "${BASH_SOURCE[0]}" "$src"
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/tamberlo-kill-in-root-test.XXXXXX")"
pids=()
theirs=""
trap 'for p in "${pids[@]}" $theirs; do kill -KILL "$p" 2>/dev/null; done; rm -rf "$work"' EXIT

# Two small roots holding sleep and its libraries.
make_root() {
  local root="$1" f
  mkdir -p "$root/bin"
  cp "$(command -v sleep)" "$root/bin/sleep"
  for f in $(ldd "$(command -v sleep)" | grep -o '/[^ ]*'); do
    mkdir -p "$root$(dirname "$f")"
    cp -L "$f" "$root$f"
  done
}
ours="$work/system/rootfs" other="$work/other"
make_root "$ours"
make_root "$other"

# Ours: a process in our root.
chroot "$ours" /bin/sleep 600 </dev/null >/dev/null 2>&1 &
pids+=($!)
in_ours=$!
disown
# Theirs: in a mount namespace of its own, the other folder bound at our
# root's path, and a process rooted there.
# (Where no mount namespace of our own can be made, as in a chroot whose
# root is no mount point, that half is not checked, and said so.)
unshare --mount --propagation private --fork --kill-child bash -c \
  'mount --bind "$1" "$2" && exec chroot "$2" /bin/sleep 600' _ "$other" "$ours" \
  </dev/null >/dev/null 2>"$work/unshare.err" &
unshared=$!
pids+=($unshared)
disown
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# Theirs is the unshare's child, once it runs sleep in its root (looked for
# there alone: a scan of every process costs a fork each, seconds under load).
for ((i = 0; i < 100; i++)); do
  kill -0 "$unshared" 2>/dev/null || break
  for p in $(cat "/proc/$unshared/task/$unshared/children" 2>/dev/null); do
    [ "$(readlink "/proc/$p/root" 2>/dev/null)" = "$ours" ] && [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = "$ours/bin/sleep" ] && theirs="$p"
  done
  [ -n "$theirs" ] && break
  sleep 0.1
done
if [ -z "$theirs" ]; then
  if kill -0 "$unshared" 2>/dev/null; then
    fail "the other namespace's process never showed a root of the same path"
  else
    echo "not checked: a process of another mount namespace at the same path (none can be made here: $(head -c 300 "$work/unshare.err"))"
  fi
fi

source "$src/scripts/debian/system.sh"
kill_in_root "$ours"
for ((i = 0; i < 50; i++)); do kill -0 "$in_ours" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$in_ours" 2>/dev/null && [ "$(ps -o stat= -p "$in_ours" | cut -c1)" != Z ]; then
  fail "the process in our root still runs"
fi
if [ -n "$theirs" ] && ! kill -0 "$theirs" 2>/dev/null; then
  fail "the process of the other namespace, whose root reads as the same path, was ended"
fi
[ "$failures" -eq 0 ] && echo "kill_in_root_test: passed"
exit "$failures"
