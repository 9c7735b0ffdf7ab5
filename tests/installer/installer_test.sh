#!/usr/bin/env bash
# The per-user MSI packages of dist/ under Wine's msiexec, each scenario in a
# fresh copy of a Wine prefix of its own (build/installer-test/):
#
#   tables     what the package says: per-user, no elevation, nothing for
#              Program Files or HKLM, the Run value with its quotes and its
#              AUTOSTART condition, AUTOSTART without a default and kept
#              off at an upgrade, the launch after an install with a user
#              interface only, the Apps & features properties, the refusal of
#              a downgrade
#   install    /qn: the files, the shortcut's target, the exact Run value,
#              nothing under Program Files or new in HKLM, the Apps & features
#              entry, no program started; the program started by the Run
#              value's command line shows its icon and its start-up notice;
#              asked to close as Restart Manager asks, it ends; uninstall
#              removes program, folder, shortcut, Run value and entry and
#              keeps the weekday settings
#   autostart  AUTOSTART=0: the program without the Run value
#   ui         the package opened with its user interface (msiexec /i without
#              /q), and installed with the basic one (/passive, as winget
#              does, and /qb): afterwards the program runs, icon and notice;
#              an upgrade with /qb: the new program runs
#   upgrade    the same source built as a lower version, then this one: one
#              product, the new files, the Run value; then the lower one again:
#              refused with its message, nothing changed; the lower one
#              with AUTOSTART=0, then this one: no Run value without
#              AUTOSTART, the Run value with AUTOSTART=1
#   install32  the install scenario with the win32 package (run under a WoW64
#              Wine, tests/wow64/, where its program runs)
#   arch       the win32 package installs (its program cannot run here); the
#              win64 one replaces it and the win32 one the win64 one: one
#              product, one folder, one Run value; the win32 one with
#              AUTOSTART=0 replaced by the win64 one: no Run value
#
#   installer_test.sh            every scenario against the packages of dist/
#   installer_test.sh --wrong    each check against a deliberately wrong
#                                package: passes when every one of them fails
#   installer_test.sh --prepare  builds only what the scenarios use (the
#                                lower version's MSI, the probe), for a run
#                                with TAMBERLO_INSTALLER_PREPARED=1 where no
#                                compiler is (the second Wine's system)
# TAMBERLO_INSTALLER_WORK sets its folder (default build/installer-test):
# what --prepare builds and the prefix made once are kept there; each run's
# Wine prefixes and logs are in a folder of the run's own below it (see
# own_folder), and the last run's logs are left in the work folder.
# Every wait is bounded (times TAMBERLO_TIME_FACTOR, for slower machines);
# every failure names its check and what it saw.
set -Eeuo pipefail
# A command that stops the test says so: which one, where, with what status.
trap 'status=$?; echo "installer_test: FAIL: line $LINENO: $BASH_COMMAND exited with status $status" >&2' ERR
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"

# A virtual X server of our own (the program and the shell need a display).
if [ -z "${TAMBERLO_INSTALLER_TEST_DISPLAY:-}" ]; then
  export TAMBERLO_INSTALLER_TEST_DISPLAY=1
  exec bash "$root/tests/support/x_server.sh" -- bash "${BASH_SOURCE[0]}" "$@"
fi

mode="${1:-}"
factor="${TAMBERLO_TIME_FACTOR:-1}"
work="${TAMBERLO_INSTALLER_WORK:-$root/build/installer-test}"
pristine="$work/pristine-prefix"
mkdir -p "$work"
source "$root/scripts/wine/env.sh"
# What shows why a scenario failed is kept in build/failures/installer/
# installer-SCENARIO/ (tests/support/keep_evidence.sh): the display and the
# prefix's processes at its first failed check, its Wine log (the next
# scenario starts it anew), msiexec's logs, the prefix's registry files.
source "$root/tests/support/keep_evidence.sh"
[ -n "$wineserver" ] || { echo "installer_test: no wineserver found" >&2; exit 1; }

version="$(sed -n 's/^project(tamberlo VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)"
old_version=0.9.0
PKG64="$root/dist/tamberlo-$version-win64.msi"
PKG32="$root/dist/tamberlo-$version-win32.msi"
PKG64_OLD="$work/tamberlo-$old_version-win64.msi"
for p in "$PKG64" "$PKG32"; do
  [ -f "$p" ] || { echo "installer_test: $p missing (run scripts/release.sh first)" >&2; exit 1; }
done
upgrade_code="6F1D2C4B-8E3A-4B7D-9C05-2A7E41B3D8F6"
publisher_url="$(sed -n 's/^publisher_url=//p' build/release-win64/release-info.txt 2>/dev/null || true)"
: "${publisher_url:=https://www.ferrowind.example}"

# --- Wine --------------------------------------------------------------------
# Every Wine process writes its trace to one file: the shell (Wine's explorer)
# logs each icon it adds (+systray: add_icon) and each balloon it shows
# (+tooltips: the text as "TOOLTIPS_AddToolT add text", then
# "TOOLTIPS_SetTitleT ... title = ..."); Wine, which has no Restart Manager,
# notes each RegisterApplicationRestart (fixme+process: its command line and
# flags); Wine's errors are on too.
# Every Wine command is bounded (timeout's status 124).
W() {
  TAMBERLO_WINEPREFIX="$prefix" WINEDEBUG=-all,+pid,+systray,+tooltips,fixme+process,err+all \
    timeout $((120 * factor)) "$root/scripts/wine/run.sh" "$@" 2>>"$trace"
}
server() { WINEPREFIX="$prefix" "$wineserver" "$@" 2>/dev/null || true; }
user="$(id -un)"
local_programs="C:\\users\\$user\\AppData\\Local\\Programs"
install_dir_win="$local_programs\\Tamberlo"
installed_exe_win="$install_dir_win\\tamberlo.exe"
install_dir() { echo "$prefix/drive_c/users/$user/AppData/Local/Programs/Tamberlo"; }
shortcut() { echo "$prefix/drive_c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Tamberlo.lnk"; }
shortcut_win="C:\\users\\$user\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Tamberlo.lnk"
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
settings_key='HKCU\Software\Ferrowind\Settings'
installer_key='HKCU\Software\Ferrowind\Tamberlo'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
# Windows Installer records a 32-bit package's entry in the 32-bit view (of
# a 64-bit Windows; a 32-bit one has only the one view).
uninstall_key32='HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall'
uninstall_key_of() {  # PACKAGE
  case "$(msiinfo suminfo "$1" | sed -n 's/^Template: //p')" in
    Intel*) if [ -d "$prefix/drive_c/windows/syswow64" ]; then echo "$uninstall_key32"; else echo "$uninstall_key"; fi ;;
    *) echo "$uninstall_key" ;;
  esac
}
days=(Sunday Monday Tuesday Wednesday Thursday Friday Saturday)
picture_win='C:\tamberlo-test\day.bmp'

