#!/usr/bin/env bash
# The tests' one way of taking an X display (tests/support/x_server.sh), in
# a network, mount and PID namespace of the test's own, where another root
# filesystem (a /tmp of its own) runs X servers, each with its own cookie, on
# :0, :1 and :99 to :109 (the numbers that Xvfb -displayfd and xvfb-run -a
# try first), and our /tmp has no lock files:
#   - a client on :99 reaches that root's server (the fixture holds), and
#     xvfb-run -a, after ten numbers in use, runs its command on a display
#     it never started: its client reaches the other root's server;
#   - the helper's client reaches the server the helper started (its screen
#     size), a client without the cookie is refused, TAMBERLO_XVFB_FBDIR
#     names the --fbdir of our server or nothing; eight helpers at once each
#     reach their own;
#   - the command's status is passed on, and no Xvfb of ours is left when
#     the helper returns; SIGTERM or SIGINT end command and Xvfb at once
#     (one that ignores SIGTERM is killed after the grace), SIGKILL of the
#     helper ends its Xvfb; an Xvfb that gives no display fails, its log
#     named; the helper works as a PID namespace's first process, where
#     xvfb-run waits for ever.
#   x_server_test.sh <source folder>
set -uo pipefail
src="$(cd "${1:?source folder}" && pwd)"
factor="${TAMBERLO_TIME_FACTOR:-1}"
source "$src/scripts/debian/mounts.sh"
if [ -z "${TAMBERLO_X_SERVER_TEST_RUN:-}" ]; then
  # Every process of the test carries this (the other root's another).
  export TAMBERLO_X_SERVER_TEST_RUN="x-server-test.$$.$RANDOM"
  if [ "$(id -u)" -eq 0 ]; then
    namespaces=(unshare --net $(own_namespace_options))
  elif unshare --map-root-user --net --mount true 2>/dev/null; then
    namespaces=(unshare --map-root-user --net --mount)
  else
    echo "x_server_test: not checked: needs root or user namespaces"
    [ -z "${TAMBERLO_REQUIRE_ALL:-}" ] || exit 1
    exit 0
  fi
  exec "${namespaces[@]}" bash "${BASH_SOURCE[0]}" "$src"
fi
for tool in Xvfb xvfb-run xauth xdpyinfo setpriv; do
  command -v "$tool" >/dev/null || { echo "x_server_test: FAIL: $tool missing (scripts/setup.sh installs it)"; exit 1; }
done
# (The tree may lie below /tmp, which is covered here: the helper is read first.)
helper="$(cat "$src/tests/support/x_server.sh")" || { echo "x_server_test: FAIL: no helper"; exit 1; }
x_server() { bash -c "$helper" x_server.sh "$@"; }
unset TMPDIR XAUTHORITY DISPLAY
# own_tmpfs DIR: an empty file system of our own at DIR; not where it would
# show outside (a chroot on a shared /: its propagation, as private_mount
# reads it).
own_tmpfs() {
  mount -t tmpfs -o mode=1777 x-server-test "$1" || { echo "x_server_test: FAIL: nothing can be mounted at $1"; exit 1; }
  local propagation
  propagation="$(mount_propagation "$1")" || { umount "$1"; echo "x_server_test: FAIL: the mount table"; exit 1; }
  if [[ "$propagation" == *shared* ]]; then
    umount "$1"
    echo "x_server_test: not checked: a mount at $1 would show outside (a chroot on a shared /)"
    [ -z "${TAMBERLO_REQUIRE_ALL:-}" ] || exit 1
    exit 0
  fi
}
own_tmpfs /tmp
# Every X server of a root filesystem run by root writes its keyboard map to
# /var/lib/xkb/server-N.xkm, whatever its network namespace: ours, on the
# numbers of this machine's servers, would meet theirs there.
[ ! -d /var/lib/xkb ] || own_tmpfs /var/lib/xkb
work="$(mktemp -d)"
foreign_root=""
# (unshare --fork ignores SIGTERM; its namespace ends with it.)
trap '[ -z "$foreign_root" ] || kill -KILL "$foreign_root" 2>/dev/null' EXIT

