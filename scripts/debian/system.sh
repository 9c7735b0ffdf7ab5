# The keyed Debian systems that the tests use (the second Wine's system,
# the 32-bit test machine's root filesystem): where they are kept, who makes
# them and how, one build at a time, and who uses them. Sourced, not run, by
# scripts/debian/wine-system.sh, scripts/debian/in-system.sh,
# scripts/debian/remove-systems.sh and scripts/vm32/.
#
# A system lives in $(tamberlo_cache)/NAME/KEY/, the key being a hash of what
# goes into it: a change makes a new one and the systems of other keys are
# removed. The cache is ${TAMBERLO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tamberlo},
# outside the tree, so that every clone of the tree uses the same systems;
# scripts/debian/remove-systems.sh removes them all. A run that uses a
# system (a call of in-system.sh, a boot of the 32-bit machine) holds a
# shared lock on NAME/.use while it runs; a removal takes it exclusively,
# waiting at most TAMBERLO_SYSTEM_USE_WAIT seconds (default 600) and saying
# who holds it.
#
# Who makes it (system_how):
#   root    as root: debootstrap, then apt-get in a chroot, in mount and PID
#           namespaces of the script's own: its mounts and whatever it
#           started end with it;
#   userns  a normal user whose kernel allows user namespaces (Debian's
#           default): mmdebstrap --mode=unshare, whose result is unpacked as
#           the user's own files, so that the user can remove it all; commands
#           run in it through unshare --map-root-user;
#   sudo    a normal user without user namespaces: as root through sudo,
#           which never asks here (sudo -n): the test command asks for the
#           password once at its start.

tamberlo_cache() {
  echo "${TAMBERLO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tamberlo}"
}

# Debian puts debootstrap, mke2fs and debugfs in /usr/sbin and /sbin, which a
# normal user's PATH lacks.
case ":$PATH:" in *:/usr/sbin:*) ;; *) PATH="$PATH:/usr/sbin" ;; esac
case ":$PATH:" in *:/sbin:*) ;; *) PATH="$PATH:/sbin" ;; esac
export PATH
source "$(dirname "${BASH_SOURCE[0]}")/mounts.sh"

system_how() {
  if [ -n "${TAMBERLO_SYSTEM_HOW:-}" ]; then
    echo "$TAMBERLO_SYSTEM_HOW"
  elif [ "$(id -u)" -eq 0 ]; then
    echo root
  elif unshare --map-root-user --mount --pid --fork true 2>/dev/null; then
    echo userns
  else
    echo sudo
  fi
}

# system_open LABEL NAME KEY SCRIPT [ARGUMENT...]
# Sets system_label, system_base, system_dir, system_rootfs, system_log and
# system_mode. Prints the folder and exits when the system is ready.
# Otherwise it becomes the process that makes it (re-running SCRIPT with its
# arguments as root through sudo, and as root in mount and PID namespaces
# of its own: system_take), and starts a clean build folder, or resumes one
# that was cut off after its first stage.
system_open() {
  system_label="$1"
  local name="$2" key="$3" script="$4"
  shift 4
  system_base="$(tamberlo_cache)/$name"
  system_dir="$system_base/$key"
  system_rootfs="$system_dir/rootfs"
  system_log="$system_dir/build.log"
  if [ -f "$system_dir/ready" ]; then
    echo "$system_dir"
    exit 0
  fi
  system_mode="$(system_how)"
  case "$system_mode" in
    sudo)
      if ! sudo -n true 2>/dev/null; then
        echo "$system_label: FAILED: this user can make no user namespaces, and sudo would ask for a password here;" \
          "run the test command at a terminal (it asks once, at its start) or allow user namespaces" >&2
        exit 1
      fi
      # The folders above the system stay the user's (root's own are the
      # system's alone), so that a later run in a user namespace can lock
      # and use them.
      mkdir -p "$system_base"
      : >>"$system_base/.lock"
      : >>"$system_base/.use"
      exec sudo -n --preserve-env=TAMBERLO_TIME_FACTOR,TAMBERLO_RUN_ID TAMBERLO_CACHE="$(tamberlo_cache)" \
        TAMBERLO_SYSTEM_HOW=root bash "$script" "$@"
      ;;
    root) ;;
    userns)
      command -v mmdebstrap >/dev/null || {
        echo "$system_label: FAILED: mmdebstrap is missing; run scripts/setup.sh first" >&2
        exit 1
      }
      ;;
    *) echo "$system_label: FAILED: TAMBERLO_SYSTEM_HOW is root, userns or sudo, not '$system_mode'" >&2; exit 2 ;;
  esac
  system_started="${TAMBERLO_SYSTEM_STARTED:-$(date +%s)}"
  # Taken here and kept (the descriptor) by the build's namespaces below.
  [ -n "${TAMBERLO_SYSTEM_NAMESPACE:-}" ] || system_take "$script" "$@"
  mkdir -p "$system_dir"
  : >>"$system_log"
  trap system_cleanup EXIT
  # (Needed where this script is the first process of its PID namespace,
  # which a signal from outside reaches only through a handler.)
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
}