# The registry read by reg.exe, a key or value that is not there told from
# one that could not be read (and the uninstall's checks of the registry):
# tests/installer/registry_reads.sh.
source "$root/tests/installer/registry_reads.sh"
product_code() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" { print $2 }'; }

# --- This run's own folder ------------------------------------------------------
# Another run of this test may be running at the same time with a work
# folder of the same path: the second Wine's, in its Debian system where the
# tree is bound at the same path. Its programs and its Wine server are told
# apart from ours by the prefix: it lies in a folder of this run's own below
# the work folder (mktemp's, never another run's), and every check looks
# for "our" programs by that prefix. The folder is held (flock) while the
# run or a Wine process of it lasts, and removed at its end; one that
# nothing holds is a killed run's, removed by the next run.
own_folder() {  # WORK: sets run_dir (the folder), prefix and trace
  local runs d
  exec {runs}>>"$1/runs.lock"
  flock -w $((60 * factor)) "$runs" ||
    { echo "installer_test: $1/runs.lock held by another run for more than $((60 * factor)) s" >&2; exit 1; }
  for d in "$1"/run.*; do
    [ ! -d "$d" ] || flock -n "$d/held" rm -rf "$d" 2>/dev/null || true
  done
  run_dir="$(mktemp -d "$1/run.XXXXXXXXXX")"
  exec {held}>"$run_dir/held"
  flock "$held"
  exec {runs}>&-
  prefix="$run_dir/prefix"
  trace="$run_dir/wine-trace.log"
}
# At the end: the run's Wine ended, its logs left in the work folder, its
# folder removed.
leave_own_folder() {
  local status=$?
  # (A command that stopped the test, see the ERR trap.)
  [ "$status" -eq 0 ] || [ -z "${scenario:-}" ] || keep_scenario_evidence
  server -k
  local f
  for f in wine-trace.log msiexec.log msiexec-start.log; do
    [ ! -f "$run_dir/$f" ] || mv -f "$run_dir/$f" "$work/$f"
  done
  rm -rf "$run_dir"
}

# The process ids of tamberlo.exe running in this run's prefix. (Read with
# the shell's own reads: a command per process would take seconds.)
running() {
  local pid
  for pid in $(processes_with_env "WINEPREFIX=$prefix"); do
    case "$(process_command "$pid")" in *[/\\]tamberlo.exe*) echo "$pid" ;; esac
  done
  return 0
}

# Polls `condition` (a command) every 0.2 s for at most `seconds`.
wait_for() {
  local seconds=$(($1 * factor))
  shift
  local end=$((SECONDS + seconds))
  while :; do
    "$@" && return 0
    [ $SECONDS -lt $end ] || return 1
    sleep 0.2
  done
}

# --- Checks --------------------------------------------------------------------
failures=0
fail() {  # CHECK WHAT-IT-SAW
  echo "FAIL [$scenario] $1: $2"
  failures=$((failures + 1))
  [ "$evidence_of" = "$scenario" ] || keep_scenario_evidence
}
# The scenario's evidence, at its first failure; its logs again at its end.
# (Not for the deliberately wrong packages, whose checks fail on purpose.)
keep_evidence_on_failure=0
evidence_of=""
keep_scenario_evidence() {
  [ "$keep_evidence_on_failure" = 1 ] || return 0
  local folder
  folder="$(evidence_folder installer "installer-$scenario")"
  if [ "$evidence_of" != "$scenario" ]; then
    evidence_of="$scenario"
    keep_evidence "$folder" --prefix "$prefix" "$trace" "$run_dir/msiexec.log" "$run_dir/msiexec-start.log" >/dev/null
    echo "installer_test: [$scenario] what shows why is kept in $folder"
  else
    local f
    for f in "$trace" "$run_dir/msiexec.log" "$run_dir/msiexec-start.log"; do
      [ ! -f "$f" ] || cp "$f" "$folder/"
    done
  fi
}
ok() { echo "ok   [$scenario] $1"; }
expect() {  # CHECK EXPECTED GOT
  if [ "$2" = "$3" ]; then ok "$1"; else fail "$1" "expected '$2', saw '$3'"; fi
}

