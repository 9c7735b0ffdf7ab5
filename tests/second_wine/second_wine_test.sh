#!/usr/bin/env bash
# The Windows tests of this machine's win64 build under a second Wine: the
# Wine of another Debian release, in a system of its own that
# scripts/debian/wine-system.sh makes (once; kept in the user's cache) and
# scripts/debian/in-system.sh runs them in. On Debian 12 (Wine 8) the second
# Wine is unstable's Wine 10 (the system the 32-bit tests use too), which
# answers a program unaware of the display scale as Windows 10 and 11 do; on
# Debian 13 (Wine 10) it is Debian 12's Wine 8. TAMBERLO_SECOND_WINE=
# sid|trixie|bookworm chooses another.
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
# here first. The run's files are in build/second-wine/; what shows why a
# test failed there is kept in build/failures/second-wine/
# (tests/support/wine_system_groups.sh).
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/wine_system_groups.sh"
label="second Wine" step=second-wine builds=(win64) system_args=()
jobs="${TAMBERLO_JOBS:-$(nproc)}"

run_group() {
  case "$1" in
    ctest) in_system ctest --preset win64 -j "$jobs" -E '^tamberlo_icon$' ;;
    installer) installer_group build/win64/tests/close_app.exe ;;
    screenshots) in_system env TAMBERLO_SCREENSHOTS_ONE_WINE=1 bash tests/scripts/screenshots_test.sh ;;
    *) echo "second_wine: no group '$1'" >&2; return 2 ;;
  esac
}

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(ctest installer screenshots)
wine_system_run "${groups[@]}"
