#!/usr/bin/env bash
# scripts/vm32/run.sh's waits, with a stand-in QEMU that only writes the
# job's status into the job's disk (debugfs):
# - the host's machine slots: a machine whose every slot is taken waits, says
#   so and starts once one is free; with none free within its bound it fails
#   and says why; the slot is free again when the machine ends;
# - a machine that does not reach its job (a guest kernel stalled under a
#   heavy host load) is booted once more, said so; stalled twice, it fails
#   and says why.
#   tests/vm32/slots_test.sh SOURCE
set -uo pipefail
src="$(cd "${1:?usage: slots_test.sh SOURCE}" && pwd)"
PATH="$PATH:/usr/sbin:/sbin"
for tool in mke2fs debugfs flock; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing"; exit 1; }
done
work="$(mktemp -d "${TMPDIR:-/tmp}/tamberlo-slots.XXXXXX")"
holder=""
cleanup() {
  [ -z "$holder" ] || kill "$holder" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# A machine (files only: the stand-in boots nothing), a job, a stand-in QEMU.
mkdir -p "$work/cache/vm32/key" "$work/bin" "$work/job" "$work/slots"
for f in root.img vmlinuz initrd.img; do : >"$work/cache/vm32/key/$f"; done
echo 'echo job' >"$work/job/run.sh"
cat >"$work/bin/qemu-system-x86_64" <<'QEMU'
#!/usr/bin/env bash
# Writes out/rc = 0 into the job's disk, the last -drive. While
# $TMPDIR/stalls counts down, a boot stalls instead: its console gets a
# kernel's complaint and nothing more.
PATH="$PATH:/usr/sbin:/sbin"
for a; do
  case "$a" in
    file=*,if=virtio,format=raw) disk="${a#file=}"; disk="${disk%%,*}" ;;
    file:*) console="${a#file:}" ;;
  esac
done
stalls="$(cat "$TMPDIR/stalls" 2>/dev/null || echo 0)"
if [ "$stalls" -gt 0 ]; then
  echo $((stalls - 1)) >"$TMPDIR/stalls"
  echo "rcu: rcu_preempt kthread timer wakeup didn't happen" >"$console"
  exec sleep 600
fi
echo "vm32-init: running the job (bound 60 s)" >>"$console"
echo 0 >"$TMPDIR/rc"
debugfs -w -R "mkdir out" "$disk" >/dev/null 2>&1
debugfs -w -R "write $TMPDIR/rc out/rc" "$disk" >/dev/null 2>&1
QEMU
chmod +x "$work/bin/qemu-system-x86_64"
# One slot only, for a small machine (the host's available memory then
# holds it).
export PATH="$work/bin:$PATH" TMPDIR="$work" TAMBERLO_CACHE="$work/cache" \
  TAMBERLO_VM32_SLOTS="$work/slots" TAMBERLO_VM32_MEMORY=64 TAMBERLO_VM32_MACHINES=1

run() {  # SLOT_WAIT: run.sh's status; its words in $work/said
  TAMBERLO_VM32_SLOT_WAIT="$1" bash "$src/scripts/vm32/run.sh" "$work/cache/vm32/key" "$work/job" \
    "$work/out" 60 >"$work/said" 2>&1
}

# Free: it runs at once, without a word of waiting.
run 5
rc=$?
[ "$rc" -eq 0 ] || { fail "a machine with its slot free: status $rc"; cat "$work/said"; }
! grep -q waiting "$work/said" || fail "a machine with its slot free waited: $(cat "$work/said")"

# Taken for good: it waits its bound, then fails and says why.
: >"$work/slots/tamberlo-vm32-slot.1"
# (The holder is the very process that holds the lock: ended, it frees it.)
(exec 9<"$work/slots/tamberlo-vm32-slot.1" && flock 9 && exec sleep 600) &
holder=$!
for _ in $(seq 50); do flock -n "$work/slots/tamberlo-vm32-slot.1" true || break; sleep 0.1; done
began=$(date +%s)
run 3
rc=$?
took=$(( $(date +%s) - began ))
[ "$rc" -eq 125 ] || fail "no slot free: status $rc, not 125"
grep -q "no machine slot of this host came free within 3 s" "$work/said" ||
  fail "no slot free: not said why: $(cat "$work/said")"
[ "$took" -le 20 ] || fail "no slot free: its bound of 3 s took $took s"

# Taken, then freed: it waits, says so, and runs.
(sleep 3; kill "$holder") &
run 60
rc=$?
holder=""
[ "$rc" -eq 0 ] || { fail "a slot freed while waiting: status $rc"; cat "$work/said"; }
grep -q "waiting for one to end, at most 60 s" "$work/said" || fail "the wait was not said: $(cat "$work/said")"
grep -q "slot 1 free after" "$work/said" || fail "the end of the wait was not said: $(cat "$work/said")"

# Slots free, but not the memory: a machine as large as the host waits.
TAMBERLO_VM32_MEMORY=$(( $(awk '/^MemTotal:/ {print $2}' /proc/meminfo) / 1024 )) run 2
rc=$?
[ "$rc" -eq 125 ] || fail "a machine larger than the available memory: status $rc, not 125"
grep -q "MB available now" "$work/said" || fail "the memory's lack was not said: $(cat "$work/said")"

# Free again once that machine has ended.
flock -n "$work/slots/tamberlo-vm32-slot.1" true || fail "the slot stays taken after the machine ended"

# A boot that stalls is followed by a second one; two stalls fail.
for c in "1|0|booting it once more" "2|125|reached its job in neither of two boots"; do
  IFS='|' read -r stalls want said <<<"$c"
  echo "$stalls" >"$work/stalls"
  began=$(date +%s)
  TAMBERLO_VM32_BOOT_SECONDS=2 run 5
  rc=$?
  took=$(( $(date +%s) - began ))
  [ "$rc" -eq "$want" ] || fail "$stalls stalled boot(s): status $rc, not $want: $(cat "$work/said")"
  grep -q "$said" "$work/said" || fail "$stalls stalled boot(s): not said ('$said'): $(cat "$work/said")"
  [ -s "$work/out/console-stalled.log" ] || fail "$stalls stalled boot(s): the first boot's console was not kept"
  [ "$took" -le 30 ] || fail "$stalls stalled boot(s): took $took s with boots of 2 s"
done

[ "$fails" -eq 0 ] && echo "slots_test: passed" || { echo "slots_test: $fails failure(s)"; exit 1; }