# A fresh prefix for each scenario, copied from one made once in the work
# folder.
fresh_prefix() {
  server -k
  rm -rf "$prefix"
  # (Made once, under its lock, by the runner, which says why when it cannot
  # be made.)
  if [ ! -f "$pristine/system.reg" ]; then
    TAMBERLO_WINEPREFIX="$pristine" "$root/scripts/wine/run.sh" --make-prefix ||
      { echo "installer_test: the Wine prefix $pristine was not made (the reason above)" >&2; exit 1; }
  fi
  cp -a "$pristine" "$prefix"
  : >"$trace"
  keep_server
  # The weekday settings and their picture, as a user's earlier run left them.
  mkdir -p "$prefix/drive_c/tamberlo-test"
  printf 'BM:\0\0\0\0\0\0\0006\0\0\0(\0\0\0\1\0\0\0\1\0\0\0\1\0\30\0\0\0\0\0\4\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\377\0' \
    >"$prefix/drive_c/tamberlo-test/day.bmp"
  local day reg="$prefix/drive_c/tamberlo-test/settings.reg"
  {
    printf 'REGEDIT4\r\n\r\n[%s]\r\n' "${settings_key/HKCU/HKEY_CURRENT_USER}"
    for day in "${days[@]}"; do printf '"%s"="%s"\r\n' "$day" "${picture_win//\\/\\\\}"; done
  } >"$reg"
  # The prefix's first Wine start can be slow on a loaded machine: one more
  # try before the set-up counts as failed.
  local first=0 second="" got
  W regedit /S 'C:\tamberlo-test\settings.reg' || first=$?
  if [ "$first" -ne 0 ]; then
    second=0
    W regedit /S 'C:\tamberlo-test\settings.reg' || second=$?
  fi
  rm -f "$reg"
  got="$(reg_data "$settings_key" Saturday)"
  if [ "$got" != "$picture_win" ]; then
    echo "installer_test: the weekday settings could not be written to the prefix:" \
      "regedit's status $first${second:+, once more $second}; Saturday = '$got'" >&2
    echo "installer_test: Wine's errors in its log:" >&2
    grep -a ':err:\|^err:\|^wine:' "$trace" | tail -n 5 | sed 's/^/  /' >&2 || true
    exit 1
  fi
}
# With TAMBERLO_INSTALLER_KEEP_SERVER=1 (in the 32-bit test machine) the
# prefix's Wine server, and with it Wine's own services, is kept running
# between the test's Wine commands, as on a machine in use: each command
# then starts in a second or two, not in the ten it takes there to start
# them all again. Ended by `server -k`. (Elsewhere the server ends a few
# seconds after each command, as it always has here.)
keep_server() {
  [ "${TAMBERLO_INSTALLER_KEEP_SERVER:-0}" != 1 ] || server -p >/dev/null 2>&1 </dev/null
}

# What Program Files holds and which HKLM keys there are; the registry
# files are current once the server has ended.
snapshot() {
  server -k
  # (Afterwards the next Wine command starts the server again, kept running.)
  keep_server
  # (A 32-bit Windows has no "Program Files (x86)".)
  (cd "$prefix/drive_c" && { find "Program Files" "Program Files (x86)" -printf '%p %s %T@\n' 2>/dev/null || true; } | sort)
  grep '^\[' "$prefix/system.reg" | sed 's/\] [0-9]*$/]/' | sed 's/^/HKLM /' | sort
}
# Keys new in HKLM and changes under Program Files since `before`, leaving
# out Windows Installer's own records of the product (HKLM ...\Installer\ and
# the Apps & features entry ...\Uninstall\{code}; a 32-bit package's in the
# 32-bit view, Wow6432Node, of a 64-bit prefix).
new_machine_writes() {
  local before="$1"
  comm -13 <(printf '%s\n' "$before") <(snapshot) |
    grep -v -E -e '^HKLM \[Software\\\\(Wow6432Node\\\\)?Microsoft\\\\Windows\\\\CurrentVersion\\\\Installer\\\\' \
            -e '^HKLM \[Software\\\\(Wow6432Node\\\\)?Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\\{[0-9A-F-]*\}\]' || true
}

# msiexec started once more when Wine itself failed to start it (its
# internal error, said so; Wine's words kept in msiexec-start.log):
# tests/installer/msiexec_start.sh.
source "$root/tests/installer/msiexec_start.sh"
msiexec() {  # ARGS...: the exit status of msiexec; its log in $run_dir/msiexec.log
  local rc=0
  start_once_more "$run_dir/msiexec-start.log" \
    W msiexec "$@" /l*v 'Z:'"${run_dir//\//\\}"'\msiexec.log' || rc=$?
  return $rc
}
win_path() { echo "Z:${1//\//\\}"; }

installed_files_are() {  # CHECK PACKAGE: the installed program is the package's
  local x="$run_dir/extract"
  rm -rf "$x" && mkdir -p "$x"
  (cd "$x" && msiextract "$2" >/dev/null)
  local packaged
  packaged="$(find "$x" -name tamberlo.exe | head -n1)"
  if [ ! -f "$(install_dir)/tamberlo.exe" ]; then
    fail "$1" "no $(install_dir)/tamberlo.exe"
  elif cmp -s "$packaged" "$(install_dir)/tamberlo.exe"; then
    ok "$1"
  else
    fail "$1" "$(install_dir)/tamberlo.exe is not the tamberlo.exe of $(basename "$2")"
  fi
  local others
  others="$(cd "$(install_dir)" 2>/dev/null && find . -mindepth 1 ! -name tamberlo.exe | tr '\n' ' ')"
  [ -z "$others" ] || fail "$1" "more in the program folder: $others"
}

