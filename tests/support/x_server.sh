#!/usr/bin/env bash
# Runs a command on a virtual X server of its own; every X server of the
# tests and scripts comes from here:
#
#   tests/support/x_server.sh [--screen WxHxD] [--fbdir DIR] -- COMMAND...
#
# Xvfb chooses the display itself (-displayfd): the first number whose
# abstract socket (@/tmp/.X11-unix/XN, one for every root filesystem of this
# network namespace) and unix socket it can bind. A number chosen by the lock
# files of our own /tmp (xvfb-run -a) can be another root's server, and a
# client of ours reaches that one. Only our clients are let in: a random
# cookie in an Xauthority file of our own (-auth), as xvfb-run does.
# COMMAND runs with DISPLAY and XAUTHORITY set; --screen sets the screen
# (default 1280x1024x24, xvfb-run's); with --fbdir Xvfb keeps its screen in
# a file in DIR, named by TAMBERLO_XVFB_FBDIR (read by keep_evidence.sh;
# without --fbdir that variable is unset: an outer server's is not ours).
# The status is COMMAND's (125 when Xvfb gave no display, its log named).
# Xvfb is ended, and waited for with a bound, when COMMAND ends; on SIGTERM,
# SIGINT or SIGHUP COMMAND's process group gets the signal at once, then
# Xvfb is ended and the status is 128 + the signal's number; should this
# script be killed, Xvfb gets SIGTERM (setpriv --pdeathsig). Nothing here
# relies on Xvfb's SIGUSR1 to its parent, which it never sends to a PID
# namespace's first process: this script may be one.
set -uo pipefail

usage() { echo "usage: x_server.sh [--screen WxHxD] [--fbdir DIR] -- COMMAND..." >&2; exit 2; }
screen=1280x1024x24
fbdir=""
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  case "$1" in
    --screen) [ $# -ge 2 ] || usage; screen="$2"; shift 2 ;;
    --fbdir) [ $# -ge 2 ] || usage; fbdir="$2"; shift 2 ;;
    *) echo "x_server: unknown option $1" >&2; usage ;;
  esac
