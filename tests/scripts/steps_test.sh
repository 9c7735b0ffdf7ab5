#!/usr/bin/env bash
# The test command's runner (scripts/steps.sh, as scripts/test.sh uses it
# with scripts/background.sh), over stand-in steps:
#   side-by-side  steps that can only end in the reverse of the table's order
#                 (each waits, bounded, for the next one's end) all pass, and
#                 the table holds every one; a step that needs another starts
#                 after its end
#   failure       a failing step fails the run and names itself, with the end
#                 of its log and its evidence folder; the step running beside
#                 it finishes; neither its dependent nor a step not yet
#                 started runs
#   bound         a step past its bound is ended and fails, said so
#   stop          SIGTERM to the script while steps run side by side (one
#                 cleaning up, one ignoring SIGTERM with a process of its own
#                 in a session of its own) ends them all within the grace and
#                 a few seconds, with nothing of the run left
#   two-cores     held to 2 cores (taskset -c 0,1), the steps running at any
#                 moment never hold more than 2 cores, a build's -j (and nproc
#                 in it) is at most 2, and two steps of one lock never overlap
#   steps_test.sh <source folder>
set -uo pipefail
src="$(cd "${1:?source folder}" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/tamberlo-steps-test.XXXXXX")"
base="steps-test.$$.$RANDOM"
runs=()
finish() {
  local pid n
  for pid in "${runs[@]}"; do kill -KILL -- "-$pid" 2>/dev/null; done
  # (kill_run_id of scripts/background.sh, for what a run left.)
  for n in 1 2 3 4 5; do
    env -u TAMBERLO_RUN_ID grep -lszxF -- "TAMBERLO_RUN_ID=$base.$n" /proc/[0-9]*/environ |
      sed 's|^/proc/\([0-9]*\)/environ$|\1|' | xargs -r kill -KILL 2>/dev/null
  done
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
failed=0
fail() { echo "FAIL: $*"; failed=1; }
running() { local st; st="$(ps -o stat= -p "$1" 2>/dev/null)" && [ "${st:0:1}" != Z ]; }
left_of() {  # RUN_ID: the processes that carry it
  local f p
  for f in $(env -u TAMBERLO_RUN_ID grep -lszxF -- "TAMBERLO_RUN_ID=$1" /proc/[0-9]*/environ); do
    p="${f#/proc/}"
    ps -o pid=,args= -p "${p%/environ}"
  done
}

# The stand-in for scripts/test.sh: its machinery and the stand-in steps;
# the table is the case's file.
cat >"$work/run.sh" <<'EOF'
set -euo pipefail
src="$1" table="$3"
cd "$4"
factor=1
sudo_keeper=""
source "$src/scripts/background.sh"
source "$src/scripts/steps.sh"
export TAMBERLO_RUN_ID="$2"
end_run_on_exit
# Waits (at most 20 s) for FILE, or passes at once for -; then writes its own.
ends_after() {  # FILE OWN
  local end=$((SECONDS + 20))
  while [ "$1" != - ] && [ ! -f "$1" ]; do
    [ $SECONDS -lt $end ] || { echo "waited in vain for $1"; exit 1; }
    sleep 0.1
  done
  echo "ends after $1"
  touch "$2"
}
breaks() {  # FILE EVIDENCE
  echo "the reason it breaks"
  mkdir -p "$2" && touch "$2/kept" "$1"
  exit 3
}
# One line at its start and one at its end into FILE: the time, the cores it
# holds (its -j for a build), what nproc answers in it.
holds() {  # FILE CORES|build NAME
  local cores="$2"
  [ "$cores" != build ] || cores="$TAMBERLO_JOBS"
  echo "start $EPOCHREALTIME $cores $3 $TAMBERLO_JOBS $(nproc)" >>"$1"
  sleep 1
  echo "end $EPOCHREALTIME $cores $3" >>"$1"
}
# Says it runs (FILE), then runs until it is ended.
lasts() { touch "$1"; sleep 600; }
cleans_up() { trap "touch '$2'; exit 1" TERM; touch "$1"; sleep 600 & wait; }
ignores() {
  trap '' TERM
  setsid bash -c 'trap "" TERM; touch "$0"; while :; do sleep 1; done' "$2" </dev/null >/dev/null 2>&1 &
  touch "$1"
  while :; do sleep 1; done
}
steps_table <"$table"
steps_run
EOF

# run_case N NAME [PREFIX...]: runs the stand-in with $work/NAME/table in
# $work/NAME; its output in $work/NAME/out, its status in $status.
run_case() {
  local n="$1" name="$2"
  shift 2
  "$@" bash "$work/run.sh" "$src" "$base.$n" "$work/$name/table" "$work/$name" </dev/null >"$work/$name/out" 2>&1
  status=$?
}
state_of() { awk -v s="$2" '$1 == s { print $3 }' "$work/$1/build/logs/steps.txt" 2>/dev/null; }

# --- side-by-side ----------------------------------------------------------------
d="$work/side-by-side"
mkdir -p "$d"
cat >"$d/table" <<EOF
# name  needs  cores bound lock evidence command
first   -      0.25  60    -    -        ends_after $d/second.end $d/first.end
second  -      0.25  60    -    -        ends_after $d/third.end $d/second.end
third   -      0.25  60    -    -        ends_after - $d/third.end
after   first  0.25  60    -    -        ends_after $d/first.end $d/after.end
EOF
run_case 1 side-by-side
[ "$status" -eq 0 ] || fail "side-by-side: status $status: $(cat "$d/out")"
for s in first second third after; do
  [ "$(state_of side-by-side "$s")" = passed ] || fail "side-by-side: $s is not in the table as passed: $(cat "$d/build/logs/steps.txt" 2>&1)"
  grep -q "^ends after " "$d/build/logs/$s.log" 2>/dev/null || fail "side-by-side: $s's log lacks its output"
done
order="$(sed -n 's/^==== \[ *[0-9]*s\] \([a-z]*\): passed in .*/\1/p' "$d/out" | tr '\n' ' ')"
[ "$order" = "third second first after " ] || fail "side-by-side: the steps ended in the order '$order'"
grep -q "the whole run .* passed$" "$d/out" || fail "side-by-side: no line of the whole run: $(cat "$d/out")"
echo "side-by-side: status $status; ended in the order $order"

# --- failure ---------------------------------------------------------------------
d="$work/failure"
mkdir -p "$d"
cat >"$d/table" <<EOF
# name   needs   cores bound lock evidence       command
beside   -       0.25  60    one  -              ends_after $d/breaks.done $d/beside.end
breaks   -       0.25  60    -    $d/evidence    breaks $d/breaks.done $d/evidence
after    breaks  0.25  60    -    -              ends_after - $d/after.end
later    -       0.25  60    one  -              ends_after - $d/later.end
EOF
run_case 2 failure
[ "$status" -ne 0 ] || fail "failure: the run passed: $(cat "$d/out")"
grep -q "breaks: FAILED (status 3)" "$d/out" || fail "failure: the failing step is not named: $(cat "$d/out")"
grep -q "| the reason it breaks" "$d/out" || fail "failure: the end of its log is not shown: $(cat "$d/out")"
grep -qF "breaks: what shows why is kept in $d/evidence/" "$d/out" || fail "failure: its evidence folder is not named"
grep -q "FAILED: breaks$" "$d/out" || fail "failure: the last line does not name it: $(tail -n 2 "$d/out")"
[ "$(state_of failure beside)" = passed ] || fail "failure: the step running beside it did not finish"
[ "$(state_of failure breaks)" = failed ] || fail "failure: the table does not hold it as failed"
for s in after later; do
  [ "$(state_of failure "$s")" = not-run ] || fail "failure: $s is not in the table as not run"
  [ ! -e "$d/$s.end" ] || fail "failure: $s ran after the failure"
done
echo "failure: status $status; $(grep -c 'not run' "$d/out") steps not run"

# --- bound -----------------------------------------------------------------------
d="$work/bound"
mkdir -p "$d"
cat >"$d/table" <<EOF
hangs  -  0.25  2  -  -  lasts $d/hangs.ready
EOF
began=$SECONDS
run_case 3 bound
took=$((SECONDS - began))
[ "$status" -ne 0 ] || fail "bound: the run passed"
grep -q "hangs: did not end within 2 s; it is ended" "$d/out" || fail "bound: no word of the bound: $(cat "$d/out")"
grep -q "hangs: FAILED (status 124)" "$d/out" || fail "bound: not failed with 124: $(cat "$d/out")"
[ "$took" -le 20 ] || fail "bound: the run took $took s with a bound of 2 s"
echo "bound: status $status after $took s"

# --- stop ------------------------------------------------------------------------
d="$work/stop"
mkdir -p "$d"
cat >"$d/table" <<EOF
cleans    -  0.25  600  -  -  cleans_up $d/cleans.ready $d/cleaned
ignoring  -  0.25  600  -  -  ignores $d/ignoring.ready $d/stubborn.ready
plain     -  0.25  600  -  -  lasts $d/plain.ready
EOF
grace=5
set -m
env TAMBERLO_END_GRACE=$grace --default-signal=INT,TERM \
  bash "$work/run.sh" "$src" "$base.4" "$d/table" "$d" </dev/null >"$d/out" 2>&1 &
pid=$!
set +m
runs+=("$pid")
end=$((SECONDS + 30))
for f in cleans.ready ignoring.ready stubborn.ready plain.ready; do
  while [ ! -f "$d/$f" ] && [ $SECONDS -lt $end ] && running "$pid"; do sleep 0.2; done
done
if [ ! -f "$d/plain.ready" ] || [ ! -f "$d/stubborn.ready" ] || [ ! -f "$d/cleans.ready" ]; then
  fail "stop: the steps did not all start: $(cat "$d/out")"
else
  began=$(date +%s.%N)
  kill -TERM "$pid"
  end=$((SECONDS + grace + 20))
  while [ $SECONDS -lt $end ]; do
    running "$pid" || [ -n "$(left_of "$base.4")" ] || break
    sleep 0.2
  done
  took="$(awk -v a="$began" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')"
  running "$pid" && fail "stop: the script still ran $took s after SIGTERM"
  wait "$pid"
  status=$?
  left="$(left_of "$base.4")"
  [ -z "$left" ] || fail "stop: the run's processes left $took s after SIGTERM: $left"
  [ "$status" = 143 ] || fail "stop: status $status, not 143: $(cat "$d/out")"
  grep -q "stopped (SIGTERM); ending every process of the run" "$d/out" || fail "stop: no word of why: $(cat "$d/out")"
  [ -f "$d/cleaned" ] || fail "stop: the step that cleans up was ended without its clean-up"
  awk -v t="$took" -v b=$((grace + 10)) 'BEGIN { exit !(t <= b) }' || fail "stop: the run ended $took s after SIGTERM (at most $((grace + 10)) s)"
  echo "stop: SIGTERM during 3 steps: status $status; $took s until the script and its run's processes were gone"
fi

# --- two-cores -------------------------------------------------------------------
d="$work/two-cores"
mkdir -p "$d"
h="$d/held"
cat >"$d/table" <<EOF
# name  needs cores bound lock evidence command
build1  -     1-8   60    -    -        holds $h build build1
build2  -     1-8   60    -    -        holds $h build build2
half1   -     0.5   60    -    -        holds $h 0.5 half1
half2   -     0.5   60    -    -        holds $h 0.5 half2
half3   -     0.5   60    -    -        holds $h 0.5 half3
half4   -     0.5   60    -    -        holds $h 0.5 half4
one     -     1     60    -    -        holds $h 1 one
lock1   -     0.25  60    same -        holds $h 0.25 lock1
lock2   -     0.25  60    same -        holds $h 0.25 lock2
EOF
if ! taskset -c 0,1 true 2>/dev/null; then
  fail "two-cores: taskset -c 0,1 cannot run here (fewer than 2 processors?)"
else
  run_case 5 two-cores taskset -c 0,1
  [ "$status" -eq 0 ] || fail "two-cores: status $status: $(cat "$d/out")"
  grep -q "within 2 cores" "$d/out" || fail "two-cores: the budget is not 2 cores: $(head -n 1 "$d/out")"
  [ "$(grep -c '^start' "$h" 2>/dev/null)" = 9 ] || fail "two-cores: not every step ran: $(cat "$h" 2>&1)"
  # The most held at once (ends before starts at the same moment), the most
  # steps at once while 2 cores were held, the largest -j and nproc of a
  # build, and whether the two steps of one lock overlapped.
  read -r most steps jobs lock_overlap < <(sort -k2,2n -k1,1 "$h" | awk '
    $1 == "start" { held += $3; n++; if (held > most) most = held; if (held >= 1.999 && n > steps) steps = n
                    if ($4 ~ /^build/) { if ($5 > jobs) jobs = $5; if ($6 > jobs) jobs = $6 }
                    if ($4 ~ /^lock/) { if (locks > 0) overlap = 1; locks++ } }
    $1 == "end"   { held -= $3; n--; if ($4 ~ /^lock/) locks-- }
    END { printf "%.2f %d %d %d\n", most, steps, jobs, overlap }')
  awk -v m="$most" 'BEGIN { exit !(m <= 2.001) }' || fail "two-cores: the steps held $most cores at once"
  # (Not vacuous: the four halves fill the 2 cores side by side.)
  awk -v m="$most" 'BEGIN { exit !(m >= 1.999) }' && [ "$steps" -ge 4 ] ||
    fail "two-cores: at most $most cores in $steps steps at once: the runner did not fill the 2 cores side by side"
  # (A build first in the table takes both cores: nproc's 2, not the machine's.)
  [ "$jobs" = 2 ] || fail "two-cores: the builds ran with -j or nproc up to $jobs, not 2"
  [ "$lock_overlap" = 0 ] || fail "two-cores: the two steps of one lock ran at once"
  echo "two-cores: at most $most cores held at once ($steps steps then), builds at -j $jobs at most"
fi

[ "$failed" -eq 0 ] && echo "steps_test: passed"
exit "$failed"
