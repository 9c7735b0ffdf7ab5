#!/usr/bin/env bash
# Idle: the CPU time of the started release tamberlo.exe over an idle spell
# under Wine (default 30 s); the program sets no timer, so it must not
# change. The driver takes the figure from the system's process list; the
# script adds the same process's CPU ticks and context switches (all its
# threads, Wine's own included) from /proc over the same spell.
#   bench/idle.sh [seconds]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
seconds="${1:-30}"
out="$(mktemp)"
bench idle "$exe" "$seconds" "$pictures" "$trace" >"$out" &
driver_pid=$!

# CPU ticks (utime + stime) and context switches of a Unix process.
figures() {
  local ticks switches=0 n
  ticks="$(awk '{print $14 + $15}' /proc/"$1"/stat)"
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
unix_pid=""
if await 'CPU time after start-up'; then
  # The program's Unix process: the one running in this script's prefix.
  for pid in $(pgrep -f 'tamberlo\.exe' || true); do
    if tr '\0' '\n' </proc/"$pid"/environ 2>/dev/null | grep -qx "WINEPREFIX=$TAMBERLO_WINEPREFIX"; then
      unix_pid="$pid"
    fi
  done
  [ -n "$unix_pid" ] && read -r ticks0 switches0 < <(figures "$unix_pid")
fi
if [ -n "$unix_pid" ] && await 'CPU time after .* idle'; then
  read -r ticks1 switches1 < <(figures "$unix_pid")
fi
rc=0
wait "$driver_pid" || rc=$?
cat "$out"
rm -f "$out"
if [ -n "${ticks1:-}" ]; then
  echo "idle: /proc of the Wine process $unix_pid: CPU ticks $ticks0 -> $ticks1 (change $((ticks1 - ticks0)), $(getconf CLK_TCK) per second), context switches of all its threads $switches0 -> $switches1 (change $((switches1 - switches0)))"
fi
if [ "$rc" -eq 0 ]; then echo "idle: PASS (CPU time unchanged over $seconds s)"; else echo "idle: FAIL"; fi
exit "$rc"
