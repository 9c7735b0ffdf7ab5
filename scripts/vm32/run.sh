#!/usr/bin/env bash
# Boots the 32-bit test machine (scripts/vm32/image.sh) once and runs a job in
# it: the job folder becomes the machine's second disk, its run.sh runs there
# (bounded), and what the job left in its out/ folder comes back to the host.
#   scripts/vm32/run.sh MACHINE JOB OUT SECONDS
# MACHINE is the folder scripts/vm32/image.sh printed, JOB a folder with run.sh (and
# whatever it needs), OUT the folder that receives out/ (with log, the job's
# output, and rc, its exit status), SECONDS the bound of the job in the
# guest. The root disk is used as a snapshot (left unchanged) unless
# TAMBERLO_VM32_WRITABLE_ROOT=1. QEMU's whole run is bounded too; the serial
# console goes to OUT/console.log, and its tail is printed when the machine
# does not boot, hangs, or brings no status back. The exit status is the
# job's, or 125 when the machine failed. TAMBERLO_VM32_CPU, TAMBERLO_VM32_SMP,
# TAMBERLO_VM32_MEMORY (MB) and TAMBERLO_VM32_APPEND replace the emulated
# CPU, the number of its cores (4, or the host's when it has fewer), its
# memory and add to the kernel's command
# line (for measuring other settings); TAMBERLO_VM32_MACHINES sets how many
# machines the host runs at once; TAMBERLO_VM32_SLOT_WAIT bounds the
# wait for a machine slot of the host (below) and TAMBERLO_VM32_SLOTS is the
# slots' folder (/var/tmp/tamberlo-vm32-slots);
# TAMBERLO_VM32_CLOCK (YYYY-MM-DDTHH:MM:SS, UTC) sets the machine's clock at
# its start (a run across midnight, say).
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: scripts/vm32/run.sh MACHINE JOB OUT SECONDS" >&2; exit 2; }
machine="$1" job="$2" out="$3" bound="$4"
factor="${TAMBERLO_TIME_FACTOR:-1}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
console="$out/console.log"
: >"$console"
for f in root.img vmlinuz initrd.img; do
  [ -f "$machine/$f" ] || { echo "vm32-run: $machine/$f is missing" >&2; exit 125; }
done
[ -f "$job/run.sh" ] || { echo "vm32-run: $job/run.sh is missing" >&2; exit 2; }

# The machine is not removed (a key change, remove-systems.sh) while it runs:
# its shared lock is held by this script and QEMU (scripts/debian/system.sh).
source "$(dirname "${BASH_SOURCE[0]}")/../debian/system.sh"
system_label=vm32-run system_use "$machine" || exit 125
disk="$(mktemp /var/tmp/tamberlo-vm32-job.XXXXXX.img)"
trap 'rm -f "$disk"' EXIT
echo "$bound" >"$job/timeout"
size_mb=$(( $(du -sm "$job" | cut -f1) + 1024 ))
rm -f "$disk"
if ! mke2fs -q -t ext4 -d "$job" "$disk" "${size_mb}M" >"$out/mke2fs.log" 2>&1; then
  echo "vm32-run: the job disk could not be made:" >&2
  cat "$out/mke2fs.log" >&2
  exit 125
fi

# The machine's memory, and how many machines this host runs at once. Each
# holds its memory for its whole run (the guest's /tmp, a tmpfs of 4 GB,
# takes the Wine prefixes: tests/vm32/guest_tests.sh): four runs side by
# side on a host of 24 GB asked for 24 GB and the host thrashed for half an
# hour (kswapd, no memory available). A machine takes one of the host's
# slots, one per memory_mb + 2 GB of its memory, for every user of the host
# alike (the files are in /var/tmp/tamberlo-vm32-slots, which
# scripts/debian/fresh.sh gives its Debian too); where none is free, it waits
# for one, bounded, and says so. A machine of a container on the same host
# has a /var/tmp of its own: there the memory that the host has available
# (MemAvailable) is what tells, and a machine starts only when it has its
# memory and 1 GB more.
memory_mb="${TAMBERLO_VM32_MEMORY:-6144}"
host_mb=$(( $(awk '/^MemTotal:/ {print $2}' /proc/meminfo) / 1024 ))
slots="${TAMBERLO_VM32_MACHINES:-$(( host_mb / (memory_mb + 2048) ))}"
[ "$slots" -ge 1 ] || slots=1
slot_wait="${TAMBERLO_VM32_SLOT_WAIT:-$(( 1800 * factor ))}"
slot_dir="${TAMBERLO_VM32_SLOTS:-/var/tmp/tamberlo-vm32-slots}"
[ -d "$slot_dir" ] || mkdir -p -m 1777 "$slot_dir" 2>/dev/null || true
memory_free() {
  [ $(( $(awk '/^MemAvailable:/ {print $2}' /proc/meminfo) / 1024 )) -ge $(( memory_mb + 1024 )) ]
}
take_slot() {
  local i file
  memory_free || return 1
  for ((i = 1; i <= slots; i++)); do
    file="$slot_dir/tamberlo-vm32-slot.$i"
    [ -e "$file" ] || (umask 022; : >>"$file") 2>/dev/null || true
    exec 7<"$file" || continue
    if flock -n 7; then
      slot="$i"
      return 0
    fi
    exec 7<&-
  done
  return 1
}
slot=""
waited_from=$(date +%s)
said=0
until take_slot; do
  if [ $(( $(date +%s) - waited_from )) -ge "$slot_wait" ]; then
    echo "vm32-run: FAILED: no machine slot of this host came free within $slot_wait s ($slots slots of $(( memory_mb + 2048 )) MB in $host_mb MB; $(awk '/^MemAvailable:/ {print int($2 / 1024)}' /proc/meminfo) MB available now)" >&2
    exit 125
  fi
  if [ "$said" -eq 0 ]; then
    echo "vm32-run: this host runs $slots test machines at once ($memory_mb MB each, $host_mb MB in all), and so many run now, or less than $(( memory_mb + 1024 )) MB is available; waiting for one to end, at most $slot_wait s" >&2
    said=1
  fi
  sleep 5
