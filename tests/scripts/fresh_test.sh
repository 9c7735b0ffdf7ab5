#!/usr/bin/env bash
# scripts/debian/fresh.sh stopped, and a failed run's evidence, on a fresh
# Debian unpacked from a cached debootstrap base (made by the first run):
# - SIGKILL to fresh.sh while its machine runs a long command, as root or as
#   the person: the machine's processes (its init, the command) are gone
#   within seconds, nothing of it stays mounted, and the person's driver
#   ends too, its report saying it was stopped;
# - SIGTERM to it while debootstrap runs (no cache) or while its machine runs
#   the command: it ends within seconds, leaving no process, mount or folder;
# - a failed run that leaves evidence in build/failures/ and in
#   ~person/tamberlo-failures, of different times, either way round: the newer
#   is kept as REPORT.failures/, the older beside it, nothing lost.
#   fresh_test.sh SOURCE [BASE_CACHE]
# SOURCE: the tree whose fresh.sh is tried (the test's helpers come from its
# own tree). BASE_CACHE: fresh.sh's --base-cache (default
# /var/tmp/tamberlo-fresh-base). Needs root (asked for through sudo) and the
# network: debootstrap runs for the base and for the stop during it.
set -uo pipefail
[ "$(id -u)" -eq 0 ] || exec sudo bash "${BASH_SOURCE[0]}" "$@"
src="$(cd "${1:?source folder}" && pwd)"
base="${2:-/var/tmp/tamberlo-fresh-base}"
own="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$own/scripts/debian/mounts.sh"
fresh="$src/scripts/debian/fresh.sh"
start_bound="${TAMBERLO_FRESH_TEST_START_BOUND:-900}"  # a first debootstrap, then the machine
end_bound=15                                           # seconds for a stop to take effect

work="$(mktemp -d /var/tmp/tamberlo-fresh-test.XXXXXX)"
declare -A runs=()  # the runs started and not yet waited for
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# alive PID: status 0 while that run is there and not yet a zombie.
alive() {
  local state
  state="$(ps -o stat= -p "$1" 2>/dev/null)" && [[ "$state" != Z* ]]
}
# ended PID: status 0 once that run has ended (waited for); sets run_status.
ended() {
  ! alive "$1" || return 1
  run_status=0
  wait "$1" || run_status=$?
  unset "runs[$1]"
}
# wait_until SECONDS COMMAND...: status 0 once COMMAND succeeds; 1 when it
# did not within SECONDS, or when it said 2 (no use waiting).
wait_until() {
  local end=$((SECONDS + $1)) rc
  shift
  while :; do
    rc=0
    "$@" || rc=$?
    [ "$rc" -ne 0 ] || return 0
    [ "$rc" -ne 2 ] && [ $SECONDS -lt $end ] || return 1
    sleep 0.2
  done
}
# On the test's own end: the runs it started stopped (bounded), then its
# folder removed once nothing is mounted below it.
finish() {
  local p
  for p in "${!runs[@]}"; do kill -TERM "$p" 2>/dev/null; done
  for p in "${!runs[@]}"; do wait_until 300 ended "$p"; done
  remove_label=fresh_test remove_ours "$work" || echo "fresh_test: $work is left in place"
}
trap finish EXIT

# since BEGAN: the seconds since BEGAN (an $EPOCHREALTIME), to a tenth.
since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }'; }

# in_namespace TYPE ID: the live processes in that namespace ("pid:[N]"), a
# line each ("PID COMMAND", its first 100 characters); one find reads the
# links. A zombie is dead, only not yet reaped (by this machine's PID 1,
# which takes its time): it does not count.
in_namespace() {
  local p stat
  for p in $(find /proc/[0-9]*/ns/"$1" -maxdepth 0 -printf '%l %p\n' 2>/dev/null |
    awk -v id="$2" '$1 == id { split($2, f, "/"); print f[3] }'); do
    stat="$(cat "/proc/$p/stat" 2>/dev/null)" && [[ "${stat##*) }" != Z* ]] || continue
    echo "$p $(tr '\0' ' ' 2>/dev/null <"/proc/$p/cmdline" | cut -c1-100)"
  done
}

