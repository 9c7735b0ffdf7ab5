#!/usr/bin/env bash
# Runs a Windows test program under Wine (scripts/wine/run.sh) on a virtual
# X server of its own, so that its windows, dialogs and the notification area
# work (tests/support/x_server.sh). Afterwards it waits for the Wine server
# of the prefix to end, so that no Wine process outlives the display. Without
# Xvfb the program runs without a display and its window tests skip. A
# failing run keeps its output (Wine's errors in it), the display, the
# prefix's processes and registry files in build/failures/win64/PROGRAM/
# (tests/support/with_evidence.sh; the second Wine and the 32-bit machine
# choose another step there).
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
runner="$here/../../scripts/wine/run.sh"
: "${TAMBERLO_WINEPREFIX:=$here/../../build/wineprefix}"
export TAMBERLO_WINEPREFIX
evidence=(bash "$here/../support/with_evidence.sh" win64 "$(basename "$1" .exe)" --wait-server --)

wait_for_wine() {
  timeout 60 "$here/../../scripts/wine/server.sh" -w 2>/dev/null || true
}

if ! command -v Xvfb >/dev/null 2>&1; then
  "${evidence[@]}" "$runner" "$@"
  rc=$?
  wait_for_wine
  exit "$rc"
fi

# Its screen also in a file (-fbdir), kept at a failure where no ImageMagick
# is (the 32-bit machine). Wine's server is waited for while the display is
# still there.
fbdir="$(mktemp -d)"
trap 'rm -rf "$fbdir"' EXIT
bash "$here/../support/x_server.sh" --screen 1024x768x24 --fbdir "$fbdir" -- \
  bash -c 'rc=0; "$@" || rc=$?; timeout 60 "$0" -w 2>/dev/null; exit "$rc"' \
  "$here/../../scripts/wine/server.sh" "${evidence[@]}" "$runner" "$@"
