# Shared by the bench scripts: builds the release tamberlo.exe with the
# benchmark programs (build/release-win64) and runs the driver under Wine on
# a virtual X server, in a Wine prefix of each script's own
# (build/bench-prefix-<script>), so the settings it writes touch no other run
# and the scripts can run side by side. Sourced, not run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
cmake --preset release-win64 >/dev/null
cmake --build --preset release-win64 -j 2 --target tamberlo minimal_tray tamberlo_bench >/dev/null
exe="$root/build/release-win64/tamberlo.exe"
minimal="$root/build/release-win64/bench/minimal_tray.exe"
driver="$root/build/release-win64/bench/tamberlo_bench.exe"
export TAMBERLO_WINEPREFIX="$root/build/bench-prefix-$(basename "$0" .sh)"
pictures='C:\tamberlo-bench'   # under drive_c: the file dialog refuses the Z: drive
trace="$(mktemp "${TMPDIR:-/tmp}/tamberlo-bench-trace.XXXXXX")"
trap 'rm -f "$trace"' EXIT

# Runs the driver with its arguments; Wine's debug output goes to $trace.
bench() {
  bash tests/win32/run-with-display.sh "$driver" "$@" 2>"$trace"
}
