#!/usr/bin/env bash
# Warnings are errors in our presets and CI only: a plain configure compiles
# without -Werror, TAMBERLO_WARNINGS_AS_ERRORS=ON adds it, and every configure
# preset turns that option on.
#   warnings_option_test.sh <source folder>
set -uo pipefail
src="$(cd "${1:?source folder}" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/tamberlo-warnings-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# option value | -Werror expected in the compile commands
for c in "|no" "-DTAMBERLO_WARNINGS_AS_ERRORS=OFF|no" "-DTAMBERLO_WARNINGS_AS_ERRORS=ON|yes"; do
  IFS='|' read -r option expected <<<"$c"
  dir="$work/b$RANDOM"
  if ! cmake -S "$src" -B "$dir" -DTAMBERLO_BUILD_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
       $option >"$dir.log" 2>&1; then
    fail "configure ${option:-(plain)} failed: $(tail -n 5 "$dir.log")"
    continue
  fi
  if grep -q -- '-Werror' "$dir/compile_commands.json"; then got=yes; else got=no; fi
  [ "$got" = "$expected" ] || fail "configure ${option:-(plain)}: -Werror used: $got, expected $expected"
done

python3 - "$src/CMakePresets.json" <<'PY' || failures=$((failures + 1))
import json, sys
presets = json.load(open(sys.argv[1]))["configurePresets"]
by_name = {p["name"]: p for p in presets}
def value(p):
    v = p.get("cacheVariables", {}).get("TAMBERLO_WARNINGS_AS_ERRORS")
    if v is None:
        for parent in ([p["inherits"]] if isinstance(p.get("inherits"), str) else p.get("inherits", [])):
            v = value(by_name[parent])
            if v is not None:
                break
    return v.get("value") if isinstance(v, dict) else v
bad = [p["name"] for p in presets if not p.get("hidden") and str(value(p)).upper() != "ON"]
if bad:
    print("FAIL: presets without TAMBERLO_WARNINGS_AS_ERRORS=ON: " + ", ".join(bad))
    sys.exit(1)
PY

[ "$failures" -eq 0 ] && echo "ok: warnings are errors in the presets only"
exit $((failures > 0))
