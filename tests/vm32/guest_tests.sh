#!/bin/bash
# Runs in the 32-bit test machine (its init runs the job disk's run.sh, which
# is this file): the win32 build's tests under the machine's 32-bit Wine,
# group by group, each in a fresh copy of the Wine prefix made when the
# machine was built. The host's tree is reached at its own path (a link to
# the job disk's tree/), so that the paths built into the test programs hold.
# For each group: its output in out/<group>.log, its status and seconds in
# out/summary; what a failing group leaves (its Wine traces) in out/<group>/,
# and what shows why a test failed in out/failures/vm32/<test>/
# (tests/support/keep_evidence.sh: the display from Xvfb's frame buffer, as
# the machine has no ImageMagick; the host brings them into build/failures/).
set -uo pipefail
job=/job
out="$job/out"
mkdir -p "$out"
source "$job/env"   # host_root, groups, win32, the filters, TAMBERLO_TIME_FACTOR
mkdir -p "$(dirname "$host_root")"
ln -sfn "$job/tree" "$host_root"
cd "$host_root" || exit 1

export TAMBERLO_TIME_FACTOR TAMBERLO_REQUIRE_ALL=1
export TAMBERLO_FAILURES_DIR="$out/failures" TAMBERLO_FAILURES_STEP=vm32
# A virtual X server of the tests that writes its screen into a file there
# (the display kept at a failure): xvfb-run's own screen, and -fbdir.
fb_x() {  # NAME: xvfb-run's server arguments; TAMBERLO_XVFB_FBDIR set for it
  mkdir -p "/tmp/fb.$1"
  echo "-screen 0 1280x1024x24 -fbdir /tmp/fb.$1"
}
# The 32-bit loader (Debian's wine picks it for a 32-bit prefix) and its server.
export TAMBERLO_WINE=/usr/bin/wine WINESERVER=/usr/bin/wineserver WINEARCH=win32
[ -x /usr/lib/wine/wineserver32 ] && export WINESERVER=/usr/lib/wine/wineserver32
export TAMBERLO_LOCALE=zh_CN.UTF-8
template=/opt/tamberlo/prefix

echo "guest: $(uname -srm); $(wine --version 2>/dev/null); time factor $TAMBERLO_TIME_FACTOR"
echo "guest: $(grep -c ^processor /proc/cpuinfo) CPUs, $(awk '/MemTotal/ {print $2 " kB"}' /proc/meminfo)"
echo "guest: the prefix $(du -sm "$template" | cut -f1) MB; /tmp $(df -m --output=size /tmp | tail -1) MB"

# The prefixes are copied into /tmp (memory; some 600 MB each): room for
# the three that the two lanes hold at once, each group removing its own
# when done.
mount -o remount,size=4G /tmp
fresh_prefix() {  # DIR: a copy of the prefix made with the machine
  rm -rf "$1" "$1.lock"
  cp -a "$template" "$1" || { echo "guest: the prefix could not be copied to $1"; df -h /tmp; return 1; }
}
end_wine() {  # DIR: its programs ended, the prefix removed
  WINEPREFIX="$1" timeout 60 "$WINESERVER" -k 2>/dev/null || true
  rm -rf "$1" "$1.lock"
}
in_prefix() {  # DIR COMMAND...: the command's status, run in a fresh copy at DIR
  local p="$1"
  shift
  fresh_prefix "$p" || return 1
  TAMBERLO_WINEPREFIX="$p" "$@"
  local rc=$?
  end_wine "$p"
  return $rc
}

# Progress on the machine's console too (the host keeps it).
say() {
  echo "$*"
  echo "$*" >/dev/console 2>/dev/null || true
}

run_group() {  # NAME COMMAND...
  local name="$1"
  shift
  local began=$(date +%s) rc
  say "guest: ---- $name (the machine's clock: $(date '+%a %F %T'))"
  if [ "${console:-0}" = 1 ]; then
    # (Followed live on the machine's console too.)
    "$@" 2>&1 | tee "$out/$name.log" | sed "s/^/$name: /" >/dev/console
    rc=${PIPESTATUS[0]}
  else
    "$@" >"$out/$name.log" 2>&1
    rc=$?
  fi
  local took=$(( $(date +%s) - began ))
  echo "$name $rc $took" >>"$out/summary"
  say "guest: ---- $name: status $rc after $took s ($(date '+%a %T'))"
}

# The platform tests (the Windows platform layer, the settings-store cases
# against Wine's registry, the record as shell32 receives it) and the logic
# tests, each program on a display of its own in its own prefix.
platform_tests() {
  in_prefix /tmp/prefix-platform bash tests/win32/run-with-display.sh \
    "$win32/tests/tamberlo_win32_tests.exe" --gtest_color=no --gtest_filter="$platform_filter"
}
logic_tests() {
  in_prefix /tmp/prefix-logic bash tests/win32/run-with-display.sh \
    "$win32/tests/tamberlo_tests.exe" --gtest_color=no
}