# system_take SCRIPT [ARGUMENT...]: the build lock (bounded: another build
# of the same system is waited for and its result used), the systems of
# other keys removed (once no run uses them), an unfinished build removed
# unless it can be resumed; then, as root, SCRIPT again in mount and PID
# namespaces of its own, holding the lock. (Here, not in those namespaces:
# from a PID namespace of its own no other process's files can be read, and
# the users of a system are found by theirs.)
system_take() {
  mkdir -p "$system_base"
  exec 8>>"$system_base/.lock"
  flock -w 3600 8 || system_fail "another build held $system_base/.lock for an hour"
  if [ -f "$system_dir/ready" ]; then
    echo "$system_dir"
    exit 0
  fi
  local old others=()
  for old in "$system_base"/*/; do
    [ -d "$old" ] && [ "${old%/}" != "$system_dir" ] && others+=("${old%/}")
  done
  if [ ${#others[@]} -gt 0 ]; then
    system_step "removing the systems of other keys: ${others[*]##*/}"
    exec 7>>"$system_base/.use"
    system_lock 7 "$system_base/.use" "the systems of other keys" || exit 1
    remove_label="$system_label" remove_ours "${others[@]}" || system_fail "the systems of other keys could not be removed"
    exec 7>&-
  fi
  if [ ! -f "$system_dir/debootstrapped" ] || [ ! -d "$system_rootfs" ]; then
    remove_label="$system_label" remove_ours "$system_dir" || system_fail "an unfinished build could not be removed"
  fi
  if [ "$system_mode" = root ]; then
    TAMBERLO_SYSTEM_NAMESPACE=1 TAMBERLO_SYSTEM_STARTED="$system_started" \
      exec unshare $(own_namespace_options) --pid --fork --kill-child bash "$@"
  fi
}

# lock_holders FILE: the processes that have FILE open (a lock's holders:
# /proc/locks names the process that took a lock, flock(1), long gone), but
# this process group's, each named once for what it started ("PID
# (COMMAND)", the first three), or "unknown processes".
lock_holders() {
  local own pid stat said="" n=0
  local -a holders f
  read -r -a f </proc/self/stat
  own="${f[4]}"
  mapfile -t holders < <(find /proc/[0-9]*/fd -maxdepth 1 -lname "$1" 2>/dev/null | cut -d/ -f3 | sort -un)
  for pid in "${holders[@]}"; do
    stat="$(cat "/proc/$pid/stat" 2>/dev/null)" || continue
    read -r -a f <<<"${stat##*)}"
    [ "${f[2]}" != "$own" ] || continue
    [[ " ${holders[*]} " != *" ${f[1]} "* ]] || continue
    n=$((n + 1))
    [ "$n" -gt 3 ] || said="${said:+$said, }$pid ($(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | cut -c1-160))"
  done
  [ "$n" -le 3 ] || said="$said and $((n - 3)) more"
  echo "${said:-unknown processes}"
}

# system_lock FD FILE WHAT [-s]: the lock on FILE (open on FD), exclusive
# (a removal of WHAT) or shared (-s: a run that uses WHAT), waiting at most
# TAMBERLO_SYSTEM_USE_WAIT seconds (default 600) and saying for whom.
system_lock() {
  local fd="$1" file="$2" what="$3" mode="${4:--x}" bound="${TAMBERLO_SYSTEM_USE_WAIT:-600}"
  flock -n "$mode" "$fd" && return 0
  if [ "$mode" = -s ]; then
    echo "${system_label:-system}: waiting (at most $bound s) while $what is being removed or replaced (by $(lock_holders "$file"))" >&2
  else
    echo "${system_label:-system}: waiting (at most $bound s) for the runs that use $what to end: $(lock_holders "$file")" >&2
  fi
  flock -w "$bound" "$mode" "$fd" && return 0
  echo "${system_label:-system}: FAILED: $file was still held after $bound s, by $(lock_holders "$file"); nothing removed" >&2
  return 1
}

