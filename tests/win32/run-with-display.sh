#!/usr/bin/env bash
# Runs a Windows test program under Wine (scripts/wine/run.sh) on a virtual
# X server of its own, so that its windows, dialogs and the notification area
# work. Xvfb chooses a free display itself (-displayfd), which stays safe when
# other runs start at the same moment. Afterwards it waits for the Wine server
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

displayfile="$(mktemp)"
# Its screen also in a file (-fbdir), kept at a failure where no ImageMagick
# is (the 32-bit machine).
fbdir="$(mktemp -d)"
export TAMBERLO_XVFB_FBDIR="$fbdir"
Xvfb -displayfd 3 -screen 0 1024x768x24 -fbdir "$fbdir" -nolisten tcp 3>"$displayfile" >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$displayfile" "$fbdir"' EXIT
for _ in $(seq 1 100); do
  [ -s "$displayfile" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
display="$(tr -dc '0-9' <"$displayfile")"
if [ -z "$display" ]; then
  echo "run-with-display: the virtual X server did not start" >&2
  exit 1
fi
DISPLAY=":$display" "${evidence[@]}" "$runner" "$@"
rc=$?
wait_for_wine
exit "$rc"
