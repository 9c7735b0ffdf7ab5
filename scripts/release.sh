#!/usr/bin/env bash
# Makes every release file of the checked-out commit and writes them into
# dist/: for each architecture the release executable (built, its headers
# checked, signed when a certificate is given) packed as a ZIP, and
# dist/SHA256SUMS.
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

sign_setup

rm -rf "$dist"
mkdir -p build
stage="$(mktemp -d "$root/build/release-stage.XXXXXX")"
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/dist"

jobs="$(nproc)"
for arch in win64 win32; do
  echo "release: $arch" >&2
  build="build/release-$arch"
  cmake --preset "release-$arch" >/dev/null
  cmake --build --preset "release-$arch" -j "$jobs"
  ctest --preset "release-$arch"
  version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
  [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "release: no project version in $build/CMakeCache.txt" >&2; exit 1; }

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
done

# Every release file's SHA-256, for `sha256sum -c SHA256SUMS` in the folder.
(cd "$stage/dist" && LC_ALL=C ls | grep -vx SHA256SUMS | LC_ALL=C sort | xargs -d '\n' sha256sum -- >SHA256SUMS)

mkdir -p "$(dirname "$dist")"
mv "$stage/dist" "$dist"
ls -l "$dist"
cat "$dist/SHA256SUMS"