# start NAME OPTION...: fresh.sh in the background on folder $work/NAME,
# its report beside it; sets run_pid.
start() {
  local name="$1"
  shift
  bash "$fresh" --report "$work/$name.report" "$@" "$work/$name" </dev/null >"$work/$name.log" 2>&1 &
  run_pid=$!
  runs[$run_pid]=1
}

# machine_runs FOLDER: status 0 once the machine of FOLDER runs `sleep 600`;
# sets pidns, mntns and command_pid.
machine_runs() {
  local init list line
  alive "$run_pid" || return 2
  init="$(cat "$1/run/tamberlo-machine" 2>/dev/null)" && [ -n "$init" ] || return 1
  pidns="$(readlink "/proc/$init/ns/pid")" && mntns="$(readlink "/proc/$init/ns/mnt")" || return 1
  list="$(in_namespace pid "$pidns")"
  line="$(grep -m1 ' sleep 600 $' <<<"$list")" || return 1
  command_pid="${line%% *}"
}

# chain PID: PID and the processes above it up to the test (PID, parent,
# session, command): whose death ends the machine.
chain() {
  local p="$1" line
  while [ -n "$p" ] && [ "$p" != $$ ] && [ "$p" -gt 1 ]; do
    line="$(ps -o pid=,ppid=,sess=,args= -p "$p" | cut -c1-100)" || break
    echo "  above: $line"
    p="$(ps -o ppid= -p "$p" | tr -d ' ')"
  done
}

# machine_gone: status 0 once no process is in the machine's PID or mount
# namespace.
machine_gone() { [ -z "$(in_namespace pid "$pidns")$(in_namespace mnt "$mntns")" ]; }

# nothing_mounted FOLDER WHAT: fails the case when anything is mounted at or
# below FOLDER, or the mounts cannot be read.
nothing_mounted() {
  local mounts
  if ! mounts="$(mounts_at_or_below "$1")"; then
    fail "$2: the mount table could not be read"
  elif [ -n "$mounts" ]; then
    fail "$2: still mounted: $(paste -sd ' ' <<<"$mounts")"
  fi
}

# Stopping a run whose machine runs its command, as root or as the person
# at a terminal: SIGKILL (nothing cleans up; the machine, and the person's
# driver, must end with fresh.sh all the same) and SIGTERM (fresh.sh cleans
# up: it ends, and its folder goes). Each case: the signal, the options.
stops=(
  "KILL --command"
  "TERM --command"
  "KILL --user --command"
)
for c in "${stops[@]}"; do
  read -r signal options <<<"$c"
  name="stop-$signal${options//[ -]/}"
  what="SIG$signal to fresh.sh $options 'sleep 600' while its machine runs it"
  # shellcheck disable=SC2086  # the options, split
  start "$name" --base-cache "$base" $options 'sleep 600'
  pidns="" mntns="" command_pid=""
  if ! wait_until "$start_bound" machine_runs "$work/$name"; then
    fail "$what: the machine never ran the command (fresh.sh's output: $work/$name.log)"
    tail -n 20 "$work/$name.log"
    continue
  fi
  driver="$(pgrep -P "$run_pid" -f 'as-person[.]py' | head -n 1)"
  echo "fresh_test: $what: fresh.sh $run_pid, the command $command_pid${driver:+, the driver $driver}, the machine's processes:"
  in_namespace pid "$pidns" | sed 's/^/  /'
  chain "$(cat "$work/$name/run/tamberlo-machine")"
  began=$EPOCHREALTIME
  kill -"$signal" "$run_pid"
  if wait_until "$end_bound" machine_gone; then
    echo "fresh_test: $what: the machine gone $(since "$began") s after it"
  else
    fail "$what: the machine's processes are still there $end_bound s after it:" \
      "$(in_namespace pid "$pidns" | paste -sd ';'); in its mount namespace: $(in_namespace mnt "$mntns" | paste -sd ';')"
    # The test's own clean-up: the machine's init killed (its PID namespace ends with it).
    init="$(cat "$work/$name/run/tamberlo-machine")"
    [ "$(readlink "/proc/$init/ns/pid")" != "$pidns" ] || kill -KILL "$init"
    wait_until "$end_bound" machine_gone || fail "$what: the machine did not end even when its init was killed"
  fi
  if [ -n "$driver" ]; then
    if wait_until "$end_bound" eval '! alive "$driver"'; then
      tail -n 2 "$work/$name.report" | grep -q '^STOPPED: ' ||
        fail "$what: the driver's report does not say it was stopped: $(tail -n 2 "$work/$name.report" 2>/dev/null | paste -sd ' ')"
    else
      fail "$what: the driver still runs $end_bound s after it"
      wait_until 120 eval '! alive "$driver"'
    fi
  fi
  if [ "$signal" = TERM ]; then
    if ! wait_until "$end_bound" ended "$run_pid"; then
      fail "$what: fresh.sh still runs $end_bound s after it"
      wait_until 300 ended "$run_pid"
    fi
    [ "$run_status" = 143 ] || fail "$what: fresh.sh's exit status $run_status, not 143"
    [ ! -e "$work/$name" ] || fail "$what: its folder $work/$name is left"
  else
    wait_until "$end_bound" ended "$run_pid"
  fi
  nothing_mounted "$work/$name" "$what"
