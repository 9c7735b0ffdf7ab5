#!/usr/bin/env bash
# The winget and Scoop manifests of a release folder (default dist/):
# valid against the package managers' schemas and true to the release
# (tests/release/check_manifests.py), and each check able to fail: copies
# of the folder with one thing wrong in a manifest must each be refused
# with the reason named.
#   manifests_test.sh [DIST]
# The schemas are the package managers' own, not the project's: the folder
# named by TAMBERLO_SCHEMAS (default ../shared/schemas beside the project);
# without it the validation says it was not run and the other checks run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
dist="$(realpath -m -- "${1:-$root/dist}")"
schemas="${TAMBERLO_SCHEMAS:-$root/../shared/schemas}"
python=/usr/bin/python3
[ -x "$python" ] || python=python3

info="$root/build/release-win64/release-info.txt"
[ -f "$info" ] || { echo "manifests_test: $info missing (run scripts/release.sh first)" >&2; exit 1; }
version="$(sed -n 's/^version=//p' "$info")"
release_url="$(sed -n 's/^release_url=//p' "$info")"
check() { "$python" "$root/tests/release/check_manifests.py" "$1" "$version" "$release_url" "$schemas"; }

echo "manifests_test: the release in $dist"
check "$dist"

# Each case: a name, the file, a Python expression that spoils its text
# (`t`), and what the refusal must say.
cases=(
  "a wrong hash|Ferrowind.Tamberlo.installer.yaml|re.sub(r'(InstallerSha256: )[0-9A-F]{8}', r'\g<1>00000000', t, count=1)|hash 00000000"
  "a wrong ProductCode|Ferrowind.Tamberlo.installer.yaml|re.sub(r\"(  ProductCode: '\{)[0-9A-F]\", r'\g<1>0', t, count=1)|ProductCode {0"
  "an architecture misspelt|Ferrowind.Tamberlo.installer.yaml|t.replace('Architecture: x64', 'Architecture: x46')|x46"
  "a wrong UpgradeCode|Ferrowind.Tamberlo.installer.yaml|t.replace('UpgradeCode: \\'{6', 'UpgradeCode: \\'{7', 1)|UpgradeCode"
  "the 32-bit ZIP named for 64 bits|tamberlo.json|t.replace('-win64.zip', '-win32.zip', 1)|is not https://"
  "another version in one file|Ferrowind.Tamberlo.locale.en-US.yaml|t.replace('PackageVersion: $version', 'PackageVersion: 9.9.9')|PackageVersion is '9.9.9'"
  "the ZIP's folder added to PATH|tamberlo.json|t.replace('\"license\"', '\"bin\": \"tamberlo.exe\", \"license\"')|bin adds to PATH"
  "a field the schema does not know|Ferrowind.Tamberlo.yaml|t.replace('DefaultLocale:', 'DefaultLocal:')|not valid against"
)
[ -d "$schemas" ] || cases=("${cases[@]:0:7}")  # the last one is the schema's to catch
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
missed=0
for entry in "${cases[@]}"; do
  IFS='|' read -r what file edit want <<<"$entry"
  rm -rf "$work/dist" && cp -r "$dist" "$work/dist"
  "$python" -c "import re, sys; p = sys.argv[1]; t = open(p).read(); u = $edit; assert u != t, 'the edit changed nothing'; open(p, 'w').write(u)" \
    "$work/dist/$file"
  rc=0
  out="$(check "$work/dist" 2>&1)" || rc=$?
  said="$(grep -F -- "$want" <<<"$out" | grep '^FAIL' | head -n1 || true)"
  if [ $rc -ne 0 ] && [ -n "$said" ]; then
    echo "ok   refused: $what: $said"
  else
    echo "MISSED: $what ($file): status $rc, no FAIL line with '$want'"
    missed=$((missed + 1))
  fi
done
if [ $missed -ne 0 ]; then
  echo "manifests_test: $missed spoiled manifest(s) not refused"
  exit 1
fi
echo "manifests_test: the manifests hold, and every spoiled one was refused"
