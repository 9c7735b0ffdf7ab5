#!/usr/bin/env bash
# The Windows tests of this machine's win64 build under a second Wine: the
# Wine of another Debian release, in a system of its own that
# scripts/debian/wine-system.sh makes (once; kept under build/) and
# scripts/debian/in-system.sh runs them in. On Debian 12 (Wine 8) the second
# Wine is Debian 13's Wine 10, which answers a program unaware of the display
# scale as Windows 10 and 11 do; on Debian 13 (Wine 10) it is Debian 12's
# Wine 8. TAMBERLO_SECOND_WINE=trixie|bookworm chooses another.
#   tests/second_wine/second_wine_test.sh [GROUP...]
# Groups (all, in this order, by default):
#   ctest        every Windows test of build/win64 (ctest --preset win64):
#                the platform tests, the settings store against the real
#                registry under code page 936, both end-to-end tests (the
#                notification icon's size at each display scale among them),
#                the planted-DLL test; not the icon file's check, which is
#                Python's, not Wine's, and runs here
#   installer    tests/installer/installer_test.sh against the MSIs of dist/
#                (its lower version and probes built here beforehand)
#   screenshots  tests/scripts/screenshots_test.sh: the README's pictures made
#                (every session under this Wine) and checked
# Needs build/win64 (and, for installer, dist/ and build/release-win64) made
# here first. The run's files are in build/second-wine/; each group's output
# goes to the standard output, and the status is not 0 when the system
# could not be made or any group failed, each named with its reason.
# What shows why a test failed there is kept in build/failures/second-wine/
# (tests/support/keep_evidence.sh; its folder is named in the failure).
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
jobs="${TAMBERLO_JOBS:-$(nproc)}"

# (The release is wine-system.sh's choice, read from its folder's name.)
release=""
groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(ctest installer screenshots)

began=$(date +%s)
step() { printf -- '---- second Wine%s [%ss]: %s\n' "${release:+ ($release)}" "$(($(date +%s) - began))" "$*"; }

[ -f build/win64/tamberlo.exe ] || { echo "second_wine: FAIL: build/win64 is not built" >&2; exit 1; }

# The whole run is one use of the system (scripts/debian/with-system.sh):
# no removal or key change takes it away between the groups.
if [ -z "${TAMBERLO_SYSTEM:-}" ]; then
  step "the Debian system (scripts/debian/wine-system.sh${TAMBERLO_SECOND_WINE:+ $TAMBERLO_SECOND_WINE})"
  exec bash scripts/debian/with-system.sh scripts/debian/wine-system.sh -- bash "${BASH_SOURCE[0]}" "$@"
fi
system="$TAMBERLO_SYSTEM"
release="$(basename "$(dirname "$system")")"
release="${release#wine-}"
step "ready: $system ($(cat "$system/wine-version"))"

# The system's own build/: a copy of the win64 build (its Wine prefixes and
# test logs stay apart from this machine's runs beside it).
work="$root/build/second-wine"
source scripts/debian/mounts.sh
remove_label=second_wine remove_ours "$work" || { echo "second_wine: FAIL: $work could not be removed" >&2; exit 1; }
mkdir -p "$work/build"
cp -a build/win64 "$work/build/win64"
rm -rf "$work/build/win64/tests/"*wineprefix* "$work/build/win64/tests/"*.lock
in_system() { bash scripts/debian/in-system.sh "$system" "$work/build" "$@"; }
# Its failures' evidence: build/failures/ there (that is $work/build/failures
# here), brought into this tree's failures folder at the end. A pass keeps
# none: an earlier run's goes.
failures="${TAMBERLO_FAILURES_DIR:-$root/build/failures}"
rm -rf "$failures/second-wine"
export TAMBERLO_FAILURES_DIR="$root/build/failures" TAMBERLO_FAILURES_STEP=second-wine

failed=()
for group in "${groups[@]}"; do
  group_began=$(date +%s)
  step "$group"
  rc=0
  case "$group" in
    ctest)
      in_system ctest --preset win64 -j "$jobs" -E '^tamberlo_icon$' || rc=$?
      ;;
    installer)
      # What the test builds for itself (the lower version's MSI, its probe)
      # is built here, where the compilers are, into the folder it uses there.
      TAMBERLO_INSTALLER_WORK="$work/build/installer-test" \
        bash tests/installer/installer_test.sh --prepare || rc=$?
      [ "$rc" -ne 0 ] ||
        in_system env TAMBERLO_INSTALLER_PREPARED=1 TAMBERLO_CLOSE_APP=build/win64/tests/close_app.exe \
          bash tests/installer/installer_test.sh || rc=$?
      ;;
    screenshots)
      in_system env TAMBERLO_SCREENSHOTS_ONE_WINE=1 bash tests/scripts/screenshots_test.sh || rc=$?
      ;;
    *)
      echo "second_wine: no group '$group'" >&2
      rc=2
      ;;
  esac
  step "$group: status $rc after $(($(date +%s) - group_began)) s"
  [ "$rc" -eq 0 ] || failed+=("$group")
done

if [ -d "$work/build/failures/second-wine" ]; then
  mkdir -p "$failures"
  cp -a "$work/build/failures/second-wine" "$failures/"
  step "what shows why each failure came is kept in $failures/second-wine: $(cd "$failures/second-wine" && ls | tr '\n' ' ')"
fi
if [ ${#failed[@]} -gt 0 ]; then
  step "FAIL: ${failed[*]} under $(cat "$system/wine-version")"
  exit 1
fi
step "every group passed under $(cat "$system/wine-version") ($(($(date +%s) - began)) s)"
