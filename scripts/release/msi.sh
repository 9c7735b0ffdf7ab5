#!/usr/bin/env bash
# Builds the per-user MSI of one release build:
#   scripts/release/msi.sh BUILD_DIR OUTPUT.msi [EXE]
# BUILD_DIR is a configured and built release tree (build/release-win64, ...);
# its release-info.txt (written by CMake) gives the version, the
# architecture, the publisher's address and the executable (EXE, when given,
# instead: the build's executable as shipped, e.g. signed). The source is
# installer/tamberlo.wxs.
#
# The same commit gives the same bytes: wixl runs with its clock stopped at
# SOURCE_DATE_EPOCH (default: the last commit's time), the files it packs
# carry that time, the ProductCode is a name-based UUID of version and
# architecture, and the package code one of the package's content.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"

[ $# -eq 2 ] || [ $# -eq 3 ] || { echo "usage: $0 BUILD_DIR OUTPUT.msi [EXE]" >&2; exit 2; }
build="$(cd "$1" && pwd)"
out="$2"
for tool in wixl msibuild msiinfo faketime; do
  command -v "$tool" >/dev/null || { echo "msi.sh: $tool missing (scripts/setup.sh --release installs it)" >&2; exit 127; }
done

# release-info.txt: NAME=value lines, read as data (never sourced).
version="" arch="" publisher_url="" exe=""
while IFS='=' read -r name value; do
  case "$name" in
    version) version="$value" ;;
    arch) arch="$value" ;;
    publisher_url) publisher_url="$value" ;;
    exe) exe="$value" ;;
  esac
done <"$build/release-info.txt"
[ $# -lt 3 ] || exe="$3"
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "msi.sh: bad version '$version' in $build/release-info.txt" >&2; exit 1; }
case "$arch" in
  win64) wixl_arch=x64 template="x64;1033" ;;
  win32) wixl_arch=x86 template="Intel;1033" ;;
  *) echo "msi.sh: bad architecture '$arch' in $build/release-info.txt" >&2; exit 1 ;;
esac
[ -f "$exe" ] || { echo "msi.sh: $exe not built" >&2; exit 1; }

: "${SOURCE_DATE_EPOCH:=$(git -C "$root" log -1 --format=%ct)}"
clock="$(TZ=UTC date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')"

# Both architectures share this UpgradeCode (installer/tamberlo.wxs); it is
# also the namespace of the name-based UUIDs below.
upgrade_code="6F1D2C4B-8E3A-4B7D-9C05-2A7E41B3D8F6"
uuid5() {  # NAMESPACE-UUID NAME: an RFC 4122 version 5 UUID, in capitals
  local ns hex variant
  ns="$(printf '%s' "$1" | tr -d '{}-' | tr 'A-F' 'a-f')"
  hex="$( { printf '%s' "$ns" | sed 's/../\\x&/g' | xargs -0 printf '%b'; printf '%s' "$2"; } |
          sha1sum | cut -c1-32)"
  variant=$(( (0x${hex:16:1} & 3) | 8 ))
  printf '%s-%s-5%s-%x%s-%s\n' "${hex:0:8}" "${hex:8:4}" "${hex:13:3}" "$variant" "${hex:17:3}" \
    "${hex:20:12}" | tr 'a-f' 'A-F'
}
grep -q "UpgradeCode=\"$upgrade_code\"" "$root/installer/tamberlo.wxs" ||
  { echo "msi.sh: installer/tamberlo.wxs has another UpgradeCode than $upgrade_code" >&2; exit 1; }

