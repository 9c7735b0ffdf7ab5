#!/usr/bin/env bash
# Makes every release file of the checked-out commit and writes them into
# dist/: for each architecture the release executable (built, its headers
# checked, signed when a certificate is given) packed as a ZIP and as a
# per-user MSI (scripts/release/msi.sh, from installer/tamberlo.wxs, signed
# when a certificate is given), the winget and Scoop manifests of those files
# (scripts/release/manifests.py), and dist/SHA256SUMS. Checks that the version
# of CMake, of the executable's version resource and of the MSI agree, and
# that a second build of each MSI gives the same bytes.
#   scripts/release.sh [--dist DIR]     (DIR instead of dist/)
#
# The same commit gives the same bytes, from any folder, at any time: the one
# time source is the last commit's time (SOURCE_DATE_EPOCH). Signing: see
# scripts/release/sign.sh. The files are made in a staging folder and moved
# into dist/ only when all of them are made (and signed): a run that fails
# leaves no dist/ at all, never a part of one.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root="$PWD"

dist="$root/dist"
while [ $# -gt 0 ]; do
  case "$1" in
    --dist) [ $# -ge 2 ] || { echo "usage: $0 [--dist DIR]" >&2; exit 2; }
            dist="$(realpath -m -- "$2")"; shift 2 ;;
    *) echo "usage: $0 [--dist DIR]" >&2; exit 2 ;;
  esac
done

bash scripts/setup.sh --release
. scripts/release/sign.sh

# The one time source of a release: the last commit's time.
SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}"
export SOURCE_DATE_EPOCH
[[ "$SOURCE_DATE_EPOCH" =~ ^[0-9]+$ ]] || { echo "release: SOURCE_DATE_EPOCH is not a number: '$SOURCE_DATE_EPOCH'" >&2; exit 1; }

# The release folder is emptied first, so that a run that fails (a wrong
# password included) leaves none behind, never an older or a partial one; a
# folder that holds anything else than release files is not ours to empty.
if [ -e "$dist" ] || [ -L "$dist" ]; then
  [ -d "$dist" ] && [ ! -L "$dist" ] ||
    { echo "release: $dist is not a folder; not touching it" >&2; exit 1; }
  for f in "$dist"/* "$dist"/.[!.]*; do
    [ -e "$f" ] || continue
    case "$(basename "$f")" in
      SHA256SUMS | tamberlo-*.zip | tamberlo-*.msi | Ferrowind.Tamberlo*.yaml | tamberlo.json) ;;
      *) echo "release: $dist holds $(basename "$f"), which is no release file; not emptying it" >&2; exit 1 ;;
    esac
  done
  rm -rf "$dist"
fi
sign_setup
mkdir -p build
stage="$(mktemp -d "$root/build/release-stage.XXXXXX")"
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/dist"

jobs="$(nproc)"
for arch in win64 win32; do
  echo "release: $arch" >&2
  build="build/release-$arch"
  # The download address of the release files: TAMBERLO_RELEASE_URL when
  # given, else the build's setting (CMake's TAMBERLO_RELEASE_URL).
  if [ -n "${TAMBERLO_RELEASE_URL:-}" ]; then
    cmake --preset "release-$arch" -DTAMBERLO_RELEASE_URL="$TAMBERLO_RELEASE_URL" >/dev/null
  else
    cmake --preset "release-$arch" >/dev/null
  fi
  cmake --build --preset "release-$arch" -j "$jobs"
  ctest --preset "release-$arch"
  version="$(sed -n 's/^version=//p' "$build/release-info.txt")"
  [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "release: no version in $build/release-info.txt" >&2; exit 1; }

  # The executable as shipped: the build's, signed when a certificate is given.
  mkdir "$stage/$arch"
  exe="$stage/$arch/tamberlo.exe"
  if [ "$sign_enabled" -eq 1 ]; then
    sign_file "$build/tamberlo.exe" "$exe"
  else
    cp "$build/tamberlo.exe" "$exe"
  fi

  python3 scripts/release/zip.py "$stage/dist/tamberlo-$version-$arch.zip" \
    tamberlo.exe="$exe" README.md=README.md LICENSE=LICENSE

  # The MSI holds the executable as shipped; it is then laid out as
  # osslsigncode writes it (see msi_layout), so that a signed MSI with its
  # signature removed gives back these bytes, and signed last.
  msi="$stage/$arch/tamberlo-$version-$arch.msi"
  bash scripts/release/msi.sh "$build" "$msi" "$exe"
  case "$arch" in win64) windres=x86_64-w64-mingw32-windres ;; win32) windres=i686-w64-mingw32-windres ;; esac
  bash tests/release/check_versions.sh "$windres" "$build" "$msi" --project
  # The second build sees a clock a day ahead: only the release's own time
  # may reach the package.
  again="$stage/$arch/msi-again.msi"
  faketime -f '+1d' bash scripts/release/msi.sh "$build" "$again" "$exe" 2>/dev/null
  cmp "$msi" "$again" || { echo "release: two builds of $(basename "$msi") differ" >&2; exit 1; }
  rm -f "$again"
  echo "release: $(basename "$msi") built twice, byte-identical" >&2
  msi_layout "$msi" "$stage/$arch/laid-out.msi" "$stage/layout-key"
  if [ "$sign_enabled" -eq 1 ]; then
    sign_file "$stage/$arch/laid-out.msi" "$stage/dist/$(basename "$msi")"
  else
    mv "$stage/$arch/laid-out.msi" "$stage/dist/$(basename "$msi")"
  fi
done

# The package managers' manifests, of the files as released (signed or not):
# winget's for the MSIs, Scoop's for the ZIPs. Both builds must agree on where
# the files will lie.
info() { sed -n "s/^$2=//p" "build/release-$1/release-info.txt"; }
release_url="$(info win64 release_url)"
[ "$release_url" = "$(info win32 release_url)" ] ||
  { echo "release: the two builds give different release addresses ('$release_url', '$(info win32 release_url)')" >&2; exit 1; }
upgrade_code="$(sed -n 's/.*UpgradeCode="\([0-9A-Fa-f-]*\)".*/\1/p' installer/tamberlo.wxs)"
python3 scripts/release/manifests.py "$stage/dist" "$version" "$release_url" "$(info win64 publisher_url)" "$upgrade_code"
echo "release: winget and Scoop manifests written (files under $release_url/$version/)" >&2

# Every release file's SHA-256, for `sha256sum -c SHA256SUMS` in the folder.
(cd "$stage/dist" && LC_ALL=C ls | grep -vx SHA256SUMS | LC_ALL=C sort | xargs -d '\n' sha256sum -- >SHA256SUMS)

# The manifests against the release they describe (and against the package
# managers' schemas, where they are at hand).
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" tests/release/check_manifests.py "$stage/dist" "$version" "$release_url" \
  "${TAMBERLO_SCHEMAS:-$root/../shared/schemas}" >"$stage/manifests-check.log" ||
  { cat "$stage/manifests-check.log" >&2; echo "release: the manifests do not match the release" >&2; exit 1; }
grep -v '^ok' "$stage/manifests-check.log" >&2 || true

mkdir -p "$(dirname "$dist")"
mv "$stage/dist" "$dist"
ls -l "$dist"
cat "$dist/SHA256SUMS"
