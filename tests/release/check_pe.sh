#!/usr/bin/env bash
# Checks a Windows executable's headers: ASLR (dynamic base; high-entropy
# addresses on x86_64), DEP (NX compatible), and that it imports no DLL
# that is not one of the system's known DLLs (tests/release/known_dlls.txt):
# any other one would be taken from the program's folder; that the header
# carries no link time (its TimeDateStamp is 0: the same source gives the
# same bytes at any time). Optionally checks its size against a bound in KiB.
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

# The COFF header follows the 4-byte signature at the offset stored at 0x3c;
# its TimeDateStamp is 4 bytes further on.
pe_offset=$(od -An -tu4 -j 60 -N 4 "$exe" | tr -d ' ')
stamp=$(od -An -tu4 -j $(( pe_offset + 8 )) -N 4 "$exe" | tr -d ' ')
[ "$stamp" = 0 ] || { echo "FAIL: $exe carries a link time in its header ($(date -u -d "@$stamp" '+%F %T UTC'))"; fail=1; }

known="$(dirname "${BASH_SOURCE[0]}")/known_dlls.txt"
while read -r dll; do
  lower="$(tr 'A-Z' 'a-z' <<<"$dll")"
  if ! grep -qx "${lower%.dll}" "$known" || [ "${lower%.dll}.dll" != "$lower" ]; then
    echo "FAIL: $exe imports $dll, which is not a known DLL: one beside the program would be loaded"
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