# The end-to-end tests of tamberlo.exe: the program driven from outside, the
# shell's log read back (as tests/CMakeLists.txt runs them for win64). They
# take longest: in two halves (GoogleTest's shards), one in each lane.
# Wine starts its shell once, for the first window call in a prefix; when
# its taskbar never appears (seen once here, under a heavy load), the test
# program says so and every case needing it fails. Such a half runs once
# more, in a new prefix, and says so; any other failure stands.
e2e_tests() {  # SHARD (1 or 2)
  local trace="$out/e2e.$1/wine-stderr.log" attempt="$out/e2e.$1/attempt.log" rc try
  mkdir -p "$out/e2e.$1"
  for try in 1 2; do
    in_prefix "/tmp/prefix-e2e.$1" env GTEST_TOTAL_SHARDS=2 GTEST_SHARD_INDEX=$(($1 - 1)) \
      TAMBERLO_E2E_TRACE="$trace" WINEDEBUG="${e2e_winedebug:--all,+pid,+systray,+tooltips,err+all}" \
      TAMBERLO_XVFB_FBDIR="/tmp/fb.e2e.$1" xvfb-run -n "$((20 + $1))" -s "$(fb_x "e2e.$1")" \
      bash tests/support/with_evidence.sh vm32 "tamberlo_e2e.$1" --stderr "$trace" -- \
      scripts/wine/run.sh "$win32/tests/tamberlo_e2e_tests.exe" --gtest_color=no \
      --gtest_filter="$e2e_filter" ${e2e_also_disabled:+--gtest_also_run_disabled_tests} \
      >"$attempt" 2>>"$out/e2e.$1/wrapper.log"
    rc=$?
    cat "$attempt"
    [ $rc -ne 0 ] && [ $try -eq 1 ] && grep -q "the shell's taskbar did not appear" "$attempt" || break
    tail -n 30 "$trace"
    say "guest: e2e.$1: Wine's shell never showed its taskbar; the half runs once more, in a new prefix"
    mv "$trace" "$out/e2e.$1/wine-stderr.first.log"
  done
  rm -f "$attempt"
  if [ $rc -eq 0 ]; then rm -f "$trace"; else tail -n 30 "$trace"; fi
  return $rc
}
wallpaper_e2e_tests() {
  in_prefix /tmp/prefix-wallpaper env TAMBERLO_XVFB_FBDIR=/tmp/fb.wallpaper \
    xvfb-run -n 23 -s "$(fb_x wallpaper)" bash tests/support/with_evidence.sh vm32 tamberlo_wallpaper_e2e -- \
    scripts/wine/run.sh "$win32/tests/tamberlo_wallpaper_e2e_tests.exe" --gtest_color=no \
    --gtest_filter="$wallpaper_filter"
}

# A DLL planted beside the program, under the name of each DLL it imports
# that is not a known one, is not loaded for it (tests/win32/plant_test.sh;
# objdump's listing of the imports comes from the host).
planted_tests() {
  in_prefix /tmp/prefix-planted env TAMBERLO_XVFB_FBDIR=/tmp/fb.planted \
    xvfb-run -n 25 -s "$(fb_x planted)" bash tests/support/with_evidence.sh vm32 tamberlo_planted_dll -- \
    bash tests/win32/plant_test.sh /job/objdump.sh \
    "$win32/tamberlo.exe" "$win32/tests/plant_marker.dll" "$win32/tests/tamberlo_plant_probe.exe"
}

# The win32 MSI under Wine's msiexec: installed, the program started by the
# Run value's command line, closed as Restart Manager asks, uninstalled.
installer_tests() {
  mkdir -p /tmp/installer-test
  rm -rf build/installer-test
  ln -s /tmp/installer-test build/installer-test
  cp "$job/installer_probe.exe" /tmp/installer-test/installer_probe.exe
  fresh_prefix /tmp/installer-test/pristine-prefix || return 1
  TAMBERLO_INSTALLER_SCENARIOS=install32 TAMBERLO_CLOSE_APP="$win32/tests/close_app.exe" \
    TAMBERLO_INSTALLER_PREPARED=1 TAMBERLO_INSTALLER_TEST_DISPLAY=1 TAMBERLO_INSTALLER_KEEP_SERVER=1 \
    TAMBERLO_XVFB_FBDIR=/tmp/fb.installer xvfb-run -n 24 -s "$(fb_x installer)" bash tests/installer/installer_test.sh
  local rc=$?
  [ $rc -eq 0 ] || { mkdir -p "$out/installer"; cp /tmp/installer-test/*.log "$out/installer/" 2>/dev/null; }
  rm -rf /tmp/installer-test
  return $rc
}

run_one() {  # GROUP
  case "$1" in
    platform) run_group platform platform_tests ;;
    logic) run_group logic logic_tests ;;
    e2e.1) run_group e2e.1 e2e_tests 1 ;;
    e2e.2) run_group e2e.2 e2e_tests 2 ;;
    wallpaper) run_group wallpaper wallpaper_e2e_tests ;;
    installer) run_group installer installer_tests ;;
    planted) run_group planted planted_tests ;;
    *) say "guest: no group $1"; echo "$1 2 0" >>"$out/summary" ;;
  esac
}

# Two lanes, one per processor, each group in its own prefix on its own X
# display: a half of the end-to-end tests in each, the installer in
# one and the other groups in the other, so that both take about as long
# (some 11 and 12 minutes on an otherwise idle 2-core machine).
lane1=() lane2=()
for g in $groups; do
  case "$g" in
    e2e) lane1=(e2e.1 "${lane1[@]}"); lane2=(e2e.2 "${lane2[@]}") ;;
    installer) lane2=(installer "${lane2[@]}") ;;
    *) lane1+=("$g") ;;
  esac
done
( for g in "${lane1[@]}"; do run_one "$g"; done ) &
lane_pid=$!
for g in "${lane2[@]}"; do run_one "$g"; done
wait "$lane_pid"

# Every part has its line with status 0.
failed=0
for g in "${lane1[@]}" "${lane2[@]}"; do
  status="$(awk -v g="$g" '$1 == g { print $2 }' "$out/summary" 2>/dev/null)"
  [ "$status" = 0 ] || { say "guest: $g: status ${status:-none}"; failed=1; }
done
exit $failed