check_installed() {  # PACKAGE [autostart]
  local pkg="$1" autostart="${2:-1}"
  installed_files_are "program file is the package's" "$pkg"
  local lnk
  lnk="$(W "$work/installer_probe.exe" shortcut "$shortcut_win" | tr -d '\r')" || true
  expect "Start menu shortcut's target" "target=$installed_exe_win" "$(sed -n '/^target=/p' <<<"$lnk")"
  local icon
  icon="$(sed -n 's/^icon=\(.*\),0$/\1/p' <<<"$lnk")"
  if [ -n "$icon" ] && cmp -s "$prefix/drive_c/$(echo "${icon#C:\\}" | tr '\\' '/')" resources/tamberlo.ico; then
    ok "Start menu shortcut's icon is the program's"
  else
    fail "Start menu shortcut's icon is the program's" "icon location '$(sed -n '/^icon=/p' <<<"$lnk")'"
  fi
  expect "the installer's own value (the program's key path)" "$install_dir_win\\" \
    "$(reg_data "$installer_key" InstallFolder)"
  if [ "$autostart" = 1 ]; then
    expect "Run value Tamberlo" "\"$installed_exe_win\"" "$(reg_data "$run_key" Tamberlo)"
  else
    check_absent "no Run value with AUTOSTART=0" "$run_key" Tamberlo
  fi
  local code entry
  code="$(product_code "$pkg")"
  entry="$(uninstall_key_of "$pkg")\\$code"
  local name want got values="" none="(no value)" rc=0
  reg_read "$entry" || rc=$?
  case "$rc" in
    0) values="$reg_out" ;;
    2) none="(not read: $reg_why)" ;;
  esac
  for name in DisplayName Publisher DisplayVersion HelpLink NoModify NoRepair; do
    case "$name" in
      DisplayName) want=Tamberlo ;;
      Publisher) want=Ferrowind ;;
      DisplayVersion) want="$(msiinfo export "$pkg" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductVersion" { print $2 }')" ;;
      HelpLink) want="$publisher_url" ;;
      NoModify | NoRepair) want=0x1 ;;
    esac
    got="$(value_in "$values" "$name")"
    expect "Apps & features $name" "$want" "${got:-$none}"
  done
  local product_icon
  product_icon="$(reg_data "HKCU\\Software\\Microsoft\\Installer\\Products\\$(packed "$code")" ProductIcon)"
  if [ -n "$product_icon" ] &&
     cmp -s "$prefix/drive_c/$(echo "${product_icon#C:\\}" | tr '\\' '/')" resources/tamberlo.ico; then
    ok "Apps & features icon is the program's"
  else
    fail "Apps & features icon is the program's" "ProductIcon '$product_icon'"
  fi
}

check_removed() {
  if [ -e "$(install_dir)" ]; then
    fail "program folder removed" "$(find "$(install_dir)" | tr '\n' ' ')"
  else
    ok "program folder removed"
  fi
  if [ -e "$(dirname "$(install_dir)")" ]; then
    fail "the empty Programs folder removed" "$(dirname "$(install_dir)") is there"
  else
    ok "the empty Programs folder removed"
  fi
  if [ -e "$(shortcut)" ]; then fail "shortcut removed" "$(shortcut) is there"; else ok "shortcut removed"; fi
  check_registry_removed
}

# The shell's log since line `from`: an icon added, and a balloon shown.
icon_added_since() { tail -n +"$1" "$trace" | grep -q ':trace:systray:add_icon '; }
balloon_since() { tail -n +"$1" "$trace" | grep -a -o ':trace:tooltips:TOOLTIPS_SetTitleT .*title = L"[^"]*"' | sed 's/.*title = //' | head -n1; }
has_balloon_since() { [ -n "$(balloon_since "$1")" ]; }
program_runs() { [ -n "$(running)" ]; }
program_ended() { [ -z "$(running)" ]; }
trace_lines() { wc -l <"$trace"; }

check_started() {  # FROM-LINE WHAT
  if wait_for 30 program_runs; then ok "$2: the program runs"; else fail "$2: the program runs" "no tamberlo.exe in the prefix after 30 s"; return; fi
  if wait_for 30 icon_added_since "$1"; then
    ok "$2: its icon is in the notification area"
  else
    fail "$2: its icon is in the notification area" "no add_icon in the shell's log after 30 s"
  fi
  if wait_for 30 has_balloon_since "$1"; then
    expect "$2: its start-up notice" 'L"Wallpaper set"' "$(balloon_since "$1")"
  else
    fail "$2: its start-up notice" "no balloon in the shell's log after 30 s"
  fi
  # Started again by an installer that closed it for an update; not after a
  # crash, a hang or a reboot (RESTART_NO_CRASH | NO_HANG | NO_REBOOT = 11).
  expect "$2: registered for a restart after an update" 'RegisterApplicationRestart (L"",11)' \
    "$(tail -n +"$1" "$trace" | grep -a -o 'RegisterApplicationRestart (.*)' | head -n1 || true)"
}

# The close request: the program's own tool, close_app.exe of the win64
# build, which finds Tamberlo's windows of the session itself.
close_for_installer() {
  local out rc=0
  out="$(W "$close_app" 2>&1)" || rc=$?
  if [ $rc -eq 0 ] && wait_for 10 program_ended; then
    ok "closed as Restart Manager asks (WM_QUERYENDSESSION, WM_ENDSESSION with ENDSESSION_CLOSEAPP)"
  else
    fail "closed as Restart Manager asks" "close_app status $rc: $out; still running: $(running | tr '\n' ' ')"
    kill $(running) 2>/dev/null || true
  fi
}

check_not_started() {
  # The package starts the program, if at all, at the end of its sequence:
  # watch a few seconds more.
  if wait_for 5 program_runs; then
    fail "$1: no program started" "tamberlo.exe runs (process $(running | tr '\n' ' '))"
  else
    ok "$1: no program started"
  fi
}

install_ok() {  # CHECK ARGS...
  local check="$1" rc=0
  shift
  msiexec "$@" || rc=$?
  if [ $rc -eq 0 ]; then ok "$check"; else fail "$check" "msiexec $* exited with $rc: $(tail -n 3 "$run_dir/msiexec.log" 2>/dev/null | tr -d '\r\0' | tr '\n' ' ')"; fi
  return $rc
}

