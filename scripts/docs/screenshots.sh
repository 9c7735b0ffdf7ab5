#!/usr/bin/env bash
# Makes the README's pictures of Tamberlo under Wine:
#
#   scripts/docs/screenshots.sh [--sessions "tray windows scaled"] [OUTDIR]   (default: docs/)
#
# The win64 program (build/win64, built here when missing) runs on a Wine
# virtual desktop of its own (1024 x 768) on a virtual X server of its own, in
# a fresh Wine prefix with the Simplified Chinese locale, with a picture
# assigned to every weekday. tests/tools/ui_driver.exe does what the user and
# the shell would (a right-button press on the icon, a menu key, a
# double-click) and waits, with a bound, until the window asked for is
# drawn; the screen is then captured (ImageMagick's import) and cut to that
# window. Written into OUTDIR:
#
#   tray-notice.png      the notification area with the start-up notice
#   menu.png             the icon's open popup menu
#   file-dialog.png      the file dialog of a weekday item (Monday)
#   about.png            the About window
#   menu-150.png         the popup menu with Wine's screen scale at 150 %
#   about-150.png        the About window at 150 %
#
# Three sessions make them: "tray" (the notification area: notice and menu,
# 96 DPI), "windows" (the file dialog and the About window, 96 DPI) and
# "scaled" (menu and About window at 150 %, 144 DPI). The last two need
# Wine 10: Wine 8 draws the caption buttons of a window in our Chinese
# locale with another font than its Marlett (they come out as the letters
# "0 1 r"), and leaves a window unaware of the screen's scale at its logical
# size, cutting its texts, where Windows and Wine 10 draw it enlarged. Where
# this machine's Wine is older, those sessions run in the Debian 13 system of
# the second Wine platform (scripts/debian/wine-system.sh trixie, made when
# missing); "tray" runs here (Wine 8's own desktop has its taskbar at the
# bottom right, as Windows has; Wine 10's at the top left). Each session
# says which Wine made its pictures. --sessions makes only those named;
# TAMBERLO_SCREENSHOTS_ONE_WINE=1 makes every session under this machine's
# Wine (to test the script under one Wine).
#
# It also prints the icon sizes the system gives the program at 96 and at
# 144 DPI (ui_driver metrics). Everything it started is ended at the end
# (the Wine server of its own prefix, its X server), also after a failure.
# A failure keeps what shows why in build/failures/screenshots/
# screenshots-SESSION/ (tests/support/keep_evidence.sh): the display, Wine's
# output (its errors on), the prefix's processes and registry files.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/tests/support/keep_evidence.sh"
export WINEDEBUG="${WINEDEBUG:--all,err+all}"
sessions="tray windows scaled"
if [ "${1:-}" = --sessions ]; then
  sessions="$2"
  shift 2
fi
out="${1:-$root/docs}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

for tool in Xvfb import identify python3; do
  command -v "$tool" >/dev/null || { echo "screenshots: $tool missing (scripts/setup.sh installs it)" >&2; exit 127; }
done

build="$root/build/win64"
if [ ! -f "$build/tamberlo.exe" ] || [ ! -f "$build/tests/ui_driver.exe" ]; then
  (cd "$root" && cmake --preset win64 >/dev/null && cmake --build --preset win64 --target tamberlo tamberlo_ui_driver >/dev/null)
fi

work="$(mktemp -d)"
export TAMBERLO_WINEPREFIX="$work/prefix"
xvfb=""
current_session=set-up
for name in set-up tray windows scaled; do
  evidence_drop "$(evidence_folder screenshots "screenshots-$name")"
