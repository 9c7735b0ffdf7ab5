#!/usr/bin/env bash
# A stop from outside ends the test command's run at once
# (scripts/background.sh: foreground, end_run_on_exit, as scripts/test.sh
# uses them): SIGTERM or SIGINT to the script alone, with no terminal, during
# a long step in the foreground ends it within 40 s (the default grace after
# SIGTERM being 30 s), with the signal's status and its word of why, and
# leaves no process of the run: neither the step's, nor one that ignores
# SIGTERM in a session of its own (as a Wine server is), nor the background
# job. A step that cleans up on SIGTERM does so.
#   stop_test.sh <source folder>
set -uo pipefail
src="$(cd "${1:?source folder}" && pwd)"
factor=1
sudo_keeper=""
# shellcheck source=../../scripts/background.sh
source "$src/scripts/background.sh"
work="$(mktemp -d "${TMPDIR:-/tmp}/tamberlo-stop-test.XXXXXX")"
base="stop-test.$$.$RANDOM"
runs=()
finish() {
  local pid id
  for pid in "${runs[@]}"; do kill -KILL -- "-$pid" 2>/dev/null; done
  for id in "$base".{1..9}; do kill_run_id KILL "$id" 2>/dev/null; done
  rm -rf "$work"
}
# Stopped itself (the test command's end sends SIGTERM), it ends what it
# started too: the stubborn processes carry only the stand-in's run id.
trap finish EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP
failed=0
fail() { echo "FAIL: $*"; failed=1; }
# running PID: status 0 while PID runs (not ended, nor a zombie).
running() {
  local st
  st="$(ps -o stat= -p "$1" 2>/dev/null)" && [ "${st:0:1}" != Z ]
}

# The stand-in for scripts/test.sh: its machinery, a background job, a
# quick step, then the step of the case.
cat >"$work/run.sh" <<'EOF'
set -euo pipefail
factor=1
sudo_keeper=""
source "$1/scripts/background.sh"
export TAMBERLO_RUN_ID="$2"
end_run_on_exit
background job "$3/job.log" sleep 600
foreground true
foreground bash -c "$4" "$3"
echo "the run went on after the step"
EOF

# The steps: each says it is running by its file ready (and stubborn).
# Ends on SIGTERM, after its clean-up (as a step's script, in the foreground
# of a long command).
cleans_up='trap "touch \"$0/cleaned\"; exit 1" TERM; touch "$0/ready"; sleep 600'
# Ignores SIGTERM, and so does what it starts in a session of its own.
ignores='trap "" TERM
setsid bash -c "touch \"\$0/stubborn\"; while :; do sleep 1; done" "$0" </dev/null >/dev/null 2>&1 &
touch "$0/ready"; while :; do sleep 1; done'

# NAME SIGNAL STEP STATUS WORD SECONDS (at most, from the signal to the end)
cases=(
  "term-ignored TERM ignores 143 stopped_(SIGTERM) 40"
  "int-cleans-up INT cleans_up 130 interrupted_(SIGINT) 15"
  "term-cleans-up TERM cleans_up 143 stopped_(SIGTERM) 15"
)
n=0
for c in "${cases[@]}"; do
  read -r name signal step want_status word bound <<<"$c"
  word="${word//_/ }"
  n=$((n + 1))
  id="$base.$n"
  dir="$work/$name"
  mkdir -p "$dir"
  # In a process group of its own (set -m), with SIGINT and SIGTERM as a
  # new process has them: not ignored, as a shell leaves them for what it
  # starts in the background otherwise.
  set -m
  env -u TAMBERLO_END_GRACE --default-signal=INT,TERM \
    bash "$work/run.sh" "$src" "$id" "$dir" "${!step}" </dev/null >"$dir/out" 2>&1 &
  pid=$!
  set +m
  runs+=("$pid")

  # The step is running (and what it started); 30 s at most, while the
  # script runs.
  need=("$dir/ready")
  [ "$step" != ignores ] || need+=("$dir/stubborn")
  end=$((SECONDS + 30))
  for f in "${need[@]}"; do
    while [ ! -f "$f" ] && [ $SECONDS -lt $end ] && running "$pid"; do sleep 0.2; done
  done
  ready=1
  for f in "${need[@]}"; do [ -f "$f" ] || ready=0; done
  if [ "$ready" = 0 ]; then
    fail "$name: the step did not start: $(cat "$dir/out")"
    continue
  fi
  sleep 1

  began=$(date +%s.%N)
  kill -"$signal" "$pid"
  # Its end: the script gone (a zombie until it is waited for) and no
  # process carrying its TAMBERLO_RUN_ID; waited for 10 s past the bound.
  end=$((SECONDS + bound + 10))
  while [ $SECONDS -lt $end ]; do
    running "$pid" || kill_run_id 0 "$id" || break
    sleep 0.2
  done
  took="$(awk -v a="$began" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')"
  if running "$pid"; then
    fail "$name: the script still ran $took s after SIG$signal"
    kill -KILL -- "-$pid" 2>/dev/null
  fi
  wait "$pid"
  status=$?
  left="$(for f in $(env -u TAMBERLO_RUN_ID grep -lszxF -- "TAMBERLO_RUN_ID=$id" /proc/[0-9]*/environ); do
    p="${f#/proc/}"; ps -o pid=,args= -p "${p%/environ}"; done)"
  [ -z "$left" ] || fail "$name: the run's processes left $took s after SIG$signal: $left"
  echo "$name: SIG$signal to the script: its status $status; $took s until it and its run's processes were gone, or the wait gave up"
  awk -v t="$took" -v b="$bound" 'BEGIN { exit !(t <= b) }' || fail "$name: the run ended $took s after SIG$signal (at most $bound s)"
  [ "$status" = "$want_status" ] || fail "$name: status $status after SIG$signal, not $want_status: $(cat "$dir/out")"
  grep -qF "test: $word; ending every process of the run" "$dir/out" ||
    fail "$name: no word of why the run ended: $(cat "$dir/out")"
  ! grep -q "the run went on after the step" "$dir/out" || fail "$name: the run went on after the step"
  [ "$step" != cleans_up ] || [ -f "$dir/cleaned" ] || fail "$name: the step was ended without its clean-up"
  kill_run_id KILL "$id" 2>/dev/null
done

[ "$failed" -eq 0 ] && echo "stop_test: passed"
exit "$failed"
