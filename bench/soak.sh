#!/usr/bin/env bash
# Soak: Refresh commands and weekday assignments (cancelled and confirmed in
# turn) against the running release tamberlo.exe under Wine, driven like the
# user drives it. Fails when the kernel handles, GDI or USER objects or
# private bytes of the last hundred rounds exceed those of the first hundred
# by more than the bounds the driver prints.
#   bench/soak.sh [refreshes] [assignments]     (default 10000 1000)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bench soak "$exe" "$minimal" "${1:-10000}" "${2:-1000}" "$pictures" "$trace"