done
finish() {
  local status=$?
  if [ "$status" -ne 0 ] && [ -z "$current_session" ]; then
    # The other Wine's sessions kept theirs (its build/ is $work/build).
    [ ! -d "$work/build/failures" ] || cp -a "$work/build/failures/." "$(evidence_base)/"
  elif [ "$status" -ne 0 ]; then
    local folder
    folder="$(evidence_folder screenshots "screenshots-$current_session")"
    keep_evidence "$folder" --prefix "$TAMBERLO_WINEPREFIX" "$work/wine.log" >/dev/null || true
    echo "screenshots: FAIL (status $status) in the session $current_session; what shows why is kept in $folder" >&2
    tail -n 20 "$work/wine.log" 2>/dev/null | sed 's/^/  /' >&2
  fi
  timeout 30 "$root/scripts/wine/server.sh" -k 2>/dev/null || true
  timeout 30 "$root/scripts/wine/server.sh" -w 2>/dev/null || true
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap finish EXIT

# A virtual X server of its own (tests/support/x_server.sh), held by a
# command that names its display and waits until finish ends it.
bash "$root/tests/support/x_server.sh" --screen 1024x768x24 -- \
  bash -c 'printf "%s\n%s\n" "$DISPLAY" "$XAUTHORITY" >"$0.new" && mv "$0.new" "$0" && exec sleep infinity' \
  "$work/display" &
xvfb=$!
until { read -r DISPLAY && read -r XAUTHORITY; } 2>/dev/null <"$work/display"; do
  kill -0 "$xvfb" 2>/dev/null || { wait "$xvfb" || true; xvfb=""; echo "screenshots: no X server" >&2; exit 1; }
  sleep 0.1
done
export DISPLAY XAUTHORITY

# Wine's output in $work/wine.log (kept after a failure).
wine() { "$root/scripts/wine/run.sh" "$@" 2>>"$work/wine.log"; }
driver() { wine "$build/tests/ui_driver.exe" "$@" | tr -d '\r'; }

# The prefix, with the program and the picture on its C: drive.
wine wineboot -i >/dev/null 2>&1 || true
drive_c="$TAMBERLO_WINEPREFIX/drive_c"
mkdir -p "$drive_c/Tamberlo" "$drive_c/Pictures"
cp "$build/tamberlo.exe" "$drive_c/Tamberlo/"
python3 - "$drive_c/Pictures/meadow.bmp" <<'EOF'
# A flat landscape (few colours, so the pictures stay small), as a 24-bit BMP.
import struct, sys
w, h = 1024, 768
rows = []
for y in range(h):
    row = bytearray()
    for x in range(w):
        if (x - 760) ** 2 + (y - 180) ** 2 <= 70 ** 2:
            c = (255, 214, 64)
        elif y > 520 + 60 * ((x - 300) / 700) ** 2 - 40:
            c = (56, 132, 60) if y > 600 + 30 * ((x - 700) / 500) ** 2 else (92, 170, 80)
        else:
            c = (112, 168, 224) if y < 300 else (150, 196, 236)
        row += bytes((c[2], c[1], c[0]))
    rows.append(bytes(row))
data = b"".join(reversed(rows))
with open(sys.argv[1], "wb") as f:
    f.write(b"BM" + struct.pack("<IHHI", 54 + len(data), 0, 0, 54))
    f.write(struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0))
    f.write(data)
EOF
picture='C:\Pictures\meadow.bmp'
for day in Sunday Monday Tuesday Wednesday Thursday Friday Saturday; do
  wine reg add 'HKCU\Software\Ferrowind\Settings' /v "$day" /t REG_SZ /d "$picture" /f >/dev/null
done
# Chinese characters in Wine's own user-interface font (Tahoma, of Debian's
# fonts-wine) fall back to the CJK font, as Windows links its own to
# Microsoft YaHei: without the link they would be drawn as boxes.
for face in Tahoma "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif"; do
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v "$face" \
    /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei' /f >/dev/null
done
# The desktop draws the wallpaper it finds when it starts.
wine reg add 'HKCU\Control Panel\Desktop' /v Wallpaper /t REG_SZ /d "$picture" /f >/dev/null

# Captures the screen into $1, cut to the rectangle "left top width height"
# of $2 grown by a margin ($3 "window"), or stretched to the screen's corner
# nearest to it, where the notification area is ($3 "corner": Wine 8's own
# desktop has its taskbar at the bottom right, Wine 10's at the top left).
capture() {
  local name="$1" rect="$2" how="$3" left top width height
  read -r left top width height <<<"$rect" || true
  for v in "$left" "$top" "$width" "$height"; do
    [[ "$v" =~ ^-?[0-9]+$ ]] || { echo "screenshots: no rectangle for $name: '$rect'" >&2; return 1; }
  done
  local margin=12 sw=1024 sh=768
  local x0=$((left - margin)) y0=$((top - margin)) x1=$((left + width + margin)) y1=$((top + height + margin))
  if [ "$how" = corner ]; then
    if ((left + width / 2 < sw / 2)); then x0=0; else x1=$sw; fi
    if ((top + height / 2 < sh / 2)); then y0=0; else y1=$sh; fi
  fi
  ((x0 < 0)) && x0=0; ((y0 < 0)) && y0=0; ((x1 > sw)) && x1=$sw; ((y1 > sh)) && y1=$sh
  import -display "$DISPLAY" -window root -crop "$((x1 - x0))x$((y1 - y0))+$x0+$y0" +repage \
    -strip -define png:exclude-chunks=date,time -colors 256 "$out/$name"
  echo "screenshots: $name ($((x1 - x0)) x $((y1 - y0)))"
}