failed=0
fail() { echo "x_server_test: FAIL: $*"; failed=1; }
ok() { echo "x_server_test: ok   $*"; }
# listening N: the abstract socket of display :N is bound in this network
# namespace.
listening() { grep -q " @/tmp/.X11-unix/X$1\$" /proc/net/unix; }
# wait_for WHAT SECONDS COMMAND...: until COMMAND succeeds; fails after SECONDS.
wait_for() {
  local what="$1" bound=$(($2 * factor)) end
  end=$((SECONDS + bound))
  shift 2
  until "$@"; do
    [ $SECONDS -lt $end ] || { fail "$what: not within $bound s"; return 1; }
    sleep 0.05
  done
}
# ours NAME: the processes of that name that carry this test's mark.
ours() {
  local d comm
  for d in /proc/[0-9]*; do
    read -r comm 2>/dev/null <"$d/comm" && [ "$comm" = "$1" ] || continue
    grep -qzx "TAMBERLO_X_SERVER_TEST_RUN=$TAMBERLO_X_SERVER_TEST_RUN" "$d/environ" 2>/dev/null && echo "${d#/proc/}"
  done
}
ours_left() { ours Xvfb; }
no_xvfb_left() {  # WHAT
  local left
  left="$(ours_left)"
  if [ -n "$left" ]; then
    fail "$1: Xvfb left: $(ps -o pid=,args= -p "$(tr '\n' , <<<"$left" | sed 's/,$//')")"
    kill -KILL $left 2>/dev/null
  else
    ok "$1: no Xvfb of ours left"
  fi
}

# --- The other root: a /tmp of its own, a server with a cookie on each number ---
foreign=(0 1 $(seq 99 109))
# (It ends with this script, also when that is killed.)
TAMBERLO_X_SERVER_TEST_RUN="$TAMBERLO_X_SERVER_TEST_RUN.other" setpriv --pdeathsig KILL -- \
  unshare $(own_namespace_options) --pid --fork --kill-child bash -c '
  mount -t tmpfs tmpfs /tmp || exit 1
  : >/tmp/auth
  for n in "$@"; do
    printf "add :%s . %s\n" "$n" "$(od -An -N16 -tx1 /dev/urandom | tr -d " \n")" | xauth -q -f /tmp/auth source -
    Xvfb ":$n" -screen 0 320x200x24 -nolisten tcp -auth /tmp/auth &
  done
  wait' foreign "${foreign[@]}" </dev/null >"$work/other-root.log" 2>&1 &
foreign_root=$!
all_listening() { local n; for n in "${foreign[@]}"; do listening "$n" || return 1; done; }
if ! wait_for "the other root's servers" 30 all_listening; then
  for n in "${foreign[@]}"; do listening "$n" || echo "  none on :$n"; done
  sed 's/^/  /' "$work/other-root.log"
  exit 1
fi
ok "the other root's servers listen on :${foreign[*]}"

# --- The old way ----------------------------------------------------------------------
out="$(DISPLAY=:99 xdpyinfo 2>&1)"
if grep -q "Authorization required" <<<"$out"; then
  ok "a client on :99, free by the lock files of our /tmp, reaches the other root's server"
else
  fail "the fixture: a client on :99 saw: $(head -n 2 <<<"$out")"
fi
out="$(timeout $((60 * factor)) xvfb-run -a -s "-screen 0 1000x700x24" \
  sh -c 'echo "on $DISPLAY"; xdpyinfo 2>&1 | grep -E "dimensions|Authorization|unable"' 2>&1)"
if grep -q "dimensions: *1000x700 " <<<"$out"; then
  fail "xvfb-run -a: its client reached its own server ($(tr '\n' ' ' <<<"$out")): the fault this test shows is gone"
else
  ok "xvfb-run -a: its client does not reach its own server: $(tr '\n' ' ' <<<"$out")"
fi
no_xvfb_left "xvfb-run -a"

# --- The helper's client reaches its own server -----------------------------------------
mkdir "$work/fb"
out="$(TAMBERLO_XVFB_FBDIR=/elsewhere x_server --screen 1000x700x24 -- sh -c '
  echo "display $DISPLAY"; echo "fbdir ${TAMBERLO_XVFB_FBDIR:-none}"
  xdpyinfo | grep dimensions
  XAUTHORITY=/dev/null xdpyinfo 2>&1 | head -n 1' 2>&1)"
rc=$?
display="$(sed -n 's/^display :\([0-9]*\)$/\1/p' <<<"$out")"
if [ $rc -eq 0 ] && grep -q "dimensions: *1000x700 " <<<"$out" && [ -n "$display" ] &&
   [[ " ${foreign[*]} " != *" $display "* ]]; then
  ok "the helper's client reaches its own server (:$display, 1000x700)"
else
  fail "the helper's client (status $rc): $(tr '\n' ' ' <<<"$out")"
fi
grep -q "^Authorization required" <<<"$out" && ok "a client without the cookie is refused" ||
  fail "a client without the cookie: $(tail -n 1 <<<"$out")"
grep -q "^fbdir none$" <<<"$out" && ok "without --fbdir, no TAMBERLO_XVFB_FBDIR (not an outer server's)" ||
  fail "without --fbdir: $(grep '^fbdir' <<<"$out")"
