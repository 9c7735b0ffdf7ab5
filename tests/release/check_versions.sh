#!/usr/bin/env bash
# The one version number of a release, wherever it appears: the build's
# version as CMake set it (release-info.txt; for a release, the project
# version of CMakeLists.txt), the executable's version resource (its fixed
# FILEVERSION and PRODUCTVERSION and its FileVersion and ProductVersion
# texts, read back from the built file), the version of the application
# manifest's assemblyIdentity (the RT_MANIFEST resource of the built file)
# and the MSI's ProductVersion.
#   check_versions.sh <windres> <build-dir> <msi> [--project]
# --project: the build must also be of the project version itself (the
# release packages are; the installer test's lower-version build is not).
set -euo pipefail
windres="$1" build="$2" msi="$3" project="${4:-}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
fail=0
say() { echo "check_versions: $*"; }

cmake_version="$(sed -n 's/^version=//p' "$build/release-info.txt")"
exe="$(sed -n 's/^exe=//p' "$build/release-info.txt")"
[ -n "$cmake_version" ] || { say "FAIL: no version in $build/release-info.txt"; exit 1; }

if [ "$project" = "--project" ]; then
  project_version="$(sed -n 's/^project(tamberlo VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")"
  [ "$project_version" = "$cmake_version" ] ||
    { say "FAIL: the build's version '$cmake_version' is not the project version '$project_version'"; fail=1; }
fi

resources="$("$windres" -i "$exe" -J coff -O rc)"
IFS=. read -r major minor patch <<<"$cmake_version"
binary="$major, $minor, $patch, 0"
for field in FILEVERSION PRODUCTVERSION; do
  got="$(sed -n "s/^ $field //p" <<<"$resources")"
  [ "$got" = "$binary" ] || { say "FAIL: exe $field is '$got', the build's version gives '$binary'"; fail=1; }
done
for value in FileVersion ProductVersion; do
  got="$(sed -n "s/^ *VALUE \"$value\", \"\(.*\)\"\$/\1/p" <<<"$resources")"
  [ "$got" = "$cmake_version" ] || { say "FAIL: exe $value is '$got', the build's version is '$cmake_version'"; fail=1; }
done

# The manifest as windres writes the RT_MANIFEST resource (type 24): quoted
# lines of text, "" for a quote and \n for a line's end, between BEGIN and
# END. The program's own assemblyIdentity is the first one (the others name
# the assemblies it depends on).
manifest="$(awk '/^[^ ]+ 24 / { inside = 1; next }
                 inside && /^END/ { exit }
                 inside && /^ *"/ { sub(/^ *"/, ""); sub(/"$/, ""); gsub(/""/, "\""); gsub(/\\n/, "\n"); printf "%s", $0 }' \
              <<<"$resources")"
identity="$(tr '\n' ' ' <<<"$manifest" | grep -o '<assemblyIdentity [^>]*>' | head -n1 || true)"
manifest_name="$(sed -n 's/.* name="\([^"]*\)".*/\1/p' <<<"$identity")"
manifest_version="$(sed -n 's/.* version="\([^"]*\)".*/\1/p' <<<"$identity")"
if [ -z "$identity" ]; then
  say "FAIL: exe has no application manifest with an assemblyIdentity"; fail=1
else
  [ "$manifest_name" = Ferrowind.Tamberlo ] ||
    { say "FAIL: exe manifest's first assemblyIdentity is '$manifest_name', not Ferrowind.Tamberlo"; fail=1; }
  [ "$manifest_version" = "$major.$minor.$patch.0" ] ||
    { say "FAIL: exe manifest version is '$manifest_version', the build's version gives '$major.$minor.$patch.0'"; fail=1; }
fi

msi_version="$(msiinfo export "$msi" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductVersion" { print $2 }')"
[ "$msi_version" = "$cmake_version" ] ||
  { say "FAIL: $msi ProductVersion is '$msi_version', the build's version is '$cmake_version'"; fail=1; }

[ $fail -eq 0 ] && say "$cmake_version in CMake, $(basename "$exe")'s version resource and manifest ($manifest_version) and $(basename "$msi")"
exit $fail
