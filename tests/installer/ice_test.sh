#!/usr/bin/env bash
# The MSIs of a release folder (default dist/) against Windows Installer's
# validation rules that apply to them (tests/installer/ice_check.py), and
# each rule able to fail: copies of the win64 package with one fault each
# must be refused by the rule named.
#   ice_test.sh [DIST]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
dist="$(realpath -m -- "${1:-$root/dist}")"
check="$root/tests/installer/ice_check.py"
shopt -s nullglob
packages=("$dist"/tamberlo-*-win64.msi "$dist"/tamberlo-*-win32.msi)
[ ${#packages[@]} -eq 2 ] || { echo "ice_test: no win64 and win32 MSI in $dist (run scripts/release.sh first)" >&2; exit 1; }

python3 "$check" "${packages[@]}"

# A fault | the table edits (msibuild -q, ';' between) | the rule that must refuse it
cases=(
  "the program file as the key path (as wixl makes it)|UPDATE Component SET Attributes = 256, KeyPath = 'tamberlo.exe' WHERE Component = 'Program'|ICE38 ERROR Component Program"
  "the shortcut in a component keyed by its file|UPDATE Component SET Attributes = 256, KeyPath = 'tamberlo.exe' WHERE Component = 'Program'|ICE43 ERROR Component Program"
  "the Programs folder left at uninstall|DELETE FROM RemoveFile WHERE FileKey = 'RemoveUserProgramsFolder'|ICE64 ERROR The directory UserProgramsFolder"
  "the key path under HKLM|UPDATE Registry SET Root = 2 WHERE Registry = 'InstallFolderValue'|ICE38 ERROR Component Program installs to user profile. Its KeyPath registry key must fall under HKCU"
  "an HKLM value beside the profile's data|INSERT INTO Registry (Registry, Root, \`Key\`, Name, Value, Component_) VALUES ('machine', 2, 'Software\\Ferrowind\\Tamberlo', 'Installed', '1', 'Program')|ICE57 WARNING Component 'Program' has both per-user and per-machine data"
  "the upgrade taking in newer versions|DELETE FROM Upgrade WHERE ActionProperty = 'WIX_UPGRADE_DETECTED';INSERT INTO Upgrade (UpgradeCode, VersionMax, Attributes, ActionProperty) VALUES ('{6F1D2C4B-8E3A-4B7D-9C05-2A7E41B3D8F6}', '99.0.0', 513, 'WIX_UPGRADE_DETECTED')|ICE61 ERROR"
)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
missed=0
for entry in "${cases[@]}"; do
  IFS='|' read -r what edits want <<<"$entry"
  spoiled="$work/spoiled.msi"
  cp "${packages[0]}" "$spoiled"
  IFS=';' read -r -a queries <<<"$edits"
  for q in "${queries[@]}"; do
    msibuild "$spoiled" -q "$q" >/dev/null 2>&1 || { echo "ice_test: edit failed: $q" >&2; exit 1; }
  done
  rc=0
  out="$(python3 "$check" "$spoiled" 2>&1)" || rc=$?
  said="$(grep -F -- "$want" <<<"$out" | head -n1 | sed "s|^$spoiled: ||" || true)"
  if [ $rc -ne 0 ] && [ -n "$said" ]; then
    echo "ok   refused: $what: $said"
  else
    echo "MISSED: $what: status $rc, nothing saying '$want' in: $out"
    missed=$((missed + 1))
  fi
done
if [ $missed -ne 0 ]; then
  echo "ice_test: $missed faulty package(s) passed"
  exit 1
fi
echo "ice_test: the packages pass, and every faulty one was refused"
