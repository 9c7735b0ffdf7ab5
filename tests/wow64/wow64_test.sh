#!/usr/bin/env bash
# The win32 build's tests as 64-bit Windows runs a 32-bit program: under a
# WoW64 Wine (Debian unstable's, which runs 32-bit programs in 64-bit
# processes, its system folder and registry redirected for them), in a
# Debian system of its own (scripts/debian/wine-system.sh --wow64, once;
# kept in the user's cache), run there by scripts/debian/in-system.sh.
#   tests/wow64/wow64_test.sh [GROUP...]
# Groups (all, in this order, by default):
#   ctest      every Windows test of build/win32 (ctest --preset win32): the
#              platform tests and the settings store against the real
#              registry under code page 936, the logic tests as a 32-bit
#              program, both end-to-end tests (the icon's size at each
#              display scale among them), the evidence kept at a failure, the
#              planted-DLL test, the executable's headers; not the icon
#              file's check (Python's, not Wine's: it runs here)
#   installer  the win32 MSI of dist/ under msiexec (tests/installer/
#              installer_test.sh, its install32 scenario): installed, the
#              program started by its Run value, closed by the 32-bit
#              close_app.exe as Restart Manager asks, uninstalled
# Needs build/win32 and, for installer, dist/ (scripts/release.sh) made
# here first. The run's files are in build/wow64/; what shows why a test
# failed there is kept in build/failures/wow64/
# (tests/support/wine_system_groups.sh).
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/wine_system_groups.sh"
label=WoW64 step=wow64 builds=(win32) system_args=(--wow64)
jobs="${TAMBERLO_JOBS:-$(nproc)}"

run_group() {
  case "$1" in
    ctest) in_system ctest --preset win32 -j "$jobs" -E '^tamberlo_icon$' ;;
    installer) installer_group build/win32/tests/close_app.exe TAMBERLO_INSTALLER_SCENARIOS=install32 ;;
    *) echo "wow64: no group '$1'" >&2; return 2 ;;
  esac
}

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(ctest installer)
wine_system_run "${groups[@]}"