out="$(x_server --screen 640x480x24 --fbdir "$work/fb" -- sh -c 'echo "fbdir $TAMBERLO_XVFB_FBDIR"; ls "$TAMBERLO_XVFB_FBDIR"' 2>&1)"
grep -q "^fbdir $work/fb$" <<<"$out" && grep -q "^Xvfb_screen0$" <<<"$out" &&
  ok "--fbdir: TAMBERLO_XVFB_FBDIR names it, Xvfb's screen is in it" || fail "--fbdir: $(tr '\n' ' ' <<<"$out")"
many=()
for i in 1 2 3 4 5 6 7 8; do
  timeout $((60 * factor)) bash -c "$helper" x_server.sh --screen "$((600 + i))x400x24" -- \
    sh -c 'xdpyinfo 2>&1 | grep -E "dimensions|Authorization|unable"' >"$work/many.$i" 2>&1 &
  many+=($!)
done
wait "${many[@]}"
bad=""
for i in 1 2 3 4 5 6 7 8; do
  grep -q "dimensions: *$((600 + i))x400 " "$work/many.$i" || bad="$bad [$i: $(tr '\n' ' ' <"$work/many.$i")]"
done
[ -z "$bad" ] && ok "eight helpers at once: each client reaches its own server" || fail "eight helpers at once:$bad"
no_xvfb_left "the helper"

# --- The command's status ------------------------------------------------------------------
while read -r want command; do
  x_server -- sh -c "$command" >/dev/null 2>&1
  rc=$?
  [ $rc -eq "$want" ] && ok "status $rc of: $command" || fail "status $rc, not $want, of: $command"
done <<'EOF'
0 xdpyinfo >/dev/null
3 exit 3
143 kill -TERM $$
EOF
no_xvfb_left "after the commands' ends"
# An Xvfb that takes 2 s to end after SIGTERM is waited for.
mkdir "$work/slow"
printf '#!/bin/bash\ntrap '"'"'sleep 2; kill "$x"; wait "$x"; exit 0'"'"' TERM\n%s "$@" &\nx=$!\nwait "$x"\n' \
  "$(command -v Xvfb)" >"$work/slow/Xvfb"
chmod +x "$work/slow/Xvfb"
began=$SECONDS
out="$(PATH="$work/slow:$PATH" x_server -- xdpyinfo 2>&1)"
rc=$?
[ $rc -eq 0 ] && [ $((SECONDS - began)) -ge 2 ] && ok "an Xvfb slow to end: waited for ($((SECONDS - began)) s)" ||
  fail "an Xvfb slow to end: status $rc after $((SECONDS - began)) s: $(head -n 3 <<<"$out")"
