#!/usr/bin/env bash
# The making of a Wine prefix by scripts/wine/run.sh, against a stand-in Wine
# whose wineboot and server fail, stall or take their time (nothing real is
# started):
# - a prefix that cannot be made stops the run with the reason and the end
#   of wineboot's output, kept beside the prefix; the program is not started;
# - a stalled wineboot or server is waited for within the bound, then ended;
# - a slow wineboot and a server that writes the registry late, both within
#   the bound, are no failure.
#   wine_prefix_test.sh <source folder>
set -uo pipefail
src="$(cd "${1:?source folder}" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/tamberlo-wine-prefix-test.XXXXXX")"
trap '[ ! -f "$work/stalled.pid" ] || kill -KILL "$(cat "$work/stalled.pid")" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The stand-in Wine: its wineboot and its server do what $BOOT and $SERVER
# say; it records the programs it runs and the server's calls.
wine="$work/wine"
mkdir -p "$wine"
cat >"$wine/wine64" <<'EOF'
#!/bin/bash
if [ "$1" != wineboot ]; then
  echo "ran $*" >>"$WINEPREFIX.calls"
  exit 0
fi
for i in $(seq -w 1 40); do echo "wineboot: step $i"; done
case "$BOOT" in
  fails) echo "err:module:import_dll Library kernel32.dll not found" >&2; exit 3 ;;
  stalls) echo "wineboot: waiting for the boot event"; echo $$ >"$STALLED_PID"; exec sleep 600 ;;
  slow) sleep 2 ;;
esac
echo "wineboot: done"
EOF
cat >"$wine/wineserver" <<'EOF'
#!/bin/bash
echo "wineserver $*" >>"$WINEPREFIX.calls"
[ "$1" = -w ] || exit 0
case "$SERVER" in
  ends) touch "$WINEPREFIX/system.reg" ;;
  late) sleep 1; touch "$WINEPREFIX/system.reg" ;;
  stalls) echo $$ >"$STALLED_PID"; exec sleep 600 ;;
  no-registry) ;;
esac
EOF
chmod +x "$wine/wine64" "$wine/wineserver"

# name | wineboot | server | bound (s) | status | the reason said (empty: none)
cases=(
  "wineboot fails|fails|ends|10|1|wineboot -i ended with status 3"
  "wineboot stalls|stalls|ends|2|1|wineboot -i did not end within 2 s"
  "the server never ends|ok|stalls|2|1|the prefix's Wine server did not end within 2 s"
  "no registry written|ok|no-registry|2|1|no system.reg in it"
  "slow wineboot, registry written late|slow|late|10|0|"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name boot server seconds want_status reason <<<"$entry"
  prefix="$work/${name// /-}/prefix"
  mkdir -p "$(dirname "$prefix")"
  rm -f "$work/stalled.pid"
  began=$SECONDS
  status=0
  BOOT="$boot" SERVER="$server" STALLED_PID="$work/stalled.pid" TAMBERLO_WINE="$wine/wine64" WINESERVER='' \
    TAMBERLO_WINEPREFIX="$prefix" TAMBERLO_WINEPREFIX_SECONDS="$seconds" TAMBERLO_TIME_FACTOR=1 \
    timeout 60 bash "$src/scripts/wine/run.sh" prog.exe arg >"$work/out" 2>&1 </dev/null || status=$?
  took=$((SECONDS - began))
  out="$(cat "$work/out")"
  calls="$(cat "$prefix.calls" 2>/dev/null)"
  [ "$status" = "$want_status" ] || fail "$name: status $status, not $want_status: $out"
  [ "$took" -le $((seconds + 8)) ] || fail "$name: took $took s with a bound of $seconds s"
  if [ -n "$reason" ]; then
    grep -qF "the Wine prefix $prefix was not made: $reason" <<<"$out" || fail "$name: no '$reason' said: $out"
    # The end of wineboot's output, kept beside the prefix, not its start.
    [ -f "$prefix.wineboot.log" ] || fail "$name: no $prefix.wineboot.log"
    grep -qF "the last lines of $prefix.wineboot.log:" <<<"$out" || fail "$name: the log's end not shown: $out"
    last="$(tail -n 1 "$prefix.wineboot.log")"
    grep -qF "  $last" <<<"$out" || fail "$name: the log's last line '$last' not shown: $out"
    if grep -qF 'wineboot: step 01' <<<"$out"; then fail "$name: the whole log shown, not its end: $out"; fi
    if grep -q '^ran ' <<<"$calls"; then fail "$name: the program was started: $calls"; fi
    grep -qx 'wineserver -k' <<<"$calls" || fail "$name: what the making left was not ended: $calls"
  else
    if grep -q 'was not made' <<<"$out"; then fail "$name: said not made: $out"; fi
    grep -qx 'ran prog.exe arg' <<<"$calls" || fail "$name: the program was not started: $calls"
    [ -f "$prefix/system.reg" ] || fail "$name: no system.reg"
  fi
  if [ -f "$work/stalled.pid" ] && kill -0 "$(cat "$work/stalled.pid")" 2>/dev/null; then
    fail "$name: the stalled $(cat "$work/stalled.pid") still runs after the bound"
  fi
done

# The errors among wineboot's words are kept: Wine's error channel is on.
grep -qF 'err:module:import_dll Library kernel32.dll not found' "$work/wineboot-fails/prefix.wineboot.log" ||
  fail "wineboot's standard error not in its log: $(tail -n 3 "$work/wineboot-fails/prefix.wineboot.log")"

# Made once: a second run neither boots nor waits again.
prefix="$work/slow-wineboot,-registry-written-late/prefix"
: >"$prefix.calls"
BOOT=fails SERVER=stalls TAMBERLO_WINE="$wine/wine64" WINESERVER='' TAMBERLO_WINEPREFIX="$prefix" \
  timeout 60 bash "$src/scripts/wine/run.sh" --make-prefix >"$work/out" 2>&1 </dev/null || fail "--make-prefix of a made prefix: $(cat "$work/out")"
[ ! -s "$prefix.calls" ] || fail "--make-prefix of a made prefix called Wine: $(cat "$prefix.calls")"

[ "$failures" -eq 0 ] && echo "ok: the making of a Wine prefix"
exit $((failures > 0))
