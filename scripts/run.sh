#!/usr/bin/env bash
# Builds the 64-bit Windows program and starts it under Wine: on the user's
# display when there is one, otherwise on a virtual X server.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh
cmake --preset win64 >/dev/null
cmake --build --preset win64 --target tamberlo -j "$(nproc)"
exe=build/win64/tamberlo.exe
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec scripts/wine/run.sh "$exe"
fi
echo "run: no display; starting on a virtual X server" >&2
exec bash tests/support/x_server.sh -- scripts/wine/run.sh "$exe"
