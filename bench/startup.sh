#!/usr/bin/env bash
# Start-up: time from process start to the first notice handed to the
# notification area, and the working set once started, of the release
# tamberlo.exe against the minimal tray program of bench/minimal_tray.cpp
# (adds an icon, shows one balloon), both built and measured in the same run,
# taken in turn; medians of several runs, and their ratios.
#   bench/startup.sh [runs]     (default 7)
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bench startup "$exe" "$minimal" "${1:-7}" "$pictures" "$trace"