done
[ "$said" -eq 0 ] || echo "vm32-run: slot $slot free after $(( $(date +%s) - waited_from )) s" >&2

snapshot=on
[ "${TAMBERLO_VM32_WRITABLE_ROOT:-0}" = 1 ] && snapshot=off
# Booting takes some 10 s under emulation, powering off a few more: the
# machine's bound is the job's and a margin for both.
margin=$(( 180 * factor ))
# The guest's two lanes of tests (tests/vm32/guest_tests.sh) used at most 2.9 cores, and took as long on 2, 4 or 15 (docs/testing.md).
cores=$(nproc)
smp="${TAMBERLO_VM32_SMP:-$(( cores < 4 ? cores : 4 ))}"
# A guest that has not reached its job within boot_bound s of its start is
# ended and booted once more, said so, its console kept beside: under a
# heavy host load a guest's kernel once stalled from its 22nd second on
# ("rcu_preempt kthread timer wakeup didn't happen", a virtual processor
# starved under the emulation) and printed nothing else for half an hour.
# A boot takes some 11 s of the guest's time.
boot_bound=$(( ${TAMBERLO_VM32_BOOT_SECONDS:-300} * factor ))
boot() {  # sets qemu_rc: QEMU's status, or "stalled"
  : >"$console"
  timeout -k 10 $(( bound + margin )) qemu-system-x86_64 \
    -accel tcg,thread=multi -cpu "${TAMBERLO_VM32_CPU:-max,-smap}" -m "$memory_mb" \
    -smp "$smp" \
    -rtc "base=${TAMBERLO_VM32_CLOCK:-utc}" -display none -monitor none -serial "file:$console" -no-reboot -nic none \
    -kernel "$machine/vmlinuz" -initrd "$machine/initrd.img" \
    -append "console=ttyS0 root=/dev/vda rw init=/sbin/tamberlo-init panic=-1 quiet ${TAMBERLO_VM32_APPEND:-}" \
    -drive "file=$machine/root.img,if=virtio,format=raw,snapshot=$snapshot" \
    -drive "file=$disk,if=virtio,format=raw" </dev/null >"$out/qemu.log" 2>&1 &
  local pid=$! began
  began=$(date +%s)
  while kill -0 "$pid" 2>/dev/null && ! grep -qa -e 'vm32-init: running the job' -e 'vm32-init: no job disk' "$console"; do
    if [ $(( $(date +%s) - began )) -ge "$boot_bound" ]; then
      kill "$pid" 2>/dev/null
      wait "$pid" 2>/dev/null
      qemu_rc=stalled
      return
    fi
    sleep 1
  done
  wait "$pid"
  qemu_rc=$?
}
started=$(date +%s)
set +e
boot
if [ "$qemu_rc" = stalled ]; then
  mv "$console" "$out/console-stalled.log"
  echo "vm32-run: the machine had not reached its job $boot_bound s after its start (its console's last line:" \
    "$(tail -n 1 "$out/console-stalled.log" | cut -c1-160); kept in $out/console-stalled.log); booting it once more" >&2
  boot
  if [ "$qemu_rc" = stalled ]; then
    echo "vm32-run: FAILED: the machine reached its job in neither of two boots ($boot_bound s each)" >&2
    echo "vm32-run: the console's tail ($console):" >&2
    tail -n 60 "$console" >&2
    exit 125
  fi
fi
set -e
took=$(( $(date +%s) - started ))

remove_label=vm32-run remove_ours "$out/out" || exit 125
debugfs -R "rdump /out $out" "$disk" >"$out/debugfs.log" 2>&1 || true
if [ ! -f "$out/out/rc" ]; then
  if [ "$qemu_rc" -eq 124 ] || [ "$qemu_rc" -eq 137 ]; then
    echo "vm32-run: FAILED: the machine did not power off within $(( bound + margin )) s" >&2
  else
    echo "vm32-run: FAILED: the machine brought no job status back (QEMU status $qemu_rc after $took s)" >&2
  fi
  cat "$out/qemu.log" >&2
  echo "vm32-run: the console's tail ($console):" >&2
  tail -n 60 "$console" >&2
  [ -f "$out/out/log" ] && { echo "vm32-run: the job's output's tail:" >&2; tail -n 60 "$out/out/log" >&2; }
  exit 125
fi
rc="$(cat "$out/out/rc")"
echo "vm32-run: the job ended with status $rc; the machine ran $took s" >&2
exit "$rc"
