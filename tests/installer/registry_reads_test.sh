#!/usr/bin/env bash
# The installer test's reads of the registry (tests/installer/registry_reads.sh)
# against a stand-in reg.exe over a registry of the case's own: a key or
# value that reg.exe says is not there passes the uninstall's checks; a
# reg.exe that did not start, ran out of time or answered anything else
# fails each of them, naming its status, and is never taken for "removed".
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/registry_reads.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
trace="$work/trace"

# What Wine 8's reg.exe prints (measured, status 1): a missing key (also
# for a /v query of it), a missing value, in the prefix's code page 936
# ("reg: 找不到所指定的注册表项", "...注册表值") or in English.
gbk_key=$'reg: \xd5\xd2\xb2\xbb\xb5\xbd\xcb\xf9\xd6\xb8\xb6\xa8\xb5\xc4\xd7\xa2\xb2\xe1\xb1\xed\xcf\xee\r'
gbk_value=$'\r\nreg: \xd5\xd2\xb2\xbb\xb5\xbd\xcb\xf9\xd6\xb8\xb6\xa8\xb5\xc4\xd7\xa2\xb2\xe1\xb1\xed\xd6\xb5\r'
en_key=$'reg: Unable to find the specified registry key\r'
en_value=$'\r\nreg: Unable to find the specified registry value\r'

installer_key='HKCU\Software\Ferrowind\Tamberlo'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
settings_key='HKCU\Software\Ferrowind\Settings'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
uninstall_key32='HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall'
upgrade_code="6F1D2C4B-8E3A-4B7D-9C05-2A7E41B3D8F6"
upgrade_key="HKCU\\Software\\Microsoft\\Installer\\UpgradeCodes\\$(packed "$upgrade_code")"
days=(Sunday Monday Tuesday Wednesday Thursday Friday Saturday)
picture_win='C:\tamberlo-test\day.bmp'

# The case's registry: each present key with its values ("KEY|NAME|DATA";
# "KEY||" for a key without values).
registry=()
fault=""      # how every reg query of the case ends instead, see W
language=gbk
W() {
  [ "$1 $2" = "reg query" ] || { echo "stand-in: not a reg query: $*" >&2; return 99; }
  local key="$3" mode="${4:-}" name="${5:-}" entry k n d found="" listing=""
  case "$fault" in
    "") ;;
    not-started) echo "wine/run.sh: no wine64 found" >>"$trace"; return 127 ;;
    map-failed) echo "wine: failed to map the shared user data: c0000018" >>"$trace"; return 1 ;;
    timed-out) return 124 ;;
    syntax) printf '%s\n' $'reg: Invalid syntax. Type "REG QUERY /?" for help.\r'; return 1 ;;
    other-status) printf '%s\n' "$gbk_key"; return 5 ;;
    silent) return 0 ;;
    wine-line) echo "0040:0044:err:module:import_dll Library KERNEL32.dll not found" ; printf '%s\n' "$gbk_key"; return 1 ;;
  esac
  local missing_key=gbk_key missing_value=gbk_value
  [ "$language" = gbk ] || { missing_key=en_key; missing_value=en_value; }
  for entry in "${registry[@]}"; do
    IFS='|' read -r k n d <<<"$entry"
    if [ "$k" = "$key" ] || { [ "$mode" = /s ] && [[ "$k" == "$key\\"* ]]; }; then
      found=1
      if [ "$mode" = /v ]; then
        [ "$n" != "$name" ] || listing+=$'    '"$n    REG_SZ    $d"$'\r\n'
      elif [ -n "$n" ]; then
        listing+=$'\r\n'"$k"$'\r\n    '"$n    REG_SZ    $d"$'\r\n'
      fi
    fi
  done
  [ -n "$found" ] || { printf '%s\n' "${!missing_key}"; return 1; }
  if [ "$mode" = /v ] && [ -z "$listing" ]; then printf '%s\n' "${!missing_value}"; return 1; fi
  printf '\r\n%s\r\n%s\r\n' "$key" "$listing"
}

results=()
ok() { results+=("ok   $1"); }
fail() { results+=("FAIL $1: $2"); }
expect() { if [ "$2" = "$3" ]; then ok "$1"; else fail "$1" "expected '$2', saw '$3'"; fi; }