# --- Scenarios -------------------------------------------------------------------
table() { msiinfo export "$1" "$2" | tr -d '\r' | tail -n +4; }
scenario_tables() {
  local pkg
  for pkg in "$PKG64" "$PKG32" "$PKG64_OLD"; do
    local name
    name="$(basename "$pkg")"
    local words
    words="$(msiinfo suminfo "$pkg" | sed -n 's/^Source: \([0-9]*\) .*/\1/p')"
    if [ -n "$words" ] && [ $((words & 8)) -ne 0 ]; then ok "$name: no elevation (word count $words)"; else fail "$name: no elevation" "word count '$words'"; fi
    local allusers
    allusers="$(table "$pkg" Property | awk -F'\t' '$1 == "ALLUSERS" { print $2 }')"
    expect "$name: no ALLUSERS" "" "$allusers"
    expect "$name: MSIINSTALLPERUSER" 1 "$(table "$pkg" Property | awk -F'\t' '$1 == "MSIINSTALLPERUSER" { print $2 }')"
    local machine_dirs
    machine_dirs="$(table "$pkg" Directory | cut -f1 | grep -x -E 'ProgramFiles(64)?Folder|CommonFiles(64)?Folder|System(64)?Folder|WindowsFolder|CommonAppDataFolder' | tr '\n' ' ' || true)"
    expect "$name: no machine-wide folder" "" "$machine_dirs"
    local roots
    roots="$(table "$pkg" Registry | awk -F'\t' '$2 != "1" { print $1 " root " $2 }' | tr '\n' ' ')"
    expect "$name: registry only under HKCU" "" "$roots"
    expect "$name: install folder" "LocalAppDataFolder/Programs/Tamberlo" \
      "$(table "$pkg" Directory | awk -F'\t' '$1 == "UserProgramsFolder" { p = $2 "/" $3 } $1 == "INSTALLFOLDER" { t = $3 } END { print p "/" t }')"
    expect "$name: Run value" 'Software\Microsoft\Windows\CurrentVersion\Run Tamberlo "[INSTALLFOLDER]tamberlo.exe"' \
      "$(table "$pkg" Registry | awk -F'\t' '$2 == "1" && $4 == "Tamberlo" { print $3 " " $4 " " $5 }')"
    expect "$name: Run value only with AUTOSTART" 'AUTOSTART <> "0"' \
      "$(table "$pkg" Component | awk -F'\t' '$1 == "Autostart" { print $5 }')"
    # AUTOSTART without a default (empty: on), so that an upgrade tells
    # "not given" from "given"; a secure property, for the hand-over from
    # the user-interface sequence to the execute sequence.
    expect "$name: AUTOSTART without a default" "" "$(table "$pkg" Property | awk -F'\t' '$1 == "AUTOSTART" { print $2 }')"
    expect "$name: AUTOSTART secure" AUTOSTART \
      "$(table "$pkg" Property | awk -F'\t' '$1 == "SecureCustomProperties" { print $2 }' | tr ';' '\n' | grep -x AUTOSTART || true)"
    expect "$name: the installed product's Run value looked up" 'TAMBERLO_RUN_VALUE 1 Software\Microsoft\Windows\CurrentVersion\Run Tamberlo' \
      "$(join -t $'\t' -1 2 -2 1 <(table "$pkg" AppSearch | sort -t $'\t' -k2) <(table "$pkg" RegLocator | sort) |
         awk -F'\t' '$2 == "TAMBERLO_RUN_VALUE" { print $2 " " $3 " " $4 " " $5 }')"
    expect "$name: KeepAutostartOff sets AUTOSTART=0" '51 AUTOSTART 0' \
      "$(table "$pkg" CustomAction | awk -F'\t' '$1 == "KeepAutostartOff" { print $2 " " $3 " " $4 }')"
    local seq_table
    for seq_table in InstallUISequence InstallExecuteSequence; do
      expect "$name: $seq_table: KeepAutostartOff after FindRelatedProducts and AppSearch, on an upgrade without AUTOSTART or Run value" \
        'NOT AUTOSTART AND WIX_UPGRADE_DETECTED AND NOT TAMBERLO_RUN_VALUE after' \
        "$(table "$pkg" "$seq_table" | awk -F'\t' '{ seq[$1] = $3; cond[$1] = $2 }
           END { if ("KeepAutostartOff" in seq) print cond["KeepAutostartOff"] " " \
                   ((seq["KeepAutostartOff"] + 0 > seq["AppSearch"] + 0 && seq["AppSearch"] + 0 > seq["FindRelatedProducts"] + 0) ? "after" : "before") }')"
    done
    # The execute sequence runs at every level, the user-interface one not
    # under /passive, /qb or /qn: started from the first, after the older
    # product is removed, unless silent (UILevel 2); never from the second
    # too, which would start it twice.
    expect "$name: program started after every install but /qn, at the end" \
      'LaunchTamberlo UILevel > 2 AND NOT REMOVE after' \
      "$(table "$pkg" InstallExecuteSequence | awk -F'\t' '{ seq[$1] = $3; cond[$1] = $2; if ($3 + 0 > last) last = $3 + 0 }
         END { if ("LaunchTamberlo" in seq) print "LaunchTamberlo " cond["LaunchTamberlo"] " " \
                 ((seq["LaunchTamberlo"] + 0 > seq["InstallFinalize"] + 0 && seq["LaunchTamberlo"] + 0 == last) ? "after" : "before") }')"
    # The older product goes whole before this one is installed (as WiX's
    # MajorUpgrade schedules it); later, its removal would unregister what
    # this one has just registered.
    expect "$name: the older product removed between InstallValidate and InstallInitialize" 'RemoveExistingProducts between' \
      "$(table "$pkg" InstallExecuteSequence | awk -F'\t' '{ seq[$1] = $3 + 0 }
         END { r = seq["RemoveExistingProducts"]; print "RemoveExistingProducts " \
                 ((r > seq["InstallValidate"] && r < seq["InstallInitialize"]) ? "between" : "elsewhere") }')"
    expect "$name: not started from the user-interface sequence as well" "" \
      "$(table "$pkg" InstallUISequence | awk -F'\t' '$1 == "LaunchTamberlo"')"
    local p
    for p in "ARPNOMODIFY 1" "ARPNOREPAIR 1" "ARPPRODUCTICON tamberlo.ico" "ARPHELPLINK $publisher_url" "Manufacturer Ferrowind" "ProductName Tamberlo" "UpgradeCode {$upgrade_code}"; do
      expect "$name: ${p%% *}" "${p#* }" "$(table "$pkg" Property | awk -F'\t' -v k="${p%% *}" '$1 == k { print $2 }')"
    done
    expect "$name: a newer version refuses this one" 'NOT WIX_DOWNGRADE_DETECTED' \
      "$(table "$pkg" LaunchCondition | cut -f1 | grep -x 'NOT WIX_DOWNGRADE_DETECTED' || true)"
  done
}

