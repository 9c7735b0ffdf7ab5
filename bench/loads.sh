#!/usr/bin/env bash
# Loads: the DLLs the release tamberlo.exe has loaded by the time it hands
# its first notice to the notification area, against those of the minimal
# tray program, from Wine's loader trace (+loaddll) of one start of each,
# started by the driver as bench/startup.sh starts them (every day assigned,
# so the start sets the wallpaper). Lists the DLLs only tamberlo.exe loads
# before its first notice, then those either program loads after it, until
# the driver ends it. The programs themselves are not counted.
#   bench/loads.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
out="$(mktemp)"
trap 'bench_cleanup; rm -f "$out"' EXIT
TAMBERLO_BENCH_WINEDEBUG=+loaddll bench startup "$exe" "$minimal" 1 "$pictures" "$trace" >"$out"
cat "$out"
read -r ours base < <(tr -d '\r' <"$out" | sed -n 's/.*Wine process ids: tamberlo \([0-9a-f]*\), minimal \([0-9a-f]*\)$/\1 \2/p')
[ -n "${ours:-}" ] && [ -n "${base:-}" ] || { echo "loads: no process ids in the driver's output" >&2; exit 1; }

# The DLLs process $1 loaded before its first notice ($2 = before) or after
# it ($2 = after), one a line, lower case, without folder.
loaded() {
  awk -v pid="$1" -v when="$2" '
    index($0, pid ":") != 1 { next }
    /:trace:systray:Shell_NotifyIconW dwMessage = 1,/ { noticed = 1; next }
    /:trace:loaddll:.* Loaded L"/ {
      if ((when == "before") == !noticed) {
        name = $0; sub(/.* Loaded L"/, "", name); sub(/".*/, "", name)
        n = split(name, part, /\\+/); if (tolower(part[n]) !~ /\.exe$/) print tolower(part[n])
      }
    }' "$trace" | sort -u
}
only_ours="$(comm -23 <(loaded "$ours" before) <(loaded "$base" before))"
echo "loads: tamberlo.exe before its first notice: $(loaded "$ours" before | wc -l) DLLs, minimal_tray.exe: $(loaded "$base" before | wc -l)"
echo "loads: only tamberlo.exe, before its first notice: $(tr '\n' ' ' <<<"${only_ours:-(none)}")"
echo "loads: tamberlo.exe after its first notice: $(loaded "$ours" after | tr '\n' ' ')"
echo "loads: minimal_tray.exe after its first notice: $(loaded "$base" after | tr '\n' ' ')"
