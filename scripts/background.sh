# The test command's steps and background jobs, and the end of its run:
# every process of the run ended, the steps' and background jobs' groups
# first. Sourced by scripts/test.sh (whose steps run as background jobs,
# scripts/steps.sh); it uses that script's TAMBERLO_RUN_ID
# (exported, so that every process of the run carries it), factor
# (TAMBERLO_TIME_FACTOR) and sudo_keeper (the process that keeps sudo's
# answer fresh, or "").
# TAMBERLO_END_GRACE: the seconds the run's processes get after SIGTERM to
# clean up before SIGKILL (default 30).
source "$(dirname "${BASH_SOURCE[0]}")/processes.sh"
declare -A job_pid=()
# background NAME LOG COMMAND...: runs COMMAND in a process group of its own,
# reading /dev/null, its output to LOG (never the terminal).
background() {
  local name="$1" log="$2"
  shift 2
  set -m
  "$@" </dev/null >"$log" 2>&1 &
  job_pid[$name]=$!
  set +m
}
# foreground COMMAND...: runs a step of the run, reading /dev/null, and
# waits for it; its status is the step's. Bash runs a trap only once the
# command in the foreground has ended (a build, ctest: many minutes), but
# `wait` returns as soon as a trapped signal comes: so the step runs as a
# child in a process group of its own, which the end of the run ends with
# the background jobs' groups (SIGINT and SIGTERM to this script alone end
# the run at once; see end_run_on_exit).
foreground() {
  local rc=0
  set -m
  "$@" </dev/null &
  job_pid[foreground]=$!
  set +m
  wait "${job_pid[foreground]}" || rc=$?
  unset 'job_pid[foreground]'
  return "$rc"
}
# kill_run_id SIGNAL RUN_ID SKIP...: sends SIGNAL to every process whose
# environment holds TAMBERLO_RUN_ID=RUN_ID, but the SKIP ones; its status is
# 0 when it found any (scripts/processes.sh reads them).
kill_run_id() {
  local signal="$1" id="$2" pid found=1
  shift 2
  while IFS= read -r pid; do
    [[ " $* " != *" $pid "* ]] || continue
    kill -"$signal" "$pid" 2>/dev/null && found=0
  done < <(processes_with_env "TAMBERLO_RUN_ID=$id")
  return "$found"
}
# jobs_alive: status 0 while a process of a background job's group is there
# and not yet a zombie (a job's leader stays one until it is waited for).
jobs_alive() {
  [ "${#job_pid[@]}" -gt 0 ] || return 1
  ps -e -o pgid=,stat= | awk -v groups=" ${job_pid[*]} " \
    '$2 !~ /^Z/ && index(groups, " " $1 " ") { found = 1 } END { exit !found }'
}
# signal_run SIGNAL: sends SIGNAL to every process of the run other than
# this script that carries TAMBERLO_RUN_ID, root's too where the Debian
# systems are made through sudo (sudo_keeper keeps its answer fresh; sudo
# itself is kept out of what it looks for); status 0 when it found any.
signal_run() {
  local found=1
  kill_run_id "$1" "$TAMBERLO_RUN_ID" $$ "$BASHPID" && found=0
  if [ -n "$sudo_keeper" ] &&
    env -u TAMBERLO_RUN_ID sudo -n bash -c "$(declare -f kill_run_id); kill_run_id $1 $TAMBERLO_RUN_ID $$ $BASHPID" </dev/null 2>/dev/null; then
    found=0
  fi
  return "$found"
}
# run_alive: status 0 while any process of the run other than this script is
# there.
run_alive() { jobs_alive || signal_run 0; }
# Ends the processes of this run other than this script: the process groups
# of the step in the foreground and of the background jobs, then whatever
# carries TAMBERLO_RUN_ID. SIGTERM first, and the run's processes get up to
# TAMBERLO_END_GRACE seconds to clean up after themselves (a Debian system
# being made removes its folder); SIGKILL for what is still there then.
end_run_processes() {
  local signal pid end grace="${TAMBERLO_END_GRACE:-30}"
  for signal in TERM KILL; do
    for pid in "${job_pid[@]}"; do kill -"$signal" -- "-$pid" 2>/dev/null || true; done
    signal_run "$signal" || true
    [ "$signal" = TERM ] || break
    end=$((SECONDS + grace))
    while run_alive && [ $SECONDS -lt $end ]; do sleep 0.5; done
    run_alive || break
    echo "test: some of the run's processes did not end within $grace s of SIGTERM; they are killed" >&2
  done
}
# end_run_on_exit: when this script exits, and on SIGINT, SIGTERM or SIGHUP
# (each said, but for a closed terminal), every process of the run is ended
# (end_run_processes) and sudo_keeper with them; the status is the script's,
# 130, 143 or 129 after a signal.
end_run_on_exit() {
  trap end_of_run EXIT
  trap 'echo "test: interrupted (SIGINT); ending every process of the run" >&2; exit 130' INT
  trap 'echo "test: stopped (SIGTERM); ending every process of the run" >&2; exit 143' TERM
  trap 'exit 129' HUP
}
end_of_run() {
  local status=$?
  set +e
  trap - EXIT INT TERM HUP
  end_run_processes
  [ -z "$sudo_keeper" ] || kill "$sudo_keeper" 2>/dev/null
  exit "$status"
}
# end_job NAME: ends the background job NAME (its process group: SIGTERM,
# SIGKILL for what is left 3 s later), waits for its leader and forgets it.
end_job() {
  local pid="${job_pid[$1]}"
  kill -TERM -- "-$pid" 2>/dev/null || true
  sleep 3
  kill -KILL -- "-$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  unset "job_pid[$1]"
}
# wait_background NAME BOUND: its status; past BOUND seconds (from now) it
# is ended and the status is 124, with the reason.
wait_background() {
  local name="$1" bound=$(($2 * factor)) pid="${job_pid[$1]}" end rc=0
  end=$((SECONDS + bound))
  while kill -0 "$pid" 2>/dev/null && [ "$(ps -o stat= -p "$pid" 2>/dev/null | cut -c1)" != Z ]; do
    if [ $SECONDS -ge "$end" ]; then
      echo "test: $name did not end within $bound s; it is stopped" >&2
      end_job "$name"
      return 124
    fi
    sleep 2
  done
  wait "$pid" || rc=$?
  unset "job_pid[$name]"
  return "$rc"
}