# system_use SYSTEM: a shared lock on the systems of SYSTEM's name for as
# long as this process and what it starts (which inherit it) run, on file
# descriptor 6; status 1 (said) when it could not be had.
system_use() {
  local use
  use="$(dirname "$1")/.use"
  [ -e "$use" ] || : >>"$use" 2>/dev/null
  exec 6<"$use" || return 1
  system_lock 6 "$use" "$1" -s
}

system_step() { printf '%s [%ss]: %s\n' "$system_label" "$(($(date +%s) - system_started))" "$*" >&2; }
system_fail() { echo "$system_label: FAILED: $*" >&2; exit 1; }

# system_unmount: the root filesystem's mounts undone (as root: the private
# mount of the build's namespace, and what is below it); a failure is said
# and ends the build.
system_unmount() {
  [ -z "$(mounts_at_or_below "$system_rootfs")" ] || umount -R "$system_rootfs" ||
    system_fail "$system_rootfs could not be unmounted"
}

system_cleanup() {
  local status=$?
  set +e
  [ -z "${system_hooks:-}" ] || remove_ours "$system_hooks"
  if [ "$status" -ne 0 ] && [ -n "${system_log:-}" ] && [ -f "$system_log" ]; then
    echo "$system_label: the log's tail ($system_log):" >&2
    tail -n 40 "$system_log" >&2
  fi
  exit "$status"
}

# Runs a command inside the system, as its root, with a clean environment
# (the run's id kept: the end of a test run finds what it left) and /proc
# (Wine finds its own files through it).
system_run() {
  local environment=(HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
    ${TAMBERLO_RUN_ID:+TAMBERLO_RUN_ID=$TAMBERLO_RUN_ID})
  if [ "$system_mode" = userns ]; then
    unshare --map-root-user --mount --pid --fork --kill-child sh -c \
      'mount -t proc proc "$0/proc" && exec chroot "$0" "$@"' "$system_rootfs" \
      /usr/bin/env -i "${environment[@]}" "$@"
  else
    [ -n "$(mounts_at_or_below "$system_rootfs/proc")" ] || mount -t proc proc "$system_rootfs/proc" ||
      system_fail "/proc could not be mounted in $system_rootfs"
    chroot "$system_rootfs" /usr/bin/env -i "${environment[@]}" "$@"
  fi
}