settings=()
for day in "${days[@]}"; do settings+=("$settings_key|$day|$picture_win"); done
# After an uninstall: the installer's key, the Run value, the product and
# its entry gone (another product's entry and start-up value there), the
# 32-bit view's Uninstall key absent as on a 32-bit Windows, the settings
# kept.
removed=("$run_key|Other|C:\\other.exe" "$uninstall_key\\{0DDBA11-0000}|DisplayName|Other" "${settings[@]}")
# The same with no Run key at all (a /v query of it: the key's words).
removed_no_run_key=("$uninstall_key||" "${settings[@]}")
# What a faulty uninstall leaves, and the settings it took away.
left=("$installer_key|InstallFolder|C:\\Tamberlo\\" "$run_key|Tamberlo|\"C:\\Tamberlo\\tamberlo.exe\""
  "$upgrade_key|0C2D1F6BA3E8D7B4C950A2E7143B8D6F|" "$uninstall_key\\{1234}|DisplayName|Tamberlo")
# A setting changed.
changed=("$uninstall_key||")
for day in "${days[@]}"; do
  if [ "$day" = Monday ]; then changed+=("$settings_key|$day|C:\\other.bmp"); else changed+=("$settings_key|$day|$picture_win"); fi
done

checks=("the installer's own key removed" "Run value removed" "no product left" "Apps & features entry removed" "weekday settings kept")
# Each case: a name | the registry (an array's name) | the fault | the
# language | the checks that fail ("all" or their numbers in `checks`) |
# what each failure names.
cases=(
  "removed|removed||gbk|||"
  "removed, in English|removed||en|||"
  "removed, no Run key|removed_no_run_key||gbk|||"
  "left behind|left||gbk|all|"
  "a setting changed|changed||gbk|4|Monday = C:\\other.bmp"
  "Wine did not start (127)|removed|not-started|gbk|all|no wine64 found"
  "Wine failed to map its shared data|removed|map-failed|gbk|all|failed to map the shared user data"
  "reg query ran out of time (124)|removed|timed-out|gbk|all|status 124"
  "reg refused the query|removed|syntax|gbk|all|Invalid syntax"
  "the missing key's words with another status|removed|other-status|gbk|all|status 5"
  "status 0 and no output|removed|silent|gbk|all|status 0"
  "another line with the missing key's words|removed|wine-line|gbk|all|import_dll"
)

failed=0
say() {  # NAME PROBLEMS...
  local name="$1"
  shift
  if [ $# -eq 0 ]; then echo "ok   $name"; else echo "FAIL $name: $(IFS=';'; echo "$*")"; failed=1; fi
}
for entry in "${cases[@]}"; do
  IFS='|' read -r name state fault language failing names <<<"$entry"
  declare -n chosen="$state"
  registry=("${chosen[@]}")
  unset -n chosen
  : >"$trace"
  results=()
  check_registry_removed
  problems=()
  for i in "${!checks[@]}"; do
    got="$(printf '%s\n' "${results[@]}" | grep -F -- " ${checks[$i]}" || true)"
    if [ "$failing" = all ] || [ "$failing" = "$i" ]; then
      if [[ "$got" != "FAIL "* ]]; then
        problems+=("'${checks[$i]}' did not fail: '$got'")
      elif [ -n "$names" ] && [[ "$got" != *"$names"* ]]; then
        problems+=("'${checks[$i]}' does not name '$names': '$got'")
      fi
    else
      [[ "$got" == "ok   "* ]] || problems+=("'${checks[$i]}' did not pass: '$got'")
    fi
  done
  say "$name" "${problems[@]}"
done

# One value's data as the checks compare it: its data, "(no value)" when
# reg.exe says it is not there, never when the read failed (then "(not
# read: ...)" naming the status or reg's words).
registry=("${removed[@]}")
language=gbk
data_cases=(
  "a value|$run_key|Other||C:\\other.exe"
  "a value not there|$run_key|Tamberlo||(no value)"
  "a value of a key not there|$installer_key|InstallFolder||(no value)"
  "Wine did not start|$run_key|Other|not-started|(not read: |status 127"
  "reg refused|$run_key|Tamberlo|syntax|(not read: |Invalid syntax"
)
for entry in "${data_cases[@]}"; do
  IFS='|' read -r name key value fault want names <<<"$entry"
  : >"$trace"
  got="$(reg_data "$key" "$value")"
  if [ -z "$names" ]; then
    [ "$got" = "$want" ] && say "data: $name" || say "data: $name" "'$got', not '$want'"
  else
    [[ "$got" == "$want"*"$names"* ]] && say "data: $name" || say "data: $name" "'$got', not '$want...$names...'"
  fi
done
exit $failed
