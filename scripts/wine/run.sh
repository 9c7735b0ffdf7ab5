#!/usr/bin/env bash
# Runs a Windows program under wine64 in the build's own Wine prefix, with
# the Simplified Chinese locale (ANSI code page 936). Used by ctest as the
# cross-compiling emulator and by the run script.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
: "${TAMBERLO_WINEPREFIX:=$here/../../build/wineprefix}"
export WINEPREFIX="$TAMBERLO_WINEPREFIX"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export WINEDEBUG="${WINEDEBUG:--all}"
export LANG="${TAMBERLO_LOCALE:-zh_CN.UTF-8}"
export LC_ALL="$LANG"
source "$here/env.sh"
[ -n "$wine" ] || { echo "wine/run.sh: no wine64 found (scripts/setup.sh installs it)" >&2; exit 127; }
# The loader starts this server when none runs in the prefix yet.
[ -z "$wineserver" ] || export WINESERVER="$wineserver"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  # One-time creation of the prefix; serialised so parallel tests share it.
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine" wineboot -i >/dev/null 2>&1 || true
    [ -z "$wineserver" ] || "$wineserver" -w 2>/dev/null || true
  fi
  flock -u 9
fi
exec "$wine" "$@"