scenario_install() { install_scenario "$PKG64"; }
scenario_install32() { install_scenario "$PKG32"; }
install_scenario() {  # PACKAGE
  local pkg="$1"
  fresh_prefix
  local before
  before="$(snapshot)"
  install_ok "msiexec /i /qn" /i "$(win_path "$pkg")" /qn || return 0
  check_not_started "/qn install"
  check_installed "$pkg"
  local writes
  writes="$(new_machine_writes "$before")"
  expect "nothing under Program Files or new in HKLM" "" "$writes"

  local from run
  from="$(($(trace_lines) + 1))"
  run="$(reg_data "$run_key" Tamberlo)"
  W "$work/installer_probe.exe" run "$run" >/dev/null || fail "started by the Run value's command line" "run $run failed"
  check_started "$from" "started by the Run value's command line"
  close_for_installer

  install_ok "msiexec /x /qn" /x "$(win_path "$pkg")" /qn || return 0
  check_removed
}

scenario_autostart() {
  fresh_prefix
  install_ok "msiexec /i /qn AUTOSTART=0" /i "$(win_path "$PKG64")" /qn AUTOSTART=0 || return 0
  check_installed "$PKG64" 0
  install_ok "msiexec /x /qn" /x "$(win_path "$PKG64")" /qn || return 0
  check_removed
}

scenario_ui() {
  # The package as the shell opens it (msiexec /i without /q, full user
  # interface; the package has no dialogs, so nothing waits for a click),
  # as winget installs it (/passive: basic user interface, progress only) and
  # with /qb.
  local level from rc
  for level in full /passive /qb; do
    fresh_prefix
    from="$(($(trace_lines) + 1))"
    rc=0
    if [ "$level" = full ]; then
      msiexec /i "$(win_path "$PKG64")" || rc=$?
    else
      msiexec /i "$(win_path "$PKG64")" "$level" || rc=$?
    fi
    if [ $rc -eq 0 ]; then ok "msiexec /i ($level user interface)"; else fail "msiexec /i ($level user interface)" "exit status $rc"; fi
    check_started "$from" "after the install with the $level user interface"
    close_for_installer
    install_ok "msiexec /x /qn" /x "$(win_path "$PKG64")" /qn || return 0
    check_removed
  done

  # An upgrade with the basic user interface: the new program runs.
  fresh_prefix
  install_ok "install $old_version" /i "$(win_path "$PKG64_OLD")" /qn || return 0
  from="$(($(trace_lines) + 1))"
  install_ok "upgrade to $version with /qb" /i "$(win_path "$PKG64")" /qb || return 0
  installed_files_are "upgraded to $version with /qb" "$PKG64"
  check_started "$from" "after the upgrade with /qb"
  close_for_installer
  install_ok "msiexec /x /qn" /x "$(win_path "$PKG64")" /qn || return 0
  check_removed
}

scenario_upgrade() {
  fresh_prefix
  install_ok "install $old_version" /i "$(win_path "$PKG64_OLD")" /qn || return 0
  installed_files_are "$old_version installed" "$PKG64_OLD"
  install_ok "upgrade to $version" /i "$(win_path "$PKG64")" /qn || return 0
  expect "one product after the upgrade" "$(packed "$(product_code "$PKG64")")" "$(related_products | tr '\n' ' ' | sed 's/ $//')"
  check_installed "$PKG64"
  local old_entry
  old_entry="$(uninstall_key_of "$PKG64_OLD")\\$(product_code "$PKG64_OLD")"
  check_absent "$old_version's Apps & features entry replaced" "$old_entry"

  local rc=0
  msiexec /i "$(win_path "$PKG64_OLD")" /qn || rc=$?
  if [ $rc -ne 0 ]; then ok "downgrade to $old_version refused (exit status $rc)"; else fail "downgrade to $old_version refused" "msiexec exited with 0"; fi
  # Opened as a user opens it (user interface, not /qn): the refusal comes
  # as a message box (Wine's msiexec writes its text to no log).
  local shown status_file="$run_dir/msiexec-ui.status"
  rm -f "$status_file"
  ( rc=0; start_once_more "$run_dir/msiexec-start.log" W msiexec /i "$(win_path "$PKG64_OLD")" || rc=$?
    echo "$rc" >"$status_file" ) &
  local opened=$!
  shown="$(W "$work/installer_probe.exe" message 30 | tr -d '\r' | sed -n 's/^text=\(..*\)/\1/p' | head -n1 || true)"
  wait "$opened" || true
  expect "downgrade opened with its user interface: the message" \
    "A newer version of Tamberlo is already installed. Uninstall it first to install this older one." "$shown"
  rc="$(cat "$status_file" 2>/dev/null || echo '(none)')"
  if [ "$rc" != 0 ] && [ "$rc" != 124 ]; then ok "downgrade opened with its user interface: refused (exit status $rc)"; else fail "downgrade opened with its user interface: refused" "exit status $rc"; fi
  expect "one product after the refused downgrade" "$(packed "$(product_code "$PKG64")")" "$(related_products | tr '\n' ' ' | sed 's/ $//')"
  installed_files_are "$version still installed" "$PKG64"
  install_ok "msiexec /x /qn" /x "$(win_path "$PKG64")" /qn || return 0
  check_removed

  # No start at sign-in, chosen at the install, outlives an upgrade that
  # does not say AUTOSTART; AUTOSTART=1 given at the upgrade turns it on.
  local given want
  for given in "none:(no value)" "AUTOSTART=1:\"$installed_exe_win\""; do
    want="${given#*:}"
    given="${given%%:*}"
    install_ok "install $old_version with AUTOSTART=0" /i "$(win_path "$PKG64_OLD")" /qn AUTOSTART=0 || return 0
    expect "$old_version with AUTOSTART=0: Run value" "(no value)" "$(reg_data "$run_key" Tamberlo)"
    if [ "$given" = none ]; then
      install_ok "upgrade to $version without AUTOSTART" /i "$(win_path "$PKG64")" /qn || return 0
    else
      install_ok "upgrade to $version with $given" /i "$(win_path "$PKG64")" /qn "$given" || return 0
    fi
    installed_files_are "upgraded to $version ($given)" "$PKG64"
    expect "upgrade from AUTOSTART=0 to $version ($given): Run value" "$want" "$(reg_data "$run_key" Tamberlo)"
    install_ok "msiexec /x /qn" /x "$(win_path "$PKG64")" /qn || return 0
  done
  check_removed
}