# A driver step, then the capture of what it shows: shot NAME HOW STEP...
shot() {
  local name="$1" how="$2" rect
  shift 2
  rect="$(driver "$@")"
  capture "$name" "$rect" "$how"
}

# One run of the program on its own desktop at the given scale.
session() {
  local dpi="$1"
  timeout 30 "$root/scripts/wine/server.sh" -k 2>/dev/null || true
  timeout 30 "$root/scripts/wine/server.sh" -w 2>/dev/null || true
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null
  # Every program of the prefix opens on this desktop, the driver's too.
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /t REG_SZ /d tamberlo /f >/dev/null
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v tamberlo /t REG_SZ /d 1024x768 /f >/dev/null
  (wine explorer /desktop=tamberlo,1024x768 >/dev/null &)
  # The program starts once the shell is there, as at a sign-in.
  driver desktop
  (cd "$drive_c/Tamberlo" && wine 'C:\Tamberlo\tamberlo.exe' >/dev/null &)
}

metrics() {
  echo "screenshots: at $1 DPI:"
  driver metrics | sed 's/^/  /'
}

wine_version="$(wine --version 2>/dev/null | tr -d '\r' || true)"
wine_major="$(sed -n 's/^wine-\([0-9]*\).*/\1/p' <<<"$wine_version")"
here_sessions=""
elsewhere_sessions=""
for name in $sessions; do
  if [ "$name" != tray ] && [ "${wine_major:-0}" -lt 10 ] && [ -z "${TAMBERLO_SCREENSHOTS_ONE_WINE:-}" ]; then
    elsewhere_sessions="${elsewhere_sessions:+$elsewhere_sessions }$name"
  else
    here_sessions="${here_sessions:+$here_sessions }$name"
  fi
done

session_tray() {
  session 96
  echo "screenshots: the notification area at 96 DPI under $wine_version"
  shot tray-notice.png corner notice
  metrics 96
  driver notice-gone
  shot menu.png corner menu
  driver close-menu
  driver exit
}

session_windows() {
  session 96
  echo "screenshots: the windows at 96 DPI under $wine_version"
  driver notice >/dev/null  # the start-up has ended
  shot file-dialog.png window day m Monday
  driver cancel Monday
  shot about.png window about
  driver hide
  driver exit
}

session_scaled() {
  session 144
  echo "screenshots: at 144 DPI under $wine_version"
  driver notice >/dev/null  # the start-up has ended
  driver notice-gone
  shot menu-150.png corner menu
  metrics 144
  driver close-menu
  shot about-150.png window about
  driver hide
  driver exit
}

for name in $here_sessions; do
  current_session="$name"
  "session_$name"
done
if [ -n "$elsewhere_sessions" ]; then
  echo "screenshots: the sessions $elsewhere_sessions under Debian 13's Wine ($wine_version cannot draw them as Windows does)"
  system="$(bash "$root/scripts/debian/wine-system.sh" trixie)"
  mkdir -p "$work/build/win64/tests"
  cp "$build/tamberlo.exe" "$work/build/win64/"
  cp "$build/tests/ui_driver.exe" "$work/build/win64/tests/"
  # (Its /tmp is this machine's, so it writes there and they are moved here.)
  mkdir -p "$work/elsewhere"
  current_session=""
  TAMBERLO_FAILURES_DIR="$root/build/failures" bash "$root/scripts/debian/in-system.sh" "$system" "$work/build" \
    bash scripts/docs/screenshots.sh --sessions "$elsewhere_sessions" "$work/elsewhere"
  cp "$work/elsewhere/"*.png "$out/"
fi
