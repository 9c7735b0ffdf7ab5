#!/usr/bin/env bash
# The end of a test run (scripts/background.sh, end_run_processes): a
# background job that cleans up after SIGTERM is given the time to finish;
# a process of the run that ignores SIGTERM is killed once the grace is
# over; a process of another run is left alone; and nothing is waited for
# when everything ended at once.
#   background_test.sh <source folder>
set -uo pipefail
src="$(cd "${1:?source folder}" && pwd)"
factor=1
sudo_keeper=""
# shellcheck source=../../scripts/background.sh
source "$src/scripts/background.sh"
work="$(mktemp -d "${TMPDIR:-/tmp}/tamberlo-background-test.XXXXXX")"
own="background-test.$$.$RANDOM"
other="$own.other"
others=()
trap 'for p in "${others[@]}"; do kill -KILL "$p" 2>/dev/null; done; end_run_processes 2>/dev/null; rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
# (Not exported here: only the processes started for a case carry it.)
TAMBERLO_RUN_ID="$own"

# end_case: runs end_run_processes; prints the seconds it took.
end_case() {
  local began=$SECONDS
  end_run_processes 2>>"$work/end.err"
  echo $((SECONDS - began))
}

# 1. A job that needs 4 s to clean up after SIGTERM (as a Debian system being
#    made removes its folder) finishes its clean-up.
TAMBERLO_RUN_ID="$own" background slow "$work/slow.log" \
  bash -c 'trap "sleep 4; touch \"$0/cleaned\"; exit 0" TERM; while :; do sleep 0.2; done' "$work"
sleep 0.5
took="$(end_case)"
[ -f "$work/cleaned" ] || fail "the job was killed before its clean-up ended (after $took s)"
[ "$took" -le 20 ] || fail "the end took $took s"
job_pid=()

# 2. A process of the run outside every job's group (started with setsid, as
#    a Wine server starts) that ignores SIGTERM is killed once the grace is
#    over, and said so; one of another run is left alone.
setsid env TAMBERLO_RUN_ID="$own" bash -c 'trap "" TERM; while :; do sleep 0.2; done' </dev/null >/dev/null 2>&1 &
stubborn=$!
disown "$stubborn"
others+=("$stubborn")
setsid env TAMBERLO_RUN_ID="$other" sleep 600 </dev/null >/dev/null 2>&1 &
theirs=$!
disown "$theirs"
others+=("$theirs")
sleep 0.5
: >"$work/end.err"
took="$(TAMBERLO_END_GRACE=3 end_case)"
sleep 0.5
if kill -0 "$stubborn" 2>/dev/null && [ "$(ps -o stat= -p "$stubborn" | cut -c1)" != Z ]; then
  fail "the process that ignores SIGTERM is still there"
fi
[ "$took" -ge 3 ] || fail "the end did not wait for the grace (it took $took s)"
[ "$took" -le 15 ] || fail "the end took $took s with a grace of 3 s"
grep -q "did not end within 3 s of SIGTERM; they are killed" "$work/end.err" ||
  fail "no word of the processes killed: $(cat "$work/end.err")"
kill -0 "$theirs" 2>/dev/null || fail "the process of another run was ended"

# 3. Everything ends on SIGTERM at once (the job's leader a zombie until it
#    is waited for): the end does not wait out the grace.
TAMBERLO_RUN_ID="$own" background quick "$work/quick.log" sleep 600
TAMBERLO_RUN_ID="$own" background quick2 "$work/quick2.log" bash -c 'sleep 600; true'
sleep 0.5
took="$(TAMBERLO_END_GRACE=20 end_case)"
[ "$took" -le 10 ] || fail "the end waited $took s for processes that had ended"
job_pid=()

[ "$failed" -eq 0 ] && echo "background_test: passed"
exit "$failed"
