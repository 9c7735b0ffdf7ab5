# The test command's runner: its steps side by side, as far as what each
# needs and the machine allow. Sourced by scripts/test.sh after
# scripts/background.sh: each step runs as a background job of its own (a
# process group of its own, reading /dev/null, its output in
# build/logs/NAME.log), so that the end of the run (end_run_on_exit) ends it
# with the others.
#
#   steps_table <TABLE        reads the steps, one a line ("#" a comment):
#       NAME NEEDS CORES BOUND LOCK EVIDENCE COMMAND [ARGUMENT...]
#     NEEDS     the steps (above it in the table) that must have passed
#               before it starts, separated by commas, or -
#     CORES     the share of the machine it keeps busy: a number of cores
#               (0.25, 0.5, 1...), or MIN-MAX for a build, which is given as
#               many whole cores as are free, from MIN up to MAX
#     BOUND     seconds (times TAMBERLO_TIME_FACTOR): still running then, it
#               is ended and fails
#     LOCK      a name, or -: two steps of one lock never run at once (they
#               build in the same folder)
#     EVIDENCE  the folder where a failure of it keeps what shows why, or -
#     COMMAND   what it runs, under set -euo pipefail: the first command
#               that fails fails the step
#   steps_leave_out NAME...   takes steps out of the table
#   steps_run                 runs them; status 0 when every one passed
#
# The machine's budget: the cores this process may run on (nproc, which
# honours taskset and CPU affinity) and the available memory (MemAvailable):
# a step holds its cores, and a gigabyte of memory for each of them, at least
# one (a build job or a Wine session takes up to about that). A step starts as
# soon as its needs have passed, its lock is free and its share fits beside
# the running steps; when several could, they start in the table's order. It
# runs with TAMBERLO_JOBS set to its whole cores (at least 1), and
# OMP_NUM_THREADS too, which nproc answers, so that a script that sizes its
# builds by nproc keeps to its share.
#
# After a failure no further step starts; the steps running then are let
# finish (each is bounded), so that their results and what their failures
# keep are whole. The terminal shows each step's start and end with its time;
# a failing step the end of its log and its evidence folder; the end a table
# of every step (also in build/logs/steps.txt: NAME SECONDS STATUS).

steps_logs=build/logs
steps_order=()
declare -A step_needs=() step_min=() step_max=() step_bound=() step_lock=() step_evidence=() step_command=()
declare -A step_state=() step_status=() step_why=() step_began=() step_took=() step_cores=() step_memory=()
declare -A steps_pid_step=() steps_locked=()
steps_failed=()
steps_began=$SECONDS

steps_say() { printf '==== [%4ss] %s\n' "$((SECONDS - steps_began))" "$*"; }

