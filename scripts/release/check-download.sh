#!/usr/bin/env bash
# Checks downloaded release files against the release made here from the
# source (scripts/release.sh, run first in a checkout of the same tag; its
# dist/ is unsigned):
#   scripts/release/check-download.sh DOWNLOAD_DIR [UNSIGNED_DIST]    (default: dist/)
# For each tamberlo-*.zip and tamberlo-*.msi of DOWNLOAD_DIR:
# - unsigned files must be byte-identical to the same file of UNSIGNED_DIST;
# - a ZIP with a signed tamberlo.exe: that executable with its signature
#   removed must be the one built here, and the ZIP, repacked with it, the
#   ZIP made here;
# - a signed MSI: with its signature removed, it must be the MSI this source
#   makes around the executable it holds, and that executable, with its
#   signature removed, the one built here.
# So a signed release differs from the source's build only by its
# signatures. Whether a signature itself is valid is osslsigncode verify's
# (or Windows') question, not this script's. Exits non-zero on the first
# file that does not match, naming it and the first differing byte offset.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "usage: $0 DOWNLOAD_DIR [UNSIGNED_DIST]" >&2; exit 2; }
download="$(realpath -- "$1")"
unsigned="$(realpath -- "${2:-$root/dist}")"
for tool in osslsigncode msiextract python3; do
  command -v "$tool" >/dev/null || { echo "check-download: $tool missing (scripts/setup.sh --release installs it)" >&2; exit 127; }
done
. "$root/scripts/release/sign.sh"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
: "${SOURCE_DATE_EPOCH:=$(git -C "$root" log -1 --format=%ct)}"
export SOURCE_DATE_EPOCH

fail() { echo "check-download: FAIL: $*" >&2; exit 1; }
# Byte-identical, or the first differing offset (counted from 0).
same() {  # WHAT GOT EXPECTED
  local out
  if out="$(cmp -- "$2" "$3" 2>&1)"; then return 0; fi
  if [[ "$out" =~ differ:\ (byte|char)\ ([0-9]+) ]]; then
    fail "$1 differs from the build from source at offset $(( BASH_REMATCH[2] - 1 ))"
  fi
  fail "$1: $out"
}
signed() { osslsigncode extract-signature -in "$1" -out "$work/sig.der" >/dev/null 2>&1; local rc=$?; rm -f "$work/sig.der"; return $rc; }
unsign() {  # IN OUT
  osslsigncode remove-signature -in "$1" -out "$2" >"$work/log" 2>&1 ||
    { cat "$work/log" >&2; fail "cannot remove the signature of $(basename "$1")"; }
}
# The entries of a ZIP in their order, one a line (names are plain, see
# scripts/release/zip.py), and unpacking into a folder.
zip_names() { python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$1"; }
zip_unpack() { python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$1" "$2"; }

checked=0
for file in "$download"/tamberlo-*.zip "$download"/tamberlo-*.msi; do
  [ -f "$file" ] || continue
  name="$(basename "$file")"
  expected="$unsigned/$name"
  [ -f "$expected" ] || fail "$name: no such file in $unsigned (run scripts/release.sh at the same tag first)"
  arch="${name%.*}"; arch="${arch##*-}"
  case "$arch" in win64 | win32) ;; *) fail "$name: no architecture in its name" ;; esac
  rm -rf "$work/x" && mkdir "$work/x"
  case "$name" in
    *.zip)
      zip_unpack "$file" "$work/x/got"
      zip_unpack "$expected" "$work/x/built"
      [ -f "$work/x/got/tamberlo.exe" ] || fail "$name holds no tamberlo.exe"
      if signed "$work/x/got/tamberlo.exe"; then
        unsign "$work/x/got/tamberlo.exe" "$work/x/tamberlo.exe"
        same "tamberlo.exe of $name, its signature removed," "$work/x/tamberlo.exe" "$work/x/built/tamberlo.exe"
        entries=()
        while IFS= read -r entry; do
          if [ "$entry" = tamberlo.exe ]; then entries+=("$entry=$work/x/tamberlo.exe")
          else entries+=("$entry=$work/x/got/$entry"); fi
        done < <(zip_names "$file")
        python3 "$root/scripts/release/zip.py" "$work/x/repacked.zip" "${entries[@]}"
        same "$name, repacked with its executable's signature removed," "$work/x/repacked.zip" "$expected"
        echo "check-download: $name: signed; its executable and the ZIP without the signature are the build from source" >&2
      else
        same "$name" "$file" "$expected"
        echo "check-download: $name: unsigned, the build from source" >&2
      fi
      ;;
    *.msi)
      if signed "$file"; then
        unsign "$file" "$work/x/package.msi"
        msiextract -C "$work/x/content" "$work/x/package.msi" >/dev/null
        inner="$(find "$work/x/content" -type f -name tamberlo.exe | head -n 1)"
        [ -n "$inner" ] || fail "$name holds no tamberlo.exe"
        bash "$root/scripts/release/msi.sh" "$root/build/release-$arch" "$work/x/rebuilt.msi" "$inner" 2>/dev/null ||
          fail "cannot build the MSI around the executable of $name (is build/release-$arch there?)"
        msi_layout "$work/x/rebuilt.msi" "$work/x/rebuilt-laid-out.msi" "$work/keys"
        same "$name, its signature removed," "$work/x/package.msi" "$work/x/rebuilt-laid-out.msi"
        [ -f "$unsigned/${name%.msi}.zip" ] || fail "${name%.msi}.zip: no such file in $unsigned"
        zip_unpack "$unsigned/${name%.msi}.zip" "$work/x/built"
        if signed "$inner"; then
          unsign "$inner" "$work/x/tamberlo.exe"
        else
          cp "$inner" "$work/x/tamberlo.exe"
        fi
        same "tamberlo.exe of $name, its signature removed," "$work/x/tamberlo.exe" "$work/x/built/tamberlo.exe"
        echo "check-download: $name: signed; without the signature it is this source's MSI around its executable, which without its signature is the build from source" >&2
      else
        same "$name" "$file" "$expected"
        echo "check-download: $name: unsigned, the build from source" >&2
      fi
      ;;
  esac
  checked=$(( checked + 1 ))
done
[ "$checked" -gt 0 ] || fail "no tamberlo-*.zip or tamberlo-*.msi in $download"
echo "check-download: all $checked files match the build from source" >&2
