# Runs groups of Windows tests of a build of this machine inside a Debian
# system of another Wine (scripts/debian/wine-system.sh makes it,
# scripts/debian/in-system.sh runs commands in it): the second Wine's tests
# and the 32-bit ones under WoW64. Sourced, not run, by
# tests/second_wine/second_wine_test.sh and tests/wow64/wow64_test.sh, which
# set, before they call wine_system_run:
#   label   their name in each line ("second Wine", "WoW64")
#   step    their evidence step: build/failures/<step>/, and build/<step>/,
#           the run's copy of the build (its Wine prefixes, its logs)
#   builds  the build folders (below build/) copied into that copy
#   system_args   wine-system.sh's arguments
# and a function run_group GROUP that runs one group through `in_system
# COMMAND...` and returns its status.
#   wine_system_run GROUP...
# Each group's output goes to the standard output, each heading and failure
# names the Wine it ran; the status is not 0 when the system could not be
# made or any group failed, each named. What shows why a test failed there
# is brought into build/failures/<step>/ (tests/support/keep_evidence.sh).

wine_system_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
wine_system_caller="$(cd "$(dirname "${BASH_SOURCE[1]}")" && pwd)/$(basename "${BASH_SOURCE[1]}")"
wine_version=""
wine_system_began="${TAMBERLO_WINE_SYSTEM_BEGAN:-$(date +%s)}"
wine_system_say() {
  printf -- '---- %s%s [%ss]: %s\n' "$label" "${wine_version:+ ($wine_version)}" \
    "$(($(date +%s) - wine_system_began))" "$*"
}

in_system() { bash "$wine_system_root/scripts/debian/in-system.sh" "$system" "$work/build" "$@"; }

# installer_group CLOSE_APP [VARIABLE=VALUE...]: the installer test in the
# system with the given close_app.exe (a path below the tree); what it builds
# for itself (the lower version's MSI, its probe) is built here, where the
# compilers are, into the folder it uses there.
installer_group() {
  local close_app="$1"
  shift
  TAMBERLO_INSTALLER_WORK="$work/build/installer-test" bash tests/installer/installer_test.sh --prepare &&
    in_system env TAMBERLO_INSTALLER_PREPARED=1 TAMBERLO_CLOSE_APP="$close_app" "$@" \
      bash tests/installer/installer_test.sh
}

wine_system_run() {
  local root="$wine_system_root" group group_began b
  local failed=()
  cd "$root" || return 1
  for b in "${builds[@]}"; do
    [ -f "build/$b/tamberlo.exe" ] || { echo "$step: FAIL: build/$b is not built" >&2; return 1; }
  done
  # The whole run is one use of the system (scripts/debian/with-system.sh):
  # no removal or key change takes it away between the groups.
  if [ -z "${TAMBERLO_SYSTEM:-}" ]; then
    wine_system_say "the Debian system (scripts/debian/wine-system.sh ${system_args[*]})"
    local rc=0
    TAMBERLO_WINE_SYSTEM_BEGAN="$wine_system_began" bash scripts/debian/with-system.sh \
      scripts/debian/wine-system.sh "${system_args[@]}" -- bash "$wine_system_caller" "$@" || rc=$?
    [ "$rc" -ne 125 ] || echo "$step: FAIL: the system could not be made (scripts/debian/wine-system.sh ${system_args[*]})" >&2
    return "$rc"
  fi
  system="$TAMBERLO_SYSTEM"
  wine_version="$(cat "$system/wine-version")"
  wine_system_say "ready: $system"

  # The system's own build/: a copy of the builds (its Wine prefixes and
  # test logs stay apart from this machine's runs beside it).
  work="$root/build/$step"
  source scripts/debian/mounts.sh
  remove_label="$step" remove_ours "$work" || { echo "$step: FAIL: $work could not be removed" >&2; return 1; }
  mkdir -p "$work/build"
  for b in "${builds[@]}"; do
    cp -a "build/$b" "$work/build/$b"
    rm -rf "$work/build/$b/tests/"*wineprefix* "$work/build/$b/tests/"*.lock
  done
  # Its failures' evidence: build/failures/ there (that is $work/build/failures
  # here), brought into this tree's failures folder at the end. A pass keeps
  # none: an earlier run's goes.
  local failures="${TAMBERLO_FAILURES_DIR:-$root/build/failures}"
  rm -rf "${failures:?}/$step"
  export TAMBERLO_FAILURES_DIR="$root/build/failures" TAMBERLO_FAILURES_STEP="$step"

  for group in "$@"; do
    group_began=$(date +%s)
    wine_system_say "$group"
    local rc=0
    run_group "$group" || rc=$?
    wine_system_say "$group: status $rc after $(($(date +%s) - group_began)) s"
    [ "$rc" -eq 0 ] || failed+=("$group")
  done

  if [ -d "$work/build/failures/$step" ]; then
    mkdir -p "$failures"
    cp -a "$work/build/failures/$step" "$failures/"
    wine_system_say "what shows why each failure came is kept in $failures/$step: $(cd "$failures/$step" && ls | tr '\n' ' ')"
  fi
  if [ ${#failed[@]} -gt 0 ]; then
    wine_system_say "FAIL: ${failed[*]} under $wine_version"
    return 1
  fi
  wine_system_say "every group passed under $wine_version ($(($(date +%s) - wine_system_began)) s)"
}
