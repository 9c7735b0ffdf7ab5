#!/usr/bin/env bash
# The README's pictures stay makeable: runs scripts/docs/screenshots.sh into a
# temporary folder and checks that it made each picture the README shows
# (docs/*.png named in README.md), and that each is a PNG of some size that
# is not blank: more than three colours (a menu that Wine 10 draws without
# smoothing has five), and no colour covering nearly all of it.
#
#   tests/scripts/screenshots_test.sh            make the pictures, check them
#   tests/scripts/screenshots_test.sh --check DIR   check the pictures in DIR only
# Pictures made here that fail the check are kept, with the others, in
# build/failures/screenshots/screenshots-check/ (a failure of the making
# keeps its own evidence, see scripts/docs/screenshots.sh).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/tests/support/keep_evidence.sh"
evidence="$(evidence_folder screenshots screenshots-check)"

if [ "${1:-}" = "--check" ]; then
  dir="$2"
else
  dir="$(mktemp -d)"
  trap 'rm -rf "$dir"' EXIT
  evidence_drop "$evidence"
  bash "$root/scripts/docs/screenshots.sh" "$dir"
fi

mapfile -t shown < <(grep -o 'docs/[A-Za-z0-9_-]*\.png' "$root/README.md" | sort -u | sed 's|^docs/||')
[ "${#shown[@]}" -gt 0 ] || { echo "screenshots_test: README.md shows no docs/*.png" >&2; exit 1; }

failed=0
for name in "${shown[@]}"; do
  file="$dir/$name"
  if [ ! -s "$file" ]; then
    echo "screenshots_test: FAIL $name was not made" >&2
    failed=1
    continue
  fi
  if ! info="$(identify -format '%m %w %h %k' "$file" 2>/dev/null)"; then
    echo "screenshots_test: FAIL $name is no picture" >&2
    failed=1
    continue
  fi
  read -r format width height colours <<<"$info"
  # The share of the picture that its most common colour covers, in percent.
  top="$(convert "$file" -format %c histogram:info:- | awk -F: '$1 + 0 > m { m = $1 + 0 } END { print m + 0 }')"
  share=$((top * 100 / (width * height)))
  echo "screenshots_test: $name $format ${width}x${height}, $colours colours, commonest $share%"
  if [ "$format" != PNG ] || [ "$width" -lt 64 ] || [ "$height" -lt 64 ] || [ "$colours" -lt 4 ] ||
     [ "$share" -ge 95 ]; then
    echo "screenshots_test: FAIL $name is blank or too small" >&2
    failed=1
  fi
done
if [ "$failed" -ne 0 ] && [ "${1:-}" != "--check" ]; then
  mkdir -p "$evidence"
  cp "$dir"/*.png "$evidence/" 2>/dev/null || true
  echo "screenshots_test: the pictures made are kept in $evidence" >&2
fi
exit "$failed"
