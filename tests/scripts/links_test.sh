#!/usr/bin/env bash
# Every relative link of the documents names a file that exists: README.md,
# ARCHITECTURE.md and docs/*.md are read, and each Markdown link and image
# target in them ([text](target), ![alt](target), [label]: target) that is
# not a web or mail address (http:, https:, mailto:) nor a mere #anchor is
# taken without its #fragment and resolved against the folder of the file
# that names it (a target starting with / against the source folder). Code
# blocks and `code spans` hold no links. Each target that does not exist
# fails the test, named with its file and line.
#   links_test.sh <source folder>
set -uo pipefail
src="$(cd "${1:?source folder}" && pwd)"

failures=0
checked=0
fail() {
  echo "links_test: FAIL $*"
  failures=$((failures + 1))
}

docs=()
for name in README.md ARCHITECTURE.md; do
  if [ -f "$src/$name" ]; then docs+=("$name"); else fail "$name is missing"; fi
done
for file in "$src"/docs/*.md; do
  [ -f "$file" ] && docs+=("${file#"$src"/}")
done

# Prints "LINE<TAB>TARGET" for each link of a Markdown file.
links_of() {
  awk '
    # Fenced code blocks: nothing in them is a link.
    /^[[:space:]]*(```|~~~)/ { fenced = !fenced; next }
    fenced { next }
    {
      line = $0
      gsub(/`[^`]*`/, "", line)  # code spans
      # A reference definition: [label]: target
      if (match(line, /^[[:space:]]*\[[^]]+\]:[[:space:]]*[^[:space:]]+/)) {
        def = substr(line, RSTART, RLENGTH)
        sub(/^[[:space:]]*\[[^]]+\]:[[:space:]]*/, "", def)
        print NR "\t" def
        next
      }
      # Inline links and images: ](target) or ](target "title")
      while (match(line, /\]\([^)]*\)/)) {
        target = substr(line, RSTART + 2, RLENGTH - 3)
        line = substr(line, RSTART + RLENGTH)
        sub(/^[[:space:]]+/, "", target)
        sub(/[[:space:]].*$/, "", target)
        gsub(/^<|>$/, "", target)
        print NR "\t" target
      }
    }
  ' "$1"
}

for doc in "${docs[@]}"; do
  base="$(dirname "$src/$doc")"
  while IFS=$'\t' read -r line target; do
    case "$target" in
      "" | http://* | https://* | mailto:* | "#"*) continue ;;
    esac
    path="${target%%#*}"
    case "$path" in
      /*) resolved="$src$path" ;;
      *) resolved="$base/$path" ;;
    esac
    checked=$((checked + 1))
    [ -e "$resolved" ] || fail "$doc:$line: $target: no such file ($resolved)"
  done < <(links_of "$src/$doc")
done

# A run that found no relative link at all read nothing: that proves nothing.
[ "$checked" -gt 0 ] || fail "no relative links found in ${docs[*]:-(no documents)}"
echo "links_test: $checked relative links in ${#docs[@]} files, $failures failures"
[ "$failures" -eq 0 ]