# hundredths NUMBER: a number of cores (0.25, 2) in hundredths; status 1 for
# anything else.
steps_hundredths() {
  [[ "$1" =~ ^([0-9]{1,3})(\.([0-9]{1,2}))?$ ]] || return 1
  local whole="${BASH_REMATCH[1]}" part="${BASH_REMATCH[3]}"
  [ ${#part} -ne 1 ] || part="${part}0"
  echo $((10#$whole * 100 + 10#${part:-0}))
}
steps_cores_text() {  # HUNDREDTHS
  if [ $(($1 % 100)) -eq 0 ]; then echo $(($1 / 100)); else printf '%d.%02d' $(($1 / 100)) $(($1 % 100)) | sed 's/0$//'; fi
}

steps_table() {
  local name needs cores bound lock evidence command need min max
  while read -r name needs cores bound lock evidence command; do
    [ -n "$name" ] && [ "${name:0:1}" != "#" ] || continue
    if [ -z "$command" ] || [ -n "${step_command[$name]:-}" ] || [[ ! "$bound" =~ ^[0-9]+$ ]]; then
      echo "steps: the line of $name is not NAME NEEDS CORES BOUND LOCK EVIDENCE COMMAND, or $name is there twice" >&2
      return 2
    fi
    [ "$needs" != - ] || needs=""
    for need in ${needs//,/ }; do
      [ -n "${step_command[$need]:-}" ] || { echo "steps: $name needs $need, which is not above it" >&2; return 2; }
    done
    if ! min="$(steps_hundredths "${cores%-*}")" || ! max="$(steps_hundredths "${cores#*-}")" ||
       [ "$min" -lt 25 ] || [ "$max" -lt "$min" ] || { [ "$min" != "$max" ] && [ $((min % 100 + max % 100)) -ne 0 ]; }; then
      echo "steps: $name: '$cores' is no share of the machine (0.25 cores at least; MIN-MAX in whole cores)" >&2
      return 2
    fi
    steps_order+=("$name")
    step_needs[$name]="$needs" step_min[$name]="$min" step_max[$name]="$max" step_bound[$name]="$bound"
    step_lock[$name]="${lock#-}" step_evidence[$name]="${evidence#-}" step_command[$name]="$command"
  done
}

steps_leave_out() {
  local name kept=() other
  for name in "$@"; do
    for other in "${steps_order[@]}"; do
      [[ ",${step_needs[$other]}," != *",$name,"* ]] || { echo "steps: $other needs $name" >&2; return 2; }
    done
    unset "step_command[$name]"
  done
  for name in "${steps_order[@]}"; do [ -z "${step_command[$name]:-}" ] || kept+=("$name"); done
  steps_order=("${kept[@]}")
}

# The budget, in hundredths of a core and in gigabytes of memory.
steps_budget() {
  local cores memory
  cores="$(env -u OMP_NUM_THREADS -u OMP_THREAD_LIMIT nproc)"
  memory="$(awk '$1 == "MemAvailable:" { print int($2 / 1048576) }' /proc/meminfo)"
  [ "${memory:-0}" -ge 1 ] || memory=1
  steps_cores="$cores" steps_memory="$memory"
  steps_free=$((cores * 100)) steps_free_memory="$memory"
}

# steps_job NAME JOBS: the step's command, in its own process group.
steps_job() {
  set -euo pipefail
  export TAMBERLO_JOBS="$2" OMP_NUM_THREADS="$2"
  unset OMP_THREAD_LIMIT
  local words
  read -ra words <<<"${step_command[$1]}"
  "${words[@]}"
}

steps_start() {  # NAME CORES (hundredths)
  local name="$1" cores="$2" memory jobs
  memory=$(((cores + 99) / 100))
  jobs=$((cores / 100))
  [ "$jobs" -ge 1 ] || jobs=1
  step_state[$name]=running step_cores[$name]="$cores" step_memory[$name]="$memory" step_began[$name]=$SECONDS
  steps_free=$((steps_free - cores)) steps_free_memory=$((steps_free_memory - memory))
  [ -z "${step_lock[$name]}" ] || steps_locked[${step_lock[$name]}]="$name"
  background "$name" "$steps_logs/$name.log" steps_job "$name" "$jobs"
  steps_pid_step[${job_pid[$name]}]="$name"
  steps_say "$name: started ($(steps_cores_text "$cores") of $steps_cores cores)"
}

# Starts what can start now, in the table's order.
steps_start_ready() {
  local name need ready cores running
  for name in "${steps_order[@]}"; do
    [ "${step_state[$name]}" = pending ] || continue
    ready=1
    for need in ${step_needs[$name]//,/ }; do
      case "${step_state[$need]}" in
        passed) ;;
        pending | running) ready=0 ;;
        *) step_state[$name]="not run" step_why[$name]="$need did not pass"; ready=0; break ;;
      esac
    done
    if [ "${step_state[$name]}" = pending ] && [ ${#steps_failed[@]} -gt 0 ]; then
      step_state[$name]="not run" step_why[$name]="the run failed"
    fi
    [ "$ready" = 1 ] && [ "${step_state[$name]}" = pending ] || continue
    [ -z "${step_lock[$name]}" ] || [ -z "${steps_locked[${step_lock[$name]}]:-}" ] || continue
    running="${#steps_pid_step[@]}"
    if [ "${step_min[$name]}" = "${step_max[$name]}" ]; then
      cores="${step_min[$name]}"
    else
      # Whole cores, as many as are free (and their memory), up to MAX.
      cores=$((steps_free / 100 * 100))
      [ "$cores" -le $((steps_free_memory * 100)) ] || cores=$((steps_free_memory * 100))
      [ "$cores" -le "${step_max[$name]}" ] || cores="${step_max[$name]}"
    fi
    # (With nothing running, a step larger than the machine runs on what is there.)
    if [ "$running" -eq 0 ] && [ "$cores" -lt "${step_min[$name]}" ]; then cores="${step_min[$name]}"; fi
    if [ "$running" -eq 0 ] ||
       { [ "$cores" -ge "${step_min[$name]}" ] && [ "$cores" -le "$steps_free" ] &&
         [ $(((cores + 99) / 100)) -le "$steps_free_memory" ]; }; then
      steps_start "$name" "$cores"
    fi
  done
}

steps_finish() {  # NAME STATUS
  local name="$1" status="$2" pid="${job_pid[$1]:-}" log="$steps_logs/$1.log" evidence="${step_evidence[$1]}"
  unset "steps_pid_step[$pid]" "job_pid[$name]"
  # What the step left in its process group ends with it.
  [ -z "$pid" ] || kill -TERM -- "-$pid" 2>/dev/null || true
  step_took[$name]=$((SECONDS - step_began[$name])) step_status[$name]="$status"
  steps_free=$((steps_free + step_cores[$name])) steps_free_memory=$((steps_free_memory + step_memory[$name]))
  [ -z "${step_lock[$name]}" ] || unset "steps_locked[${step_lock[$name]}]"
  if [ "$status" -eq 0 ]; then
    step_state[$name]=passed
    steps_say "$name: passed in ${step_took[$name]} s"
    return 0
  fi
  step_state[$name]=failed
  steps_failed+=("$name")
  steps_say "$name: FAILED (status $status) after ${step_took[$name]} s; the end of its log, $log:"
  tail -n 40 "$log" | sed 's/^/    | /'
  if [ -n "$evidence" ] && [ -n "$(ls -A "$evidence" 2>/dev/null)" ]; then
    steps_say "$name: what shows why is kept in $evidence/"
  fi
  [ ${#steps_failed[@]} -gt 1 ] || [ ${#steps_pid_step[@]} -eq 0 ] ||
    steps_say "no further step starts; those running are let finish: ${steps_pid_step[*]}"
}

# Ends the steps that outlived their bounds.
steps_check_bounds() {
  local pid name bound
  for pid in "${!steps_pid_step[@]}"; do
    name="${steps_pid_step[$pid]}"
    bound=$((step_bound[$name] * factor))
    [ $((SECONDS - step_began[$name])) -ge "$bound" ] || continue
    echo "steps: $name did not end within $bound s; it is ended" >>"$steps_logs/$name.log"
    steps_say "$name: did not end within $bound s; it is ended"
    end_job "$name"
    job_pid[$name]="$pid"
    steps_finish "$name" 124
  done
}

steps_report() {
  local name status total=$((SECONDS - steps_began)) word
  {
    for name in "${steps_order[@]}"; do
      case "${step_state[$name]}" in
        passed) word=passed ;;
        failed) word=failed ;;
        *) word=not-run ;;
      esac
      printf '%s %s %s %s\n' "$name" "${step_took[$name]:--}" "$word" "$(steps_cores_text "${step_cores[$name]:-0}")"
    done
    printf 'total %s %s %s\n' "$total" "$([ ${#steps_failed[@]} -eq 0 ] && echo passed || echo failed)" "$steps_cores"
  } >"$steps_logs/steps.txt"
  steps_say "the steps (their logs in $steps_logs/):"
  printf '    %-20s %7s %6s  %s\n' step seconds cores status
  for name in "${steps_order[@]}"; do
    case "${step_state[$name]}" in
      passed) status=passed ;;
      failed) status="FAILED (status ${step_status[$name]})" ;;
      *) status="not run: ${step_why[$name]}" ;;
    esac
    printf '    %-20s %7s %6s  %s\n' "$name" "${step_took[$name]:--}" \
      "$( [ -z "${step_cores[$name]:-}" ] || steps_cores_text "${step_cores[$name]}")" "$status"
  done
  printf '    %-20s %7s %6s  %s\n' "the whole run" "$total" "$steps_cores" \
    "$([ ${#steps_failed[@]} -eq 0 ] && echo passed || echo "FAILED: ${steps_failed[*]}")"
}

steps_run() {
  local name tick="" ended rc
  steps_budget
  mkdir -p "$steps_logs"
  rm -f "$steps_logs"/*.log "$steps_logs/steps.txt"
  for name in "${steps_order[@]}"; do step_state[$name]=pending; done
  steps_began=$SECONDS
  steps_say "${#steps_order[@]} steps, side by side within $steps_cores cores and $steps_memory GB of memory (their logs: $steps_logs/)"
  while :; do
    steps_start_ready
    [ ${#steps_pid_step[@]} -gt 0 ] || break
    # A step's end wakes this at once; the ticker every 5 s, for the bounds.
    if [ -z "$tick" ]; then
      sleep 5 &
      tick=$!
    fi
    ended="" rc=0
    wait -n -p ended "${!steps_pid_step[@]}" "$tick" || rc=$?
    if [ -z "$ended" ]; then
      continue
    elif [ "$ended" = "$tick" ]; then
      tick=""
      steps_check_bounds
    else
      steps_finish "${steps_pid_step[$ended]}" "$rc"
    fi
  done
  if [ -n "$tick" ]; then kill "$tick" 2>/dev/null || true; wait "$tick" 2>/dev/null || true; fi
  steps_report
  [ ${#steps_failed[@]} -eq 0 ]
}
