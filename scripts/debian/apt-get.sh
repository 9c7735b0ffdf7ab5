# apt_get ARGUMENT...: apt-get (through $sudo where it is set), waiting while
# another package manager holds its lock (a fresh desktop installs its own
# updates right after it starts; two set-ups, or two fresh Debian runs, may
# run at once), for at most TAMBERLO_APT_LOCK_WAIT seconds (default 15
# minutes). apt-get itself waits for dpkg's lock (DPkg::Lock::Timeout) and
# says whose it is. Its update waits for no lock (apt 2.6 fails at once on
# /var/lib/apt/lists/lock, whatever DPkg::Lock::Timeout says): that one is
# tried again here every few seconds, said so once. Its words begin with
# $apt_label (default "setup"). Sourced by scripts/setup.sh and
# scripts/debian/fresh.sh.
lock_wait="${TAMBERLO_APT_LOCK_WAIT:-900}"
lock_poll="${TAMBERLO_APT_LOCK_POLL:-5}"
apt_get() {
  # (Given to apt-get through env: sudo's env_reset drops what the caller
  # exports, and debconf would then ask at the terminal.)
  local apt=(${sudo:-} env DEBIAN_FRONTEND=noninteractive apt-get -o "DPkg::Lock::Timeout=$lock_wait")
  [ "$1" = update ] || { "${apt[@]}" "$@"; return; }
  local err began said=0 rc holder
  err="$(mktemp "${TMPDIR:-/tmp}/tamberlo-apt.XXXXXX")"
  began=$(date +%s)
  while :; do
    rc=0
    "${apt[@]}" "$@" 2>"$err" || rc=$?
    if [ "$rc" -ne 0 ] && grep -qE 'Could not get lock|Unable to lock' "$err"; then
      if [ $(($(date +%s) - began)) -ge "$lock_wait" ]; then
        cat "$err" >&2
        echo "${apt_label:-setup}: the package lists' lock was still held after ${lock_wait} s; try again when it is free" >&2
        rm -f "$err"
        return "$rc"
      fi
      if [ "$said" -eq 0 ]; then
        holder="$(grep -oE 'held by process [0-9]+( \([^)]*\))?' "$err" | head -n 1 || true)"
        echo "${apt_label:-setup}: another package manager is at work${holder:+ (its lock is $holder)}; waiting for it, at most ${lock_wait} s" >&2
        said=1
      fi
      sleep "$lock_poll"
      continue
    fi
    cat "$err" >&2
    rm -f "$err"
    [ "$said" -eq 0 ] || echo "${apt_label:-setup}: the package manager is free after $(($(date +%s) - began)) s" >&2
    return "$rc"
  done
}
