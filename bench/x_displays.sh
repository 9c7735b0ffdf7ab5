#!/usr/bin/env bash
# How often a client of a virtual X server reaches its own server when
# several root filesystems start servers at once in one network namespace
# (their abstract sockets @/tmp/.X11-unix/XN shared, their /tmp not):
#   bench/x_displays.sh WAY ROOTS JOBS TRIES      (as root)
# WAY is xvfb-run (xvfb-run -a) or helper (tests/support/x_server.sh).
# ROOTS mount namespaces, each with a /tmp of its own, run JOBS workers at
# once, each TRIES times a server with a client that connects twice, a
# second apart. Prints, for each root, how many tries reached their own
# server (ok), met "Authorization required" (auth) or failed otherwise.
# Runs in a network namespace of its own, with a /var/lib/xkb of its own
# (Xvfb writes its keyboard map there by display number, whatever its
# network namespace): no server of the host is met or disturbed.
set -u
root_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[ $# -eq 4 ] || { echo "usage: bench/x_displays.sh xvfb-run|helper ROOTS JOBS TRIES" >&2; exit 2; }
if [ -z "${X_DISPLAYS_NS:-}" ]; then
  exec env X_DISPLAYS_NS=1 unshare --net --mount --propagation private bash "${BASH_SOURCE[0]}" "$@"
fi
way=$1 roots=$2 jobs=$3 tries=$4
res="$(mktemp -d)"
mount -t tmpfs tmpfs /var/lib/xkb
worker() {
  local w=$((640 + $1 * 16)) t r
  local client='xdpyinfo 2>&1 | grep -E "dimensions|Authorization|unable"; sleep 1; xdpyinfo 2>&1 | grep -E "dimensions|Authorization|unable"'
  for t in $(seq 1 "$tries"); do
    if [ "$way" = helper ]; then
      r="$(timeout 60 bash "$root_dir/tests/support/x_server.sh" --screen "${w}x480x24" -- bash -c "$client" 2>&1)"
    else
      r="$(timeout 60 xvfb-run -a -s "-screen 0 ${w}x480x24" bash -c "$client" 2>&1)"
    fi
    if [ "$(grep -c "dimensions: *${w}x480 " <<<"$r")" = 2 ]; then echo ok
    elif grep -q "Authorization required" <<<"$r"; then echo auth
    else echo other; fi
  done
}
one_root() { mount -t tmpfs tmpfs /tmp; for j in $(seq 1 "$jobs"); do worker "$1" & done; wait; }
export -f worker one_root
export way tries jobs root_dir
for i in $(seq 1 "$roots"); do unshare --mount --propagation private bash -c "one_root $i" >"$res/$i" & done
wait
for i in $(seq 1 "$roots"); do echo "$way root $i: $(sort "$res/$i" | uniq -c | tr '\n' ' ')"; done
rm -rf "$res"
