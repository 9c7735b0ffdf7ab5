#!/usr/bin/env bash
# The same commit gives the same release bytes: the checked-out commit is
# cloned twice, into folders whose paths differ in length, and released in
# each (scripts/release.sh, one after the other, the second under another
# time zone, locale and umask). Every file of the two dist/ folders, and the
# two architectures' tamberlo.exe, must be byte-identical; a difference fails
# and names the file and its first differing byte offset.
#   reproducible_test.sh                 (the two builds, then the comparison)
#   reproducible_test.sh DIST_A DIST_B   (only the comparison of two release folders)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

failures=0
fail() { echo "FAIL: $*"; failures=$(( failures + 1 )); }
# Byte-identical, or the first differing offset (counted from 0).
compare() {  # NAME A B
  local out
  if out="$(cmp -- "$2" "$3" 2>&1)"; then
    echo "same: $1"
  elif [[ "$out" =~ differ:\ (byte|char)\ ([0-9]+) ]]; then
    local offset=$(( BASH_REMATCH[2] - 1 ))
    fail "$1 differs, first at offset $offset (0x$(printf '%x' "$offset")): $(stat -c %s "$2") and $(stat -c %s "$3") bytes"
  else
    fail "$1: $out"
  fi
}
compare_dists() {  # DIST_A DIST_B
  local a b name
  a="$(realpath -- "$1")" b="$(realpath -- "$2")"
  [ -f "$a/SHA256SUMS" ] || fail "$a has no SHA256SUMS"
  [ -f "$b/SHA256SUMS" ] || fail "$b has no SHA256SUMS"
  while IFS= read -r name; do
    if [ ! -e "$a/$name" ]; then fail "$name is only in $b"
    elif [ ! -e "$b/$name" ]; then fail "$name is only in $a"
    else compare "$name" "$a/$name" "$b/$name"
    fi
  done < <( (cd "$a" && ls; cd "$b" && ls) | LC_ALL=C sort -u)
  # SHA256SUMS names every other release file, and holds for it.
  for d in "$a" "$b"; do
    [ -f "$d/SHA256SUMS" ] || continue
    local listed present
    listed="$(awk '{ print $2 }' "$d/SHA256SUMS" 2>/dev/null | LC_ALL=C sort)"
    present="$(cd "$d" && ls | grep -vx SHA256SUMS | LC_ALL=C sort)"
    [ "$listed" = "$present" ] || fail "$d/SHA256SUMS does not list exactly the release files"
    (cd "$d" && sha256sum -c --quiet SHA256SUMS) || fail "$d/SHA256SUMS does not hold"
  done
}

if [ $# -eq 2 ]; then
  compare_dists "$1" "$2"
  [ "$failures" -eq 0 ] || { echo "reproducible test: $failures difference(s)"; exit 1; }
  echo "reproducible test: the release folders are identical"
  exit 0
fi
[ $# -eq 0 ] || { echo "usage: $0 [DIST_A DIST_B]" >&2; exit 2; }

cd "$root"
commit="$(git rev-parse HEAD)"
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "note: the working tree has uncommitted changes; the commit $commit is what is built and compared"
fi
work="$root/build/reproducible-test"
rm -rf "$work"
mkdir -p "$work"
short="$work/a"
long="$work/a-second-clone-in-a-folder-whose-path-is-longer"

clone() {  # DIR
  git clone --quiet --no-checkout --no-hardlinks "$root" "$1"
  git -C "$1" fetch --quiet "$root" "$commit"
  git -C "$1" -c advice.detachedHead=false checkout --quiet --detach "$commit"
  [ "$(git -C "$1" rev-parse HEAD)" = "$commit" ] || { echo "FAIL: $1 is not at $commit"; exit 1; }
}
build_in() {  # DIR LOG [ENV...]
  local dir="$1" log="$2"
  shift 2
  local start=$SECONDS
  if ! (cd "$dir" && env -u SOURCE_DATE_EPOCH "$@" bash scripts/release.sh >"$log" 2>&1); then
    tail -n 30 "$log"
    echo "FAIL: scripts/release.sh failed in $dir (log: $log)"
    exit 1
  fi
  echo "built in $dir: $(( SECONDS - start )) s"
}

unset TAMBERLO_SIGN_PKCS12 TAMBERLO_SIGN_PASSWORD_FILE TAMBERLO_SIGN_TIMESTAMP_URL
clone "$short"
build_in "$short" "$work/a.log"
clone "$long"
(umask 077 && build_in "$long" "$work/b.log" TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 LANG=C.UTF-8)

echo "-- $short/dist/SHA256SUMS"; cat "$short/dist/SHA256SUMS"
echo "-- $long/dist/SHA256SUMS"; cat "$long/dist/SHA256SUMS"
compare_dists "$short/dist" "$long/dist"
for arch in win64 win32; do
  compare "tamberlo.exe ($arch)" "$short/build/release-$arch/tamberlo.exe" "$long/build/release-$arch/tamberlo.exe"
  # No build folder in the executable.
  for dir in "$short" "$long"; do
    ! grep -qaF -e "$dir" -e "${dir#/}" "$dir/build/release-$arch/tamberlo.exe" ||
      fail "tamberlo.exe ($arch) holds its build folder $dir"
  done
done

if [ "$failures" -ne 0 ]; then
  echo "reproducible test: $failures difference(s); the clones are kept in $work"
  exit 1
fi
rm -rf "$work"
echo "reproducible test: two clones gave identical release files"
