#!/bin/sh
# The first process of the 32-bit test machine (booted with init= this
# file). Mounts what a system needs, runs the job on the second disk
# (/dev/vdb: its run.sh, bounded by the number of seconds in its timeout
# file), keeps the job's output and exit status in its out/ folder and
# powers the machine off, whatever happened.
PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export PATH
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev 2>/dev/null
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs -o mode=1777 tmpfs /dev/shm
mount -t tmpfs -o mode=1777 tmpfs /tmp
mount -t tmpfs tmpfs /run
mount -o remount,rw / 2>/dev/null
hostname tamberlo-vm32
ip link set lo up 2>/dev/null || ifconfig lo up 2>/dev/null
echo "vm32-init: up after $(cut -d' ' -f1 /proc/uptime) s"
mkdir -p /job
if mount /dev/vdb /job; then
  mkdir -p /job/out
  bound="$(cat /job/timeout 2>/dev/null || echo 3000)"
  echo "vm32-init: running the job (bound ${bound} s)"
  cd /job
  HOME=/root TERM=dumb LANG=C.UTF-8 timeout -k 20 "$bound" /bin/bash /job/run.sh >/job/out/log 2>&1 </dev/null
  rc=$?
  echo "$rc" >/job/out/rc
  echo "vm32-init: the job ended with status $rc after $(cut -d' ' -f1 /proc/uptime) s"
  tail -n 40 /job/out/log
  cd /
  sync
  umount /job || { sync; mount -o remount,ro /job; }
else
  echo "vm32-init: no job disk"
fi
sync
mount -o remount,ro / 2>/dev/null
echo "vm32-init: powering off"
echo o >/proc/sysrq-trigger
sleep 30
