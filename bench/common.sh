# Shared by the bench scripts: builds the release tamberlo.exe with the
# benchmark programs (build/release-win64) and runs the driver under Wine on
# a virtual X server, in a Wine prefix of each run's own: a copy of the
# script's prefix (build/bench-prefix-<script>, made once) in a folder of
# the run's own (build/bench-runs/run.*, mktemp's), so the settings it
# writes touch no other run, the scripts can run side by side, and a check
# for "our" program by its prefix (bench/idle.sh) never counts another
# run's. The folder is held (flock) while the run or a Wine process of it
# lasts and removed at its end (bench_cleanup); one that nothing holds is a
# killed run's, removed by the next run. Sourced, not run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
cmake --preset release-win64 >/dev/null
cmake --build --preset release-win64 -j 2 --target tamberlo minimal_tray tamberlo_bench >/dev/null
exe="$root/build/release-win64/tamberlo.exe"
minimal="$root/build/release-win64/bench/minimal_tray.exe"
driver="$root/build/release-win64/bench/tamberlo_bench.exe"
made_once="$root/build/bench-prefix-$(basename "$0" .sh)"
TAMBERLO_WINEPREFIX="$made_once" bash scripts/wine/run.sh --make-prefix
runs="$root/build/bench-runs"
mkdir -p "$runs"
exec {runs_lock}>>"$runs/runs.lock"
flock -w 60 "$runs_lock" || { echo "bench: $runs/runs.lock held by another run for more than 60 s" >&2; exit 1; }
for d in "$runs"/run.*; do
  [ ! -d "$d" ] || flock -n "$d/held" rm -rf "$d" 2>/dev/null || true
done
run_dir="$(mktemp -d "$runs/run.XXXXXXXXXX")"
exec {run_held}>"$run_dir/held"
flock "$run_held"
exec {runs_lock}>&-
cp -a "$made_once" "$run_dir/prefix"
export TAMBERLO_WINEPREFIX="$run_dir/prefix"
pictures='C:\tamberlo-bench'   # under drive_c: the file dialog refuses the Z: drive
trace="$run_dir/wine-trace.log"
# The run's Wine ended, its folder removed.
bench_cleanup() {
  timeout 60 bash scripts/wine/server.sh -k 2>/dev/null || true
  rm -rf "$run_dir"
}
trap bench_cleanup EXIT

# Runs the driver with its arguments; Wine's debug output goes to $trace.
bench() {
  bash tests/win32/run-with-display.sh "$driver" "$@" 2>"$trace"
}