# system_make RELEASE ARCHITECTURES BEFORE AFTER PACKAGE...
# Makes the root filesystem: a minimal Debian of RELEASE for the
# ARCHITECTURES (comma-separated, the first the native one) with the
# PACKAGES, its APT sources the release's own, its package lists and
# downloads removed. BEFORE and AFTER are scripts (or "") run with the root
# filesystem's folder as their argument: BEFORE once the base system is
# there, before the packages; AFTER once they are installed (as root, with
# `chroot "$1"` at hand). Each stage is bounded; its output goes to the log.
system_make() {
  local release="$1" architectures="$2" before="$3" after="$4"
  shift 4
  local mirror
  mirror="$(bash "$(dirname "${BASH_SOURCE[0]}")/mirror.sh")"
  local sources="$(dirname "${BASH_SOURCE[0]}")/apt-sources.sh"
  if [ "$system_mode" = userns ]; then
    system_step "mmdebstrap --mode=unshare $release ($architectures; $mirror)"
    # mmdebstrap runs its hooks as the root of its user namespace, one of
    # this user's subordinate ids: a home folder that others cannot enter
    # (Debian 13's default for a new user, 0700) hides the tree and the cache
    # from it. The hooks are run from copies that anyone may read.
    system_hooks="$(mktemp -d "${TMPDIR:-/tmp}/tamberlo-hooks.XXXXXX")"
    local d
    d="$(dirname "${BASH_SOURCE[0]}")"
    cp "$d/apt-sources.sh" "$d/apt-settings.sh" "$d/mirror.sh" "$system_hooks/"
    [ -z "$before" ] || cp "$before" "$system_hooks/before-install.sh"
    [ -z "$after" ] || cp "$after" "$system_hooks/after-install.sh"
    chmod 755 "$system_hooks"
    chmod 644 "$system_hooks"/*
    local hooks=(--setup-hook="bash '$system_hooks/apt-settings.sh' \"\$1\""
      --essential-hook="bash '$system_hooks/apt-sources.sh' \"\$1\" '$release' '$mirror'")
    [ -z "$before" ] || hooks+=(--essential-hook="bash '$system_hooks/before-install.sh' \"\$1\"")
    [ -z "$after" ] || hooks+=(--customize-hook="bash '$system_hooks/after-install.sh' \"\$1\"")
    hooks+=(--customize-hook='chroot "$1" apt-get clean; rm -rf "$1"/var/lib/apt/lists/*')
    local list
    list="$(IFS=,; echo "$*")"
    timeout 2400 mmdebstrap --mode=unshare --variant=minbase --format=tar \
      --architectures="$architectures" --include="$list" \
      "${hooks[@]}" "$release" "$system_dir/rootfs.tar" \
      "deb $mirror $release main" "deb $mirror $release-updates main" \
      "deb http://deb.debian.org/debian-security $release-security main" \
      </dev/null >>"$system_log" 2>&1 || system_fail "mmdebstrap did not finish (status $?)"
    remove_ours "$system_hooks"
    system_hooks=""
    system_step "unpacking it as this user's own files"
    remove_label="$system_label" remove_ours "$system_rootfs" || system_fail "an earlier root filesystem could not be removed"
    mkdir -p "$system_rootfs"
    timeout 900 tar -C "$system_rootfs" -xpf "$system_dir/rootfs.tar" --no-same-owner --exclude='./dev/*' \
      >>"$system_log" 2>&1 || system_fail "the system's archive could not be unpacked"
    rm -f "$system_dir/rootfs.tar"
    return 0
  fi
  # The root filesystem a private mount of this namespace's own: what is
  # mounted below it (by debootstrap too) shows nowhere else, and ends with
  # this script.
  mkdir -p "$system_rootfs"
  mount_label="$system_label" private_mount "$system_rootfs" "$system_rootfs" || exit 1
  if [ ! -f "$system_dir/debootstrapped" ]; then
    system_step "debootstrap --variant=minbase $release ($mirror)"
    timeout 1200 debootstrap --variant=minbase "$release" "$system_rootfs" "$mirror" </dev/null >>"$system_log" 2>&1 ||
      system_fail "debootstrap did not finish (status $?)"
    touch "$system_dir/debootstrapped"
  else
    system_step "resuming after the debootstrap of an earlier, cut-off build"
  fi
  local target
  for target in proc sys dev; do mkdir -p "$system_rootfs/$target"; done
  { mount -t proc proc "$system_rootfs/proc" && mount -t sysfs sysfs "$system_rootfs/sys" &&
    mount --rbind /dev "$system_rootfs/dev"; } || system_fail "/proc, /sys or /dev could not be mounted in $system_rootfs"
  cp -L /etc/resolv.conf "$system_rootfs/etc/resolv.conf"
  bash "$sources" "$system_rootfs" "$release" "$mirror"
  [ -z "$before" ] || bash "$before" "$system_rootfs" >>"$system_log" 2>&1 || system_fail "$before failed"
  local architecture
  system_step "apt-get install $*"
  {
    for architecture in $(tr ',' ' ' <<<"${architectures#*,}"); do
      [ "$architecture" = "${architectures%%,*}" ] || system_run dpkg --add-architecture "$architecture"
    done &&
      system_run timeout 600 apt-get update -q &&
      { system_run dpkg --configure -a || true; } &&
      system_run timeout 1800 apt-get install -y -q --no-install-recommends "$@"
  } </dev/null >>"$system_log" 2>&1 || system_fail "the packages could not be installed"
  [ -z "$after" ] || bash "$after" "$system_rootfs" </dev/null >>"$system_log" 2>&1 || system_fail "$after failed"
  system_run apt-get clean >>"$system_log" 2>&1 || true
  rm -rf "$system_rootfs/var/lib/apt/lists/"*
  umount -R "$system_rootfs/dev" "$system_rootfs/sys" "$system_rootfs/proc" ||
    system_fail "/dev, /sys or /proc could not be unmounted from $system_rootfs"
  rm -f "$system_dir/debootstrapped"
}

# Marks the system ready and prints its folder.
system_ready() {
  touch "$system_dir/ready"
  system_step "ready: $system_dir (${*:+$* }$(du -shx "$system_dir" 2>/dev/null | cut -f1) on disk)"
  echo "$system_dir"
}
