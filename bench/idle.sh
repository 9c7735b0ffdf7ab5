#!/usr/bin/env bash
# Idle: the started release tamberlo.exe over an idle spell under Wine
# (default 30 s), then the minimal tray program (bench/minimal_tray.cpp) over
# a spell as long, as the baseline. The program sets no timer, so its CPU
# time must not change, and it must wake no more often than the baseline.
# The driver takes the CPU time (and, where the system gives them, the
# threads' context switches) from the system's process list; this script
# reads each program's CPU ticks and context switches (all its threads,
# Wine's own included) from /proc over the same spells. A figure that no
# source gives is "not measured", never a pass:
#   - no CPU figure from the driver fails;
#   - the wake-ups are judged on the /proc figures; without them it fails.
#   bench/idle.sh [seconds]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
seconds="${1:-30}"
out="$(mktemp)"
bench idle "$exe" "$minimal" "$seconds" "$pictures" "$trace" >"$out" &
driver_pid=$!

# CPU ticks (utime + stime) and context switches of a Unix process.
figures() {
  local ticks switches=0 n
  ticks="$(awk '{print $14 + $15}' /proc/"$1"/stat)" || return 1
  for f in /proc/"$1"/task/*/status; do
    n="$(awk '/ctxt_switches/ {s += $2} END {print s + 0}' "$f" 2>/dev/null || echo 0)"
    switches=$((switches + n))
  done
  echo "$ticks $switches"
}
# Waits (bounded) for a line of the driver's output.
await() {
  for _ in $(seq 1 $(( (seconds + 120) * 10 ))); do
    grep -q "$1" "$out" 2>/dev/null && return 0
    kill -0 "$driver_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# The Unix process of a program running in this run's prefix (of its own,
# see common.sh): the one whose first argument (the Windows path Wine gives
# it) names the program; the driver's own command line names it too, as an
# argument.
unix_process() {  # program's file name
  local found="" first
  for pid in $(pgrep -f "$1" || true); do
    first="$(tr '\0' '\n' </proc/"$pid"/cmdline 2>/dev/null | head -n 1)"
    case "${first,,}" in *"\\$1") ;; *) continue ;; esac
    if tr '\0' '\n' </proc/"$pid"/environ 2>/dev/null | grep -qx "WINEPREFIX=$TAMBERLO_WINEPREFIX"; then
      found="$pid"
    fi
  done
  echo "$found"
}
# One program's spell, from /proc: prints "<ticks> <switches>" of the change
# over the spell, nothing when it could not be read.
spell() {  # name, pattern of its command line
  local pid t0 s0 t1 s1
  await "idle: $1: .*after start-up" || return 0
  pid="$(unix_process "$2")"
  [ -n "$pid" ] || return 0
  read -r t0 s0 < <(figures "$pid") || return 0
  await "idle: $1: after .* idle" || return 0
  read -r t1 s1 < <(figures "$pid") || return 0
  echo "$((t1 - t0)) $((s1 - s0)) $pid"
}
ours="$(spell tamberlo tamberlo.exe)"
base="$(spell minimal minimal_tray.exe)"
rc=0
wait "$driver_pid" || rc=$?
cat "$out"
rm -f "$out"
[ "$rc" -eq 0 ] || echo "idle: the driver's verdict: FAIL"

# Wake-ups: the program's context switches over the spell may exceed the
# baseline's by at most one a second (Wine's own threads of an idle GUI
# process switch now and then; the program itself sets no timer).
if [ -n "$ours" ] && [ -n "$base" ]; then
  read -r ticks switches pid <<<"$ours"
  read -r bticks bswitches bpid <<<"$base"
  echo "idle: /proc, CPU ticks over the spell ($(getconf CLK_TCK) per second): tamberlo (Wine process $pid) $ticks, minimal (Wine process $bpid) $bticks"
  echo "idle: /proc, context switches of all threads over the spell: tamberlo $switches, minimal $bswitches (ratio $(awk -v a="$switches" -v b="$bswitches" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'))"
  bound=$((bswitches + seconds))
  if [ "$switches" -le "$bound" ]; then
    echo "idle: wake-ups: tamberlo $switches <= minimal's $bswitches + $seconds: ok"
  else
    echo "idle: wake-ups: tamberlo $switches > minimal's $bswitches + $seconds: TOO MANY"
    rc=1
  fi
else
  echo "idle: wake-ups: not measured (the programs' Wine processes could not be read in /proc): FAIL"
  rc=1
fi
if [ "$rc" -eq 0 ]; then echo "idle: PASS (CPU time and wake-ups over $seconds s within the baseline's)"; else echo "idle: FAIL"; fi
exit "$rc"
