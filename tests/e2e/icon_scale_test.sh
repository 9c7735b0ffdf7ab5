#!/usr/bin/env bash
# The notification icon's size at each display scale: for LogPixels 96, 120,
# 144 and 192 in turn, Wine's server (and with it its desktop) restarted so
# that the session starts at that scale, then the wallpaper end-to-end
# test's case that reads the icon's size from Wine's record.
#   icon_scale_test.sh WALLPAPER_E2E_TESTS_EXE PREFIX
# Runs in the Wine prefix PREFIX (made when missing), each step bounded;
# fails naming the scales whose icon had another size, each one's evidence
# kept in build/failures/win64/tamberlo_icon_scale.DPI/.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exe="${1:?the wallpaper end-to-end test program}"
export TAMBERLO_WINEPREFIX="${2:?a Wine prefix}"
runner="$here/../../scripts/wine/run.sh"
server="$here/../../scripts/wine/server.sh"
factor="${TAMBERLO_TIME_FACTOR:-1}"

restart() {
  timeout $((60 * factor)) "$server" -k 2>/dev/null || true
  timeout $((60 * factor)) "$server" -w 2>/dev/null || true
}
failed=()
for dpi in 96 120 144 192; do
  restart
  if ! timeout $((120 * factor)) "$runner" reg add 'HKCU\Control Panel\Desktop' /v LogPixels \
       /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1; then
    echo "icon_scale_test: FAIL: LogPixels $dpi could not be set"
    failed+=("$dpi")
    continue
  fi
  restart
  echo "---- LogPixels $dpi"
  if ! timeout $((300 * factor)) bash "$here/../support/x_server.sh" -- bash "$here/../support/with_evidence.sh" win64 \
       "tamberlo_icon_scale.$dpi" -- "$runner" "$exe" --gtest_color=no \
       --gtest_filter=WallpaperProgram.TheNotificationIconComesAtTheScreensSmallIconSize; then
    failed+=("$dpi")
  fi
done
restart
if [ ${#failed[@]} -gt 0 ]; then
  echo "icon_scale_test: FAIL at LogPixels ${failed[*]}"
  exit 1
fi
echo "icon_scale_test: the notification icon at its size at every scale"
