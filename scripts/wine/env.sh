# Chooses the Wine to run and the Wine server that belongs to it, for the
# scripts that start or wait for Wine. Sourced, not run. Sets:
#   wine        the 64-bit loader: $TAMBERLO_WINE, else Debian's
#               /usr/lib/wine/wine64, else the WoW64 build's
#               /usr/lib/x86_64-linux-gnu/wine/wine, else wine64 or wine on
#               the PATH;
#   wineserver  $WINESERVER, else the wineserver beside that loader (its real
#               file, links followed), else wineserver on the PATH.
# A server of another Wine would not see the processes of this one.
wine="${TAMBERLO_WINE:-}"
if [ -z "$wine" ]; then
  if [ -x /usr/lib/wine/wine64 ]; then
    wine=/usr/lib/wine/wine64
  elif [ -x /usr/lib/x86_64-linux-gnu/wine/wine ]; then
    # A WoW64 Wine (Debian unstable's): one loader for 32- and 64-bit
    # programs, its server beside it.
    wine=/usr/lib/x86_64-linux-gnu/wine/wine
  else
    wine="$(command -v wine64 || command -v wine || true)"
  fi
fi
wineserver="${WINESERVER:-}"
if [ -z "$wineserver" ] && [ -n "$wine" ]; then
  for candidate in "$(dirname "$wine")/wineserver" "$(dirname "$(readlink -f "$wine")")/wineserver"; do
    if [ -x "$candidate" ]; then
      wineserver="$candidate"
      break
    fi
  done
fi
[ -n "$wineserver" ] || wineserver="$(command -v wineserver || true)"
