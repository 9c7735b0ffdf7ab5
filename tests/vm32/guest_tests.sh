#!/bin/bash
# Runs in the 32-bit test machine (its init runs the job disk's run.sh, which
# is this file): the win32 build's tests under the machine's 32-bit Wine,
# group by group, each in a fresh copy of the Wine prefix made when the
# machine was built. The host's tree is reached at its own path (a link to
# the job disk's tree/), so that the paths built into the test programs hold.
# For each group: its output in out/<group>.log, its status and seconds in
# out/summary; what a failing group leaves (its Wine traces) in out/<group>/.
set -uo pipefail
job=/job
out="$job/out"
mkdir -p "$out"
source "$job/env"   # host_root, groups, win32, the filters, TAMBERLO_TIME_FACTOR
mkdir -p "$(dirname "$host_root")"
ln -sfn "$job/tree" "$host_root"
cd "$host_root" || exit 1

export TAMBERLO_TIME_FACTOR TAMBERLO_REQUIRE_ALL=1
# The 32-bit loader (Debian's wine picks it for a 32-bit prefix) and its server.
export TAMBERLO_WINE=/usr/bin/wine WINESERVER=/usr/bin/wineserver WINEARCH=win32
[ -x /usr/lib/wine/wineserver32 ] && export WINESERVER=/usr/lib/wine/wineserver32
export TAMBERLO_LOCALE=zh_CN.UTF-8
template=/opt/tamberlo/prefix

echo "guest: $(uname -srm); $(wine --version 2>/dev/null); time factor $TAMBERLO_TIME_FACTOR"
echo "guest: $(grep -c ^processor /proc/cpuinfo) CPUs, $(awk '/MemTotal/ {print $2 " kB"}' /proc/meminfo)"

fresh_prefix() {  # DIR: a copy of the prefix made with the machine
  rm -rf "$1" "$1.lock"
  cp -a "$template" "$1"
}
end_wine() {  # DIR
  WINEPREFIX="$1" timeout 60 "$WINESERVER" -k 2>/dev/null || true
}

# Progress on the machine's console too (the host keeps it).
say() {
  echo "$*"
  echo "$*" >/dev/console 2>/dev/null || true
}

failed=0
run_group() {  # NAME COMMAND...
  local name="$1"
  shift
  local began=$(date +%s) rc
  say "guest: ---- $name"
  "$@" >"$out/$name.log" 2>&1
  rc=$?
  local took=$(( $(date +%s) - began ))
  echo "$name $rc $took" >>"$out/summary"
  say "guest: ---- $name: status $rc after $took s"
  [ "$rc" -eq 0 ] || failed=1
}

# The platform tests (the Windows platform layer, the settings-store cases
# against Wine's registry, the record as shell32 receives it) and the logic
# tests, each program on a display of its own in its own prefix.
platform_tests() {
  local p=/tmp/prefix-platform
  fresh_prefix "$p"
  TAMBERLO_WINEPREFIX="$p" bash tests/win32/run-with-display.sh \
    "$win32/tests/tamberlo_win32_tests.exe" --gtest_color=no --gtest_filter="$platform_filter"
  local rc=$?
  end_wine "$p"
  return $rc
}
logic_tests() {
  local p=/tmp/prefix-logic
  fresh_prefix "$p"
  TAMBERLO_WINEPREFIX="$p" bash tests/win32/run-with-display.sh \
    "$win32/tests/tamberlo_tests.exe" --gtest_color=no
  local rc=$?
  end_wine "$p"
  return $rc
}

# The end-to-end tests of tamberlo.exe: the program driven from outside, the
# shell's log read back (as tests/CMakeLists.txt runs them for win64).
e2e_tests() {
  local p=/tmp/prefix-e2e trace="$out/e2e/wine-stderr.log"
  mkdir -p "$out/e2e"
  fresh_prefix "$p"
  TAMBERLO_WINEPREFIX="$p" TAMBERLO_E2E_TRACE="$trace" WINEDEBUG="${e2e_winedebug:--all,+pid,+systray,+tooltips}" \
    xvfb-run -a scripts/wine-run.sh "$win32/tests/tamberlo_e2e_tests.exe" --gtest_color=no \
    --gtest_filter="$e2e_filter" 2>"$trace"
  local rc=$?
  end_wine "$p"
  if [ $rc -eq 0 ]; then rm -f "$trace"; else tail -n 30 "$trace"; fi
  return $rc
}
wallpaper_e2e_tests() {
  local p=/tmp/prefix-wallpaper
  fresh_prefix "$p"
  TAMBERLO_WINEPREFIX="$p" xvfb-run -a scripts/wine-run.sh \
    "$win32/tests/tamberlo_wallpaper_e2e_tests.exe" --gtest_color=no --gtest_filter="$wallpaper_filter"
  local rc=$?
  end_wine "$p"
  return $rc
}

# The win32 MSI under Wine's msiexec: installed, the program started by the
# Run value's command line, closed as Restart Manager asks, uninstalled.
installer_tests() {
  mkdir -p /tmp/installer-test
  rm -rf build/installer-test
  ln -s /tmp/installer-test build/installer-test
  cp "$job/installer_probe.exe" /tmp/installer-test/installer_probe.exe
  fresh_prefix /tmp/installer-test/pristine-prefix
  TAMBERLO_INSTALLER_SCENARIOS=install32 TAMBERLO_CLOSE_APP="$win32/tests/close_app.exe" \
    TAMBERLO_INSTALLER_PREPARED=1 bash tests/installer/installer_test.sh
  local rc=$?
  [ $rc -eq 0 ] || { mkdir -p "$out/installer"; cp /tmp/installer-test/*.log "$out/installer/" 2>/dev/null; }
  return $rc
}

for g in $groups; do
  case "$g" in
    platform) run_group platform platform_tests ;;
    logic) run_group logic logic_tests ;;
    e2e) run_group e2e e2e_tests ;;
    wallpaper) run_group wallpaper wallpaper_e2e_tests ;;
    installer) run_group installer installer_tests ;;
    *) echo "guest: no group $g"; failed=1 ;;
  esac
done
exit $failed
