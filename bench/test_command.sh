#!/usr/bin/env bash
# Times the test command in a fresh clone of the checked-out commit: the full
# run warm (the packages installed and the Debian systems of its tests made
# beforehand, as on a machine that ran it before; the clone builds everything
# anew, as CI's checkout does), and the quick loop, twice: in the fresh clone,
# then again after a change to a source file that both its builds compile (a
# developer's next round). Prints each run's whole time and each step's
# (the runner's table, build/logs/steps.txt).
#   bench/test_command.sh [--cores N] [--quick] [--full]
#     --cores N   held to N processors (taskset, the first N of those this
#                 script may use)
#     --quick     the quick loop (scripts/test.sh --quick)
#     --full      the full command (scripts/test.sh); the default, and with
#                 --quick both, the quick loop first
# Each run's output and its steps' logs are kept in build/test-command-bench/
# (RUN.log, RUN-logs/); the clone is removed at the end. Uncommitted changes
# are not in the clone.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
usage() { echo "usage: bench/test_command.sh [--cores N] [--quick] [--full]" >&2; exit 2; }
cores="" quick=0 full=0
while [ $# -gt 0 ]; do
  case "$1" in
    --cores) [ $# -ge 2 ] && [[ "$2" =~ ^[1-9][0-9]*$ ]] || usage; cores="$2"; shift 2 ;;
    --quick) quick=1; shift ;;
    --full) full=1; shift ;;
    *) usage ;;
  esac
done
[ "$quick" = 1 ] || full=1

# The first N processors of this script's affinity list ("0-3,8,10-11").
held=()
if [ -n "$cores" ]; then
  mine="$(taskset -pc $$ | sed 's/.*: *//')"
  mapfile -t cpus < <(for part in ${mine//,/ }; do
    if [[ "$part" == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done)
  [ "${#cpus[@]}" -ge "$cores" ] || { echo "test_command: $cores processors asked, ${#cpus[@]} here ($mine)" >&2; exit 1; }
  list="$(IFS=,; echo "${cpus[*]:0:$cores}")"
  held=(taskset -c "$list")
fi
label="${cores:-$(nproc)}cores"

source scripts/debian/mounts.sh
out="$root/build/test-command-bench"
clone="$out/clone"
mkdir -p "$out"
remove_label=test_command remove_ours "$clone"
commit="$(git rev-parse HEAD)"
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  echo "test_command: the working tree has uncommitted changes; the commit $commit is what is timed"

# Warm: what a machine that ran the command before has (untimed).
bash scripts/setup.sh --release
if [ "$full" = 1 ]; then
  bash scripts/debian/wine-system.sh --wow64 >/dev/null
  bash scripts/debian/wine-system.sh >/dev/null
fi

run=0
# A stop of this script ends the run it waits for (the test command ends
# every process of its run on SIGTERM), then the clone goes.
trap 'status=$?; [ "$run" = 0 ] || { kill -TERM "$run" 2>/dev/null; wait "$run" 2>/dev/null; }
      remove_label=test_command remove_ours "$clone" || true; exit "$status"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

timed() {  # NAME ARGUMENT...: scripts/test.sh ARGUMENT... in the clone, timed
  local name="$1" began status=0
  shift
  began=$EPOCHREALTIME
  (cd "$clone" && exec ${held[@]+"${held[@]}"} bash scripts/test.sh "$@") </dev/null >"$out/$name.log" 2>&1 &
  run=$!
  wait "$run" || status=$?
  run=0
  local took
  took="$(awk -v a="$began" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }')"
  rm -rf "$out/$name-logs"
  cp -a "$clone/build/logs" "$out/$name-logs" 2>/dev/null || true
  echo
  echo "test_command: $name${held[*]:+ (${held[*]})}, commit ${commit:0:7}: $took s, $([ "$status" -eq 0 ] && echo passed || echo "FAILED (status $status)")"
  if [ -f "$clone/build/logs/steps.txt" ]; then
    printf '    %-20s %7s %6s  %s\n' step seconds cores status
    awk '$1 != "total" { printf "    %-20s %7s %6s  %s\n", $1, $2, $4, $3 }' "$clone/build/logs/steps.txt"
  fi
  echo "    (its output: $out/$name.log; its steps' logs: $out/$name-logs/)"
  return "$status"
}

git clone --quiet --no-hardlinks "$root" "$clone"
git -C "$clone" -c advice.detachedHead=false checkout --quiet --detach "$commit"
failed=0
if [ "$quick" = 1 ]; then
  timed "quick-$label" --quick || failed=1
  # A change that both builds compile: the settings store, in the logic
  # library of the native and the win64 build.
  echo "// $(date +%s)" >>"$clone/src/settings/registry.cpp"
  timed "quick-again-$label" --quick || failed=1
  git -C "$clone" checkout --quiet -- src/settings/registry.cpp
fi
if [ "$full" = 1 ]; then
  # (Anew: the quick loop's builds are not the full command's.)
  remove_label=test_command remove_ours "$clone/build"
  timed "full-$label" || failed=1
fi
exit "$failed"
