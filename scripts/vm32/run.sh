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
# job's, or 125 when the machine failed. TAMBERLO_VM32_CPU, TAMBERLO_VM32_SMP
# and TAMBERLO_VM32_APPEND replace the emulated CPU, the number of its cores
# (4, or the host's when it has fewer) and add to the kernel's command line
# (for measuring other settings);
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

snapshot=on
[ "${TAMBERLO_VM32_WRITABLE_ROOT:-0}" = 1 ] && snapshot=off
# Booting takes some 10 s under emulation, powering off a few more: the
# machine's bound is the job's and a margin for both.
margin=$(( 180 * factor ))
# The guest's two lanes of tests (tests/vm32/guest_tests.sh) used at most 2.9 cores, and took as long on 2, 4 or 15 (docs/testing.md).
cores=$(nproc)
smp="${TAMBERLO_VM32_SMP:-$(( cores < 4 ? cores : 4 ))}"
started=$(date +%s)
set +e
timeout -k 10 $(( bound + margin )) qemu-system-x86_64 \
  -accel tcg,thread=multi -cpu "${TAMBERLO_VM32_CPU:-max,-smap}" -m 6144 \
  -smp "$smp" \
  -rtc "base=${TAMBERLO_VM32_CLOCK:-utc}" -display none -monitor none -serial "file:$console" -no-reboot -nic none \
  -kernel "$machine/vmlinuz" -initrd "$machine/initrd.img" \
  -append "console=ttyS0 root=/dev/vda rw init=/sbin/tamberlo-init panic=-1 quiet ${TAMBERLO_VM32_APPEND:-}" \
  -drive "file=$machine/root.img,if=virtio,format=raw,snapshot=$snapshot" \
  -drive "file=$disk,if=virtio,format=raw" </dev/null >"$out/qemu.log" 2>&1
qemu_rc=$?
set -e
took=$(( $(date +%s) - started ))

rm -rf "$out/out"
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
