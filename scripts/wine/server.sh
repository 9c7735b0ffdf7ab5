#!/usr/bin/env bash
# Runs the Wine server that belongs to the Wine of scripts/wine/run.sh, in the
# same prefix (the build's own unless TAMBERLO_WINEPREFIX says otherwise):
#   scripts/wine/server.sh -w    waits until every program in the prefix ended
#   scripts/wine/server.sh -k    ends them
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/env.sh"
: "${TAMBERLO_WINEPREFIX:=$here/../../build/wineprefix}"
export WINEPREFIX="$TAMBERLO_WINEPREFIX"
if [ -z "$wineserver" ]; then
  echo "wine/server.sh: no wineserver beside ${wine:-(no Wine found)}" >&2
  exit 127
fi
exec "$wineserver" "$@"
