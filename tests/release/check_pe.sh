#!/usr/bin/env bash
# Checks a Windows executable's headers: ASLR (dynamic base; high-entropy
# addresses on x86_64), DEP (NX compatible), and that it imports no DLL
# outside Windows' own. Optionally checks its size against a bound in KiB.
#   check_pe.sh <objdump> <exe> [max-KiB]
set -euo pipefail
objdump="$1" exe="$2" max_kib="${3:-}"
headers="$("$objdump" -p "$exe")"
fail=0
has() { grep -q "$1" <<<"$headers"; }

machine="$(grep -m1 '^Magic' <<<"$headers" | awk '{print $2}')"
has 'DYNAMIC_BASE' || { echo "FAIL: $exe is not marked DYNAMIC_BASE (ASLR)"; fail=1; }
has 'NX_COMPAT' || { echo "FAIL: $exe is not marked NX_COMPAT (DEP)"; fail=1; }
if [ "$machine" = "020b" ]; then  # PE32+
  has 'HIGH_ENTROPY_VA' || { echo "FAIL: $exe is not marked HIGH_ENTROPY_VA"; fail=1; }
fi

# DLLs that ship with every Windows since 7.
allowed='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comdlg32|comctl32|version|msvcrt|shlwapi|uuid)\.dll$'
while read -r dll; do
  lower="$(tr 'A-Z' 'a-z' <<<"$dll")"
  if [[ ! "$lower" =~ $allowed ]]; then
    echo "FAIL: $exe imports $dll, which is not part of Windows"
    fail=1
  fi
done < <(grep 'DLL Name:' <<<"$headers" | awk '{print $3}')
echo "imports: $(grep 'DLL Name:' <<<"$headers" | awk '{print $3}' | tr '\n' ' ')"

size=$(stat -c %s "$exe")
echo "size: $size bytes ($(( (size + 1023) / 1024 )) KiB)"
if [ -n "$max_kib" ] && [ "$size" -gt $(( max_kib * 1024 )) ]; then
  echo "FAIL: $exe is larger than $max_kib KiB"
  fail=1
fi
[ "$fail" -eq 0 ] && echo "ok: $exe"
exit "$fail"
