#!/usr/bin/env bash
# How often a start of a Windows program under this machine's Wine fails
# before the program runs, with Linux's address randomization and without it
# (setarch -R, as scripts/wine/run.sh runs Wine): STARTS starts of a short
# console program (reg query) in each way, taken in turn by WORKERS
# side by side (each in a copy of one prefix, its Wine server kept running),
# so that both ways meet the same load. Reports, for each way, the starts
# that failed and how many of them failed to map the shared user data.
#   bench/wine_starts.sh [STARTS] [WORKERS]     (defaults 2000 and 4)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
starts="${1:-2000}" workers="${2:-4}"
case "$starts$workers" in *[!0-9]*) echo "usage: bench/wine_starts.sh [STARTS] [WORKERS]" >&2; exit 2 ;; esac
source scripts/wine/env.sh
[ -n "$wine" ] && [ -n "$wineserver" ] || { echo "wine_starts: no Wine here (scripts/setup.sh installs it)" >&2; exit 1; }
setarch -R true 2>/dev/null || { echo "wine_starts: this machine refuses the personality without randomization (setarch -R)" >&2; exit 1; }

made_once="$root/build/bench-prefix-wine_starts"
TAMBERLO_WINEPREFIX="$made_once" bash scripts/wine/run.sh --make-prefix
run_dir="$(mktemp -d "${TMPDIR:-/tmp}/tamberlo-wine-starts.XXXXXXXXXX")"
end() {
  local i
  for i in $(seq "$workers"); do
    WINEPREFIX="$run_dir/prefix$i" timeout 30 "$wineserver" -k 2>/dev/null || true
  done
  rm -rf "$run_dir"
}
trap end EXIT
trap 'exit 130' INT TERM HUP

# One worker: its starts, alternating the two ways; a line per start.
worker() {  # INDEX COUNT
  local prefix="$run_dir/prefix$1" i way err="$run_dir/err$1" out="$run_dir/starts$1"
  local -a pre
  cp -a "$made_once" "$prefix"
  export WINEPREFIX="$prefix" WINEDEBUG=-all,err+all WINEDLLOVERRIDES="mscoree,mshtml="
  "$wineserver" -p
  for i in $(seq "$2"); do
    if [ $((i % 2)) -eq 0 ]; then way=unrandomized pre=(setarch -R); else way=randomized pre=(); fi
    if timeout 60 "${pre[@]}" "$wine" reg query 'HKCU\Software\Wine' >/dev/null 2>"$err" </dev/null; then
      echo "$way ok"
    elif grep -q 'failed to map the shared user data' "$err"; then
      echo "$way map"
    else
      echo "$way other $(tr '\n' ' ' <"$err" | cut -c1-200)"
    fi
  done >"$out"
}

each=$(((2 * starts + workers - 1) / workers))
began=$SECONDS
pids=()
for i in $(seq "$workers"); do
  worker "$i" "$each" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done
echo "wine_starts: $($wine --version 2>/dev/null), kernel $(uname -r), $(nproc) processors; $workers side by side, $((SECONDS - began)) s; load now $(cut -d' ' -f1-3 /proc/loadavg)"
for way in randomized unrandomized; do
  cat "$run_dir"/starts* | awk -v way="$way" '
    $1 == way { n++; if ($2 == "map") m++; else if ($2 != "ok") o++ }
    END { printf "  %-13s %d starts: %d failed (%d to map the shared user data, %d otherwise)\n", way, n, m + o, m, o }'
done
cat "$run_dir"/starts* | awk '$2 == "other" { $1 = $2 = ""; print "  other failure:" $0 }' | sort | uniq -c | head -5