done

# Stopping a run during debootstrap (no cache): it ends at once, and what
# debootstrap made goes.
name=stop-debootstrap
what="SIGTERM to fresh.sh while debootstrap runs"
start "$name"
debootstrap_runs() {
  alive "$run_pid" || return 2
  pgrep -P "$run_pid" -x debootstrap >/dev/null
}
if wait_until "$start_bound" debootstrap_runs; then
  began=$EPOCHREALTIME
  kill -TERM "$run_pid"
  if wait_until "$end_bound" ended "$run_pid"; then
    echo "fresh_test: $what: ended $(since "$began") s after it, exit status $run_status"
    [ ! -e "$work/$name" ] || fail "$what: its folder $work/$name is left"
  else
    fail "$what: fresh.sh still runs $end_bound s after it"
    wait_until 600 ended "$run_pid"
    echo "fresh_test: $what: ended $(since "$began") s after it"
  fi
  nothing_mounted "$work/$name" "$what"
else
  fail "$what: debootstrap was never seen running ($work/$name.log):"
  tail -n 20 "$work/$name.log"
fi

# A failed run's evidence, two of different times: the newer becomes
# REPORT.failures/, the older is kept beside it. Each case: where the older
# lies, where the newer lies (in the Debian, from the tree /root/tamberlo).
evidence() {  # evidence FOLDER WORD DAYS-AGO: a kept failure saying WORD
  printf 'mkdir -p %s/win64/%s && echo %s >%s/win64/%s/why.txt && find %s -exec touch -d "%s days ago" {} + && ' \
    "$1" "$2" "$2" "$1" "$2" "$1" "$3"
}
cases=(
  "/home/person/tamberlo-failures build/failures"
  "build/failures /home/person/tamberlo-failures"
)
i=0
for c in "${cases[@]}"; do
  i=$((i + 1))
  read -r older newer <<<"$c"
  name="failures-$i"
  what="a failed run with older evidence in $older, newer in $newer"
  start "$name" --base-cache "$base" --command "$(evidence "$older" older 2)$(evidence "$newer" newer 0)exit 1"
  if ! wait_until "$start_bound" ended "$run_pid"; then
    fail "$what: fresh.sh did not end"
    continue
  fi
  [ "$run_status" = 1 ] || fail "$what: fresh.sh's exit status $run_status, not the command's 1"
  kept="$work/$name.failures"
  got="$(cat "$kept/win64/newer/why.txt" 2>/dev/null)"
  [ "$got" = newer ] || fail "$what: $kept/ holds $(ls "$kept/win64" 2>/dev/null | paste -sd ' ' || echo nothing), not the newer"
  older_kept="$(ls -d "$kept".[0-9]*/win64/older 2>/dev/null)"
  [ -n "$older_kept" ] && [ "$(cat "$older_kept/why.txt")" = older ] ||
    fail "$what: the older is not kept beside it ($(ls -d "$work/$name".* | paste -sd ' '))"
  [ ! -e "$work/$name" ] || fail "$what: its folder $work/$name is left"
  echo "fresh_test: $what: kept $(cd "$work" && ls -d "$name".failures* | paste -sd ' ')"
done

if [ "$failures" -gt 0 ]; then
  echo "fresh_test: $failures failure(s)"
  exit 1
fi
echo "fresh_test: all passed"
