#!/usr/bin/env bash
# Makes every release file of the checked-out commit and writes them into
# dist/: for each architecture the release executable (built, its headers
# checked) packed as a ZIP.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh --release

# The one time source of a release: the last commit's time.
SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}"
export SOURCE_DATE_EPOCH

jobs="$(nproc)"
dist="$PWD/dist"
rm -rf "$dist"
mkdir -p "$dist"

for arch in win64 win32; do
  echo "release: $arch" >&2
  cmake --preset "release-$arch" >/dev/null
  cmake --build --preset "release-$arch" -j "$jobs"
  ctest --preset "release-$arch"
  (cd "build/release-$arch" && rm -f tamberlo-*.zip && cpack -G ZIP >/dev/null)
  cp "build/release-$arch"/tamberlo-*-"$arch".zip "$dist/"
done

ls -l "$dist"