done
[ "${1:-}" = -- ] && [ $# -ge 2 ] || usage
shift
[[ "$screen" =~ ^[0-9]+x[0-9]+x[0-9]+$ ]] || { echo "x_server: --screen $screen is no WxHxD" >&2; exit 2; }
[ -z "$fbdir" ] || [ -d "$fbdir" ] || { echo "x_server: --fbdir $fbdir is no folder" >&2; exit 2; }
factor="${TAMBERLO_TIME_FACTOR:-1}"
[[ "$factor" =~ ^[1-9][0-9]*$ ]] || factor=1
for tool in Xvfb xauth setpriv; do
  command -v "$tool" >/dev/null || { echo "x_server: $tool missing (scripts/setup.sh installs it)" >&2; exit 127; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/x_server.XXXXXX")" || exit 125
log="$work/xvfb.log"
xvfb=""
command_pid=""
command_started=0

# alive PID: a job of ours that has not ended (bash's own table: it reaps an
# ended child at once, and its number may then be another process's).
alive() {
  local p
  for p in $(jobs -rp) $(jobs -sp); do [ "$p" != "$1" ] || return 0; done
  return 1
}
# wait_end PID SECONDS: status 0 once PID has ended, 1 when it still runs
# after SECONDS.
wait_end() {
  local end=$((SECONDS + $2))
  while alive "$1"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.05
  done
}
# keep_log WHY: says WHY with the end of Xvfb's log, which is kept (the rest
# of the work folder removed).
# group_alive PGID: a process of the group runs still (an orphan's zombie,
# which the system's first process may take seconds to reap, does not count).
group_alive() {
  ps -e -o pgid=,stat= | awk -v g="$1" '$1 == g && $2 !~ /^Z/ { found = 1 } END { exit !found }'
}
keep_log() {
  echo "x_server: $1; Xvfb's log: $log" >&2
  tail -n 15 "$log" 2>/dev/null | sed 's/^/  /' >&2
  find "$work" -mindepth 1 ! -path "$log" -delete 2>/dev/null
  work=""
}
end_xvfb() {
  [ -n "$xvfb" ] || return 0
  alive "$xvfb" && kill -TERM "$xvfb" 2>/dev/null
  if ! wait_end "$xvfb" $((10 * factor)); then
    echo "x_server: Xvfb did not end within $((10 * factor)) s of SIGTERM; killed" >&2
    kill -KILL "$xvfb" 2>/dev/null
  fi
  wait "$xvfb" 2>/dev/null
  xvfb=""
}
finish() {
  end_xvfb
  [ -z "$work" ] || rm -rf "$work"
}
# on_signal SIGNAL STATUS: COMMAND's group gets SIGNAL and up to 10 s to end
# (SIGKILL then), Xvfb is ended.
on_signal() {
  trap '' TERM INT HUP
  # (A signal right after the start, before command_pid is set: $! is it.)
  [ "$command_started" = 0 ] || [ -n "$command_pid" ] || command_pid=$!
  if [ -n "$command_pid" ] && [ "$command_pid" != "$xvfb" ]; then
    local grace=$((10 * factor))
    kill -"$1" -- "-$command_pid" 2>/dev/null
    if wait_end "$command_pid" "$grace"; then
      wait "$command_pid" 2>/dev/null
      local end=$((SECONDS + grace))
      while group_alive "$command_pid" && [ $SECONDS -lt $end ]; do sleep 0.1; done
    fi
    if group_alive "$command_pid"; then
      echo "x_server: the command's processes did not end within $grace s of SIG$1; killed" >&2
      kill -KILL -- "-$command_pid" 2>/dev/null
    fi
    wait "$command_pid" 2>/dev/null
  fi
  finish
  exit "$2"
}
trap 'on_signal TERM 143' TERM
trap 'on_signal INT 130' INT
trap 'on_signal HUP 129' HUP
trap finish EXIT

# The cookie: the server takes every one of its -auth file, whatever display
# it names; the client's entry, for our number, follows once it is known.
cookie="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
[[ "$cookie" =~ ^[0-9a-f]{32}$ ]] || { echo "x_server: no random cookie from /dev/urandom" >&2; exit 125; }
auth="$work/Xauthority"
(umask 077 && : >"$auth")
xauth -q -f "$auth" source - <<<"add :0 . $cookie" || { echo "x_server: xauth could not write $auth" >&2; exit 125; }

fb=()
[ -z "$fbdir" ] || fb=(-fbdir "$fbdir")
# (In a process group of its own: a Ctrl-C at the terminal ends the command,
# and Xvfb after it.)
: >"$work/display"
set -m
setpriv --pdeathsig TERM -- Xvfb -displayfd 3 -screen 0 "$screen" "${fb[@]}" -nolisten tcp -auth "$auth" \
  3>"$work/display" </dev/null >"$log" 2>&1 &
xvfb=$!
set +m
bound=$((30 * factor))
end=$((SECONDS + bound))
display=""
until read -r display 2>/dev/null <"$work/display" && [[ "$display" =~ ^[0-9]+$ ]]; do
  display=""
  if ! alive "$xvfb"; then
    wait "$xvfb"
    status=$?
    xvfb=""
    keep_log "Xvfb ended (status $status) without giving a display"
    exit 125
  fi
  if [ $SECONDS -ge $end ]; then
    end_xvfb
    keep_log "Xvfb gave no display within $bound s"
    exit 125
  fi
  sleep 0.05
done
xauth -q -f "$auth" source - <<<"add :$display . $cookie" || { echo "x_server: xauth could not write $auth" >&2; exit 125; }

export DISPLAY=":$display" XAUTHORITY="$auth"
if [ -n "$fbdir" ]; then export TAMBERLO_XVFB_FBDIR="$fbdir"; else unset TAMBERLO_XVFB_FBDIR; fi
# The command runs in a process group of its own, waited for with `wait`,
# which returns as soon as a trapped signal comes (scripts/background.sh,
# foreground); -f: not before it ended (job control also reports a stop).
# Its status is also written by the group's shell, which outlives it (its
# signals trapped, the command's as they were): a command that ends before
# job control is off again can be gone from bash's table (wait: 127).
set -m
command_started=1
(trap : TERM INT HUP; "$@"; echo "$?" >"$work/status") &
command_pid=$!
set +m
rc=0
wait -f "$command_pid" || rc=$?
read -r status 2>/dev/null <"$work/status" && [[ "$status" =~ ^[0-9]+$ ]] && rc="$status"
command_pid=""
command_started=0
alive "$xvfb" || keep_log "Xvfb ended before the command did"
exit "$rc"