no_xvfb_left "an Xvfb slow to end"
left="$(find /tmp -mindepth 1 ! -path "$work" ! -path "$work/*" ! -path /tmp/.X11-unix)"
[ -z "$left" ] && ok "nothing of ours left in /tmp" || fail "left in /tmp: $left"

# --- Signals ----------------------------------------------------------------------------------
# running PID: a job of this shell that has not ended.
running() { local p; for p in $(jobs -rp); do [ "$p" != "$1" ] || return 0; done; return 1; }
# start_helper ARGUMENT...: the helper in the background, as a command of a
# terminal's shell is (in a process group of its own: a background job of a
# script ignores SIGINT, and such a signal cannot be trapped); its pid in
# helper_pid.
start_helper() {
  set -m
  bash -c "$helper" x_server.sh "$@" &
  helper_pid=$!
  set +m
}
# signal_case SIGNAL STATUS BOUND COMMAND: the helper, sent SIGNAL once COMMAND
# runs (it writes its pids to $work/pid), ends with STATUS within BOUND s,
# COMMAND's processes and Xvfb with it.
signal_case() {
  local signal="$1" want="$2" bound="$3" command="$4" began rc pids
  rm -f "$work/pid"
  start_helper -- bash -c "$command" >"$work/signal.out" 2>&1
  wait_for "SIG$signal: the command's start" 30 test -s "$work/pid" || { kill -KILL "$helper_pid"; return; }
  pids="$(cat "$work/pid")"
  began=$SECONDS
  kill -"$signal" "$helper_pid"
  if wait_for "SIG$signal ($command): the helper's end" "$bound" eval '! running "$helper_pid"'; then
    wait "$helper_pid"
    rc=$?
    [ $rc -eq "$want" ] && ok "SIG$signal ($command): status $rc after $((SECONDS - began)) s" ||
      fail "SIG$signal ($command): status $rc, not $want: $(tr '\n' ' ' <"$work/signal.out")"
  else
    kill -KILL "$helper_pid"
    wait "$helper_pid"
  fi
  local p left=""
  # (An orphan's zombie, not yet reaped by the system's first process, is no
  # process left.)
  for p in $pids; do
    [ "$(ps -o stat= -p "$p" 2>/dev/null | cut -c1)" = "" ] || [ "$(ps -o stat= -p "$p" | cut -c1)" = Z ] || left="$left $p"
  done
  [ -z "$left" ] && ok "SIG$signal: the command's processes ended" || { fail "SIG$signal: left:$left"; kill -KILL $left; }
  no_xvfb_left "SIG$signal"
}
signal_case TERM 143 5 'sleep 300 & echo $$ $! >"'"$work"'/pid"; wait'
signal_case INT 130 5 'echo $$ >"'"$work"'/pid"; exec sleep 300'
signal_case TERM 143 20 'trap "" TERM; echo $$ >"'"$work"'/pid"; while :; do sleep 0.1; done'
grep -q "did not end within 10 s of SIGTERM; killed" "$work/signal.out" &&
  ok "one that ignores SIGTERM: said so" || fail "one that ignores SIGTERM: $(cat "$work/signal.out")"

rm -f "$work/pid"
start_helper -- sh -c 'echo $$ >"$0"; exec sleep 300' "$work/pid" >/dev/null 2>&1
if wait_for "SIGKILL: the command's start" 30 test -s "$work/pid"; then
  kill -KILL "$helper_pid"
  wait "$helper_pid" 2>/dev/null
  wait_for "SIGKILL of the helper: its Xvfb's end" 10 eval '[ -z "$(ours_left)" ]' &&
    ok "SIGKILL of the helper: its Xvfb ended"
  kill -KILL "$(cat "$work/pid")" 2>/dev/null
fi
no_xvfb_left "SIGKILL"

# --- An Xvfb that gives no display ------------------------------------------------------------
mkdir "$work/bin"
printf '#!/bin/sh\necho "stand-in Xvfb: no screens" >&2\nexit 1\n' >"$work/bin/Xvfb"
printf '#!/bin/sh\necho "stand-in Xvfb: silent" >&2\nexec sleep 300\n' >"$work/bin/Xvfb-silent"
chmod +x "$work/bin/Xvfb" "$work/bin/Xvfb-silent"
for how in "ends at once" "says nothing"; do
  [ "$how" = "ends at once" ] || mv "$work/bin/Xvfb-silent" "$work/bin/Xvfb"
  began=$SECONDS
  out="$(PATH="$work/bin:$PATH" x_server -- touch "$work/ran" 2>&1)"
  rc=$?
  log="$(sed -n "s/.*Xvfb's log: \(.*\)$/\1/p" <<<"$out")"
  if [ $rc -eq 125 ] && [ ! -e "$work/ran" ] && [ -n "$log" ] && grep -q "stand-in Xvfb" "$log" 2>/dev/null; then
    ok "an Xvfb that $how: status 125 after $((SECONDS - began)) s, its log named: $(head -n 1 <<<"$out")"
  else
    fail "an Xvfb that $how: status $rc: $out"
  fi
  [ -z "$log" ] || rm -rf "$(dirname "$log")"
  [ -z "$(ours sleep)" ] && ok "an Xvfb that $how: nothing left" || fail "an Xvfb that $how: left: $(ours sleep)"
done

# --- As a PID namespace's first process ---------------------------------------------------------
# (timeout -k: unshare --fork ignores SIGTERM.)
out="$(timeout -k 5 $((60 * factor)) unshare --pid --fork --kill-child bash -c "$helper" x_server.sh --screen 700x500x24 -- \
  sh -c 'xdpyinfo | grep dimensions' 2>&1)"
rc=$?
[ $rc -eq 0 ] && grep -q "dimensions: *700x500 " <<<"$out" &&
  ok "as a PID namespace's first process" || fail "as a PID namespace's first process: status $rc: $out"
# (bash's word on the kill goes to /dev/null too.)
{ timeout -k 2 $((5 * factor)) unshare --pid --fork --kill-child xvfb-run -n 50 true; } >/dev/null 2>&1
rc=$?
[ $rc -eq 124 ] || [ $rc -eq 137 ] && ok "xvfb-run as a PID namespace's first process: no end within $((5 * factor)) s" ||
  fail "xvfb-run as a PID namespace's first process ended (status $rc): the trap this test shows is gone"
# (That namespace's processes end with it, killed.)
wait_for "the end of xvfb-run's PID namespace" 10 eval '[ -z "$(ours_left)" ]'
no_xvfb_left "PID namespaces"

exit $failed
