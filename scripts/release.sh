#!/usr/bin/env bash
# Makes every release file of the checked-out commit and writes them into
# dist/: for each architecture the release executable (built, its headers
# checked) packed as a ZIP and as a per-user MSI (scripts/release/msi.sh,
# from installer/tamberlo.wxs). Checks that the version of CMake, of the
# executable's version resource and of the MSI agree, and that a second
# build of each MSI gives the same bytes.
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

  version="$(sed -n 's/^version=//p' "build/release-$arch/release-info.txt")"
  msi="$dist/tamberlo-$version-$arch.msi"
  bash scripts/release/msi.sh "build/release-$arch" "$msi"
  case "$arch" in win64) windres=x86_64-w64-mingw32-windres ;; win32) windres=i686-w64-mingw32-windres ;; esac
  bash tests/release/check_versions.sh "$windres" "build/release-$arch" "$msi" --project
  # The second build sees a clock a day ahead: only the release's own time
  # may reach the package.
  again="build/release-$arch/msi-again.msi"
  faketime -f '+1d' bash scripts/release/msi.sh "build/release-$arch" "$again" 2>/dev/null
  cmp "$msi" "$again" || { echo "release: two builds of $(basename "$msi") differ" >&2; exit 1; }
  rm -f "$again"
  echo "release: $(basename "$msi") built twice, byte-identical" >&2
done

ls -l "$dist"