scenario_arch() {
  fresh_prefix
  install_ok "win32 package installs" /i "$(win_path "$PKG32")" /qn || return 0
  check_installed "$PKG32"
  local step pkg
  for step in "win64 replaces win32:$PKG64" "win32 replaces win64:$PKG32"; do
    pkg="${step#*:}"
    install_ok "${step%%:*}" /i "$(win_path "$pkg")" /qn || return 0
    expect "${step%%:*}: one product" "$(packed "$(product_code "$pkg")")" "$(related_products | tr '\n' ' ' | sed 's/ $//')"
    installed_files_are "${step%%:*}: its program in the one folder" "$pkg"
    expect "${step%%:*}: one Run value" "\"$installed_exe_win\"" "$(reg_data "$run_key" Tamberlo)"
  done
  install_ok "msiexec /x /qn" /x "$(win_path "$PKG32")" /qn || return 0
  check_removed

  # The replacement keeps a choice of no start at sign-in, as an upgrade does.
  install_ok "win32 package with AUTOSTART=0" /i "$(win_path "$PKG32")" /qn AUTOSTART=0 || return 0
  install_ok "win64 replaces win32 installed with AUTOSTART=0" /i "$(win_path "$PKG64")" /qn || return 0
  expect "win64 replaces win32 installed with AUTOSTART=0: Run value" "(no value)" "$(reg_data "$run_key" Tamberlo)"
  install_ok "msiexec /x /qn" /x "$(win_path "$PKG64")" /qn || return 0
  check_removed
}

# --- Set-up ------------------------------------------------------------------------
prepare() {
  # In the 32-bit test machine the host has built the request and the probe
  # (32-bit programs both) and runs no scenario that needs the lower version.
  if [ "${TAMBERLO_INSTALLER_PREPARED:-}" = 1 ]; then
    close_app="$root/$TAMBERLO_CLOSE_APP"
    [ -f "$close_app" ] && [ -f "$work/installer_probe.exe" ] ||
      { echo "installer_test: $close_app or $work/installer_probe.exe missing" >&2; exit 1; }
    return 0
  fi
  # Restart Manager's request: the win64 build's close_app.exe (built here
  # when the test runs on its own).
  close_app="$root/build/win64/tests/close_app.exe"
  if [ ! -f "$close_app" ]; then
    cmake --preset win64 >/dev/null
    cmake --build --preset win64 --target tamberlo_close_app -j 2 >/dev/null
  fi
  [ -f "$close_app" ] || { echo "installer_test: $close_app was not built" >&2; exit 1; }
  # The shortcut as the shell reads it, a Run entry started as the shell
  # starts it, the message box. (g++ for x86_64 is there whenever the win64
  # build is.)
  x86_64-w64-mingw32-g++-posix -std=c++20 -Os -Wall -Wextra -Wpedantic -Werror -static -s -municode \
    -o "$work/installer_probe.exe" tests/installer/installer_probe.cpp -lole32 -luuid -lshell32
  # The same source as a lower version, through the same MSI script (an
  # incremental build: quick when nothing changed).
  local old="$work/release-win64-$old_version"
  cmake --preset release-win64 -B "$old" -DTAMBERLO_VERSION_OVERRIDE="$old_version" >/dev/null
  cmake --build "$old" --target tamberlo -j 2 >/dev/null
  bash scripts/release/msi.sh "$old" "$PKG64_OLD" 2>/dev/null
  bash tests/release/check_versions.sh x86_64-w64-mingw32-windres "$old" "$PKG64_OLD" >/dev/null
}

run_all() {
  local s before
  keep_evidence_on_failure=1
  # TAMBERLO_INSTALLER_SCENARIOS chooses some (when working on one).
  for s in ${TAMBERLO_INSTALLER_SCENARIOS:-tables install autostart ui upgrade arch}; do
    scenario="$s"
    # (An earlier run's evidence of it is gone: a pass keeps none.)
    evidence_drop "$(evidence_folder installer "installer-$s")"
    before=$failures
    "scenario_$s"
    [ "$failures" -eq "$before" ] || keep_scenario_evidence
  done
  # (Past the scenarios: the exit's status counts their failures, and their
  # evidence is kept; no scenario is the one that stopped the test.)
  scenario=""
  server -k
}