# The files wixl packs, with the release's time on them (the cabinet keeps
# the files' dates). wixl takes them by names relative to its folder.
stage="$(mktemp -d "$build/msi-stage.XXXXXX")"
trap 'rm -rf "$stage"' EXIT
cp "$exe" "$stage/tamberlo.exe"
cp "$root/resources/tamberlo.ico" "$stage/tamberlo.ico"
cp "$root/installer/tamberlo.wxs" "$stage/tamberlo.wxs"
touch -d "@$SOURCE_DATE_EPOCH" "$stage"/*

product_code="$(uuid5 "$upgrade_code" "product tamberlo $version $arch")"
(cd "$stage" && TZ=UTC faketime -f "$clock" wixl -a "$wixl_arch" \
   -D Arch="$arch" -D Version="$version" -D ProductCode="$product_code" \
   -D ExePath=tamberlo.exe -D IconPath=tamberlo.ico -D PublisherUrl="$publisher_url" \
   -o package.msi tamberlo.wxs)

# What wixl cannot say, edited into its database:
# - wixl writes no row for a RegistryKey's Action: the installer's own key
#   (HKCU\Software\Ferrowind\Tamberlo, the Program component's key path)
#   goes at uninstall ('-'), the weekday settings beside it stay;
# - wixl moves RemoveExistingProducts behind the last action once one is
#   scheduled after InstallFinalize (LaunchTamberlo): it goes back right after
#   InstallValidate, where MajorUpgrade puts it (the older product is removed
#   whole before this one is installed), and LaunchTamberlo right after
#   InstallFinalize;
# - wixl takes no Condition inside a Component: the Run value is installed
#   unless AUTOSTART is 0 (given, or kept from the installed product by
#   KeepAutostartOff; the property has no default, empty means on);
# - wixl takes no Secure on a Property: AUTOSTART joins the secure
#   properties, so that the value the user-interface sequence settled on
#   reaches the execute sequence;
# - wixl's MajorUpgrade takes no AllowSameVersionUpgrades: the upgrade row
#   also takes in this version itself (VersionMaxInclusive, 0x200, beside
#   MigrateFeatures, 1), so the other architecture's package of this version
#   replaces the installed one. The same package is not touched by it: its
#   own ProductCode is never a related product.
msibuild "$stage/package.msi" -q "UPDATE Component SET Condition = 'AUTOSTART <> \"0\"' WHERE Component = 'Autostart'"
sequence_of() {  # ACTION: its number in the InstallExecuteSequence
  local n
  n="$(msiinfo export "$stage/package.msi" InstallExecuteSequence | tr -d '\r' |
       awk -F'\t' -v a="$1" '$1 == a { print $3 }')"
  [[ "$n" =~ ^[0-9]+$ ]] || { echo "msi.sh: wixl scheduled no $1 ('$n')" >&2; exit 1; }
  echo "$n"
}
validate="$(sequence_of InstallValidate)" finalize="$(sequence_of InstallFinalize)"
msibuild "$stage/package.msi" -q "UPDATE InstallExecuteSequence SET Sequence = $((validate + 1)) WHERE Action = 'RemoveExistingProducts'"
msibuild "$stage/package.msi" -q "UPDATE InstallExecuteSequence SET Sequence = $((finalize + 1)) WHERE Action = 'LaunchTamberlo'"
msibuild "$stage/package.msi" -q "INSERT INTO Registry (Registry, Root, \`Key\`, Name, Component_) VALUES ('RemoveInstallerKey', 1, 'Software\\Ferrowind\\Tamberlo', '-', 'Program')"
secure="$(msiinfo export "$stage/package.msi" Property | tr -d '\r' | awk -F'\t' '$1 == "SecureCustomProperties" { print $2 }')"
[[ "$secure" =~ ^[A-Z_\;]+$ ]] || { echo "msi.sh: wixl wrote no SecureCustomProperties ('$secure')" >&2; exit 1; }
msibuild "$stage/package.msi" -q "UPDATE Property SET Value = 'AUTOSTART;$secure' WHERE Property = 'SecureCustomProperties'"
#   (Attributes is part of the table's key: the row is replaced, not updated.)
msibuild "$stage/package.msi" -q "DELETE FROM Upgrade WHERE ActionProperty = 'WIX_UPGRADE_DETECTED'"
msibuild "$stage/package.msi" -q "INSERT INTO Upgrade (UpgradeCode, VersionMax, Attributes, ActionProperty) VALUES ('{$upgrade_code}', '$version', 513, 'WIX_UPGRADE_DETECTED')"

# The package code names the package's content: version, architecture,
# publisher's address and the SHA-256 of every file that went into it.
content="$(cd "$stage" && sha256sum tamberlo.exe tamberlo.ico tamberlo.wxs)
$(sha256sum <"$here/msi.sh")"
package_code="$(uuid5 "$upgrade_code" "package tamberlo $version $arch $publisher_url $content")"
(cd "$stage" && TZ=UTC faketime -f "$clock" msibuild package.msi \
   -s "Tamberlo" "Ferrowind" "$template" "{$package_code}")

mkdir -p "$(dirname "$out")"
mv "$stage/package.msi" "$out"
touch -d "@$SOURCE_DATE_EPOCH" "$out"
echo "msi.sh: $out (Tamberlo $version $arch, ProductCode {$product_code}, package {$package_code})" >&2
