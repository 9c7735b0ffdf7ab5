#!/usr/bin/env bash
# Runs each fuzz target for a while on a copy of its seed corpus (the
# checked-in corpus stays as it is). Usage:
#   fuzz/run.sh [seconds per target] [target ...]
# Needs the targets built in build/fuzz (see fuzz/README.md). A failing
# input is kept in the work folder printed below and the script fails.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${1:-5}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_registry_read fuzz_tray fuzz_decode)

work="$(mktemp -d "${TMPDIR:-/tmp}/tamberlo-fuzz.XXXXXX")"
status=0
for target in "${targets[@]}"; do
  cp -r "fuzz/corpus/$target" "$work/$target"
  mkdir -p "$work/$target-artifacts"
  # -runs bounds a short run on a fast machine as well as a slow one.
  runs=$((seconds * 50000))
  if ./build/fuzz/fuzz/"$target" -max_total_time="$seconds" -runs="$runs" -timeout=10 \
       -rss_limit_mb=4096 -artifact_prefix="$work/$target-artifacts/" \
       "$work/$target" >"$work/$target.log" 2>&1; then
    echo "$target: $(grep -E '^#[0-9]+.*DONE' "$work/$target.log" | tail -1)"
  else
    status=1
    echo "$target: FAILED; log and input in $work" >&2
    grep -E 'invariant broken|ERROR|runtime error|SUMMARY' -A3 "$work/$target.log" | head -20 >&2
  fi
done
[ "$status" -ne 0 ] || rm -rf "$work"
exit "$status"