# --- Deliberately wrong packages -----------------------------------------------------
# Each: a name, the package it spoils, the table edits (msibuild -q) and the
# scenario whose checks must catch it.
wrong_cases=(
  "machine-wide (ALLUSERS=1)|PKG64|INSERT INTO Property (Property, Value) VALUES ('ALLUSERS', '1')|tables"
  "Run value without quotes|PKG64|UPDATE Registry SET Value = '[INSTALLFOLDER]tamberlo.exe' WHERE Name = 'Tamberlo'|install"
  "program under Program Files|PKG64|INSERT INTO Directory (Directory, Directory_Parent, DefaultDir) VALUES ('ProgramFiles64Folder', 'TARGETDIR', '.');UPDATE Directory SET Directory_Parent = 'ProgramFiles64Folder' WHERE Directory = 'INSTALLFOLDER'|install"
  "a value under HKLM|PKG64|INSERT INTO Registry (Registry, Root, \`Key\`, Name, Value, Component_) VALUES ('machine', 2, 'Software\\Ferrowind\\Tamberlo', 'Installed', '1', 'Program')|install"
  "shortcut to another file|PKG64|UPDATE Shortcut SET Target = '[INSTALLFOLDER]other.exe' WHERE Shortcut = 'TamberloShortcut'|install"
  "no Modify button hidden|PKG64|DELETE FROM Property WHERE Property = 'ARPNOMODIFY'|install"
  "Run value kept at uninstall|PKG64|UPDATE Component SET Attributes = 276 WHERE Component = 'Autostart'|install"
  "settings removed at uninstall|PKG64|INSERT INTO Registry (Registry, Root, \`Key\`, Name, Component_) VALUES ('wipe', 1, 'Software\\Ferrowind\\Settings', '-', 'Program')|install"
  "Run value without its condition|PKG64|UPDATE Component SET Condition = '' WHERE Component = 'Autostart'|autostart"
  "no start after an install with a user interface|PKG64|DELETE FROM InstallExecuteSequence WHERE Action = 'LaunchTamberlo'|ui"
  "started from the user-interface sequence only (none after /passive)|PKG64|DELETE FROM InstallExecuteSequence WHERE Action = 'LaunchTamberlo';INSERT INTO InstallUISequence (Action, Condition, Sequence) VALUES ('LaunchTamberlo', 'UILevel > 3 AND NOT REMOVE', 1301)|ui"
  "started after /qn too|PKG64|UPDATE InstallExecuteSequence SET Condition = 'NOT REMOVE' WHERE Action = 'LaunchTamberlo'|install"
  "the older product removed after this one is installed|PKG64|UPDATE InstallExecuteSequence SET Sequence = 6602 WHERE Action = 'RemoveExistingProducts'|upgrade"
  "the Programs folder kept at uninstall|PKG64|DELETE FROM FeatureComponents WHERE Component_ = 'ProgramsFolder';DELETE FROM Component WHERE Component = 'ProgramsFolder';DELETE FROM RemoveFile WHERE FileKey = 'RemoveUserProgramsFolder'|install"
  # (Wine's msiexec removes a key that the uninstall emptied by itself; the
  # removal row is what takes the key when something else left a value in
  # it, here a permanent component's.)
  "the installer's own key kept at uninstall|PKG64|INSERT INTO Component (Component, ComponentId, Directory_, Attributes, KeyPath) VALUES ('Leftover', '{5E0C3A91-7B2D-4F60-9A18-3C6E2D4B7F05}', 'INSTALLFOLDER', 276, 'LeftoverValue');INSERT INTO FeatureComponents (Feature_, Component_) VALUES ('Main', 'Leftover');INSERT INTO Registry (Registry, Root, \`Key\`, Name, Value, Component_) VALUES ('LeftoverValue', 1, 'Software\\Ferrowind\\Tamberlo', 'Leftover', '1', 'Leftover');DELETE FROM Registry WHERE Registry = 'RemoveInstallerKey'|install"
  "no upgrade of an older version|PKG64|DELETE FROM Upgrade WHERE ActionProperty = 'WIX_UPGRADE_DETECTED'|upgrade"
  "downgrade not refused|PKG64_OLD|DELETE FROM LaunchCondition WHERE Condition = 'NOT WIX_DOWNGRADE_DETECTED'|upgrade"
  "the other architecture beside this one|PKG32|DELETE FROM Upgrade WHERE ActionProperty = 'WIX_UPGRADE_DETECTED'|arch"
  "AUTOSTART=0 forgotten at an upgrade (no KeepAutostartOff)|PKG64|DELETE FROM InstallExecuteSequence WHERE Action = 'KeepAutostartOff';DELETE FROM InstallUISequence WHERE Action = 'KeepAutostartOff'|upgrade"
  "AUTOSTART on by default again|PKG64|INSERT INTO Property (Property, Value) VALUES ('AUTOSTART', '1')|upgrade"
  "AUTOSTART=1 overruled at an upgrade|PKG64|UPDATE InstallExecuteSequence SET Condition = 'WIX_UPGRADE_DETECTED AND NOT TAMBERLO_RUN_VALUE' WHERE Action = 'KeepAutostartOff'|upgrade"
  "AUTOSTART=0 forgotten by the other architecture's package|PKG64|DELETE FROM InstallExecuteSequence WHERE Action = 'KeepAutostartOff'|arch"
)

run_wrong() {
  local entry what which edits scen missed=0
  local good64="$PKG64" good32="$PKG32" goodold="$PKG64_OLD"
  for entry in "${wrong_cases[@]}"; do
    IFS='|' read -r what which edits scen <<<"$entry"
    PKG64="$good64" PKG32="$good32" PKG64_OLD="$goodold"
    local spoiled="$run_dir/wrong-$which.msi" q queries
    cp "${!which}" "$spoiled"
    IFS=';' read -r -a queries <<<"$edits"
    for q in "${queries[@]}"; do
      msibuild "$spoiled" -q "$q" >/dev/null 2>&1 || { echo "installer_test: edit failed: $q" >&2; exit 1; }
    done
    printf -v "$which" '%s' "$spoiled"
    echo "---- wrong package ($which): $what; scenario $scen"
    scenario="$scen"
    ("scenario_$scen") >"$run_dir/wrong.out" 2>&1 || true
    if grep -a '^FAIL' "$run_dir/wrong.out"; then
      :
    else
      echo "MISSED: no check of scenario $scen failed"
      missed=$((missed + 1))
    fi
  done
  PKG64="$good64" PKG32="$good32" PKG64_OLD="$goodold"
  server -k
  if [ $missed -ne 0 ]; then
    echo "installer_test --wrong: $missed wrong package(s) passed every check"
    return 1
  fi
  echo "installer_test --wrong: every wrong package failed a check"
}

prepare
if [ "$mode" = "--prepare" ]; then
  # Only what the scenarios build for themselves (for a run elsewhere, with
  # TAMBERLO_INSTALLER_PREPARED=1).
  echo "installer_test: prepared in $work"
  exit 0
fi
own_folder "$work"
trap leave_own_folder EXIT
if [ "$mode" = "--wrong" ]; then
  run_wrong
  exit $?
fi
run_all
server -k
if [ $failures -ne 0 ]; then
  echo "installer_test: $failures check(s) failed"
  exit 1
fi
echo "installer_test: all checks passed"
