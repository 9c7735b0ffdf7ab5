# The keyed Debian systems that the tests use (the second Wine's, the WoW64
# Wine's): where they are kept, who makes them and how, one build at a time,
# and who uses them. Sourced, not run, by scripts/debian/wine-system.sh,
# scripts/debian/in-system.sh and scripts/debian/remove-systems.sh.
#
# A system lives in $(tamberlo_cache)/NAME/KEY/, the key being a hash of what
# goes into it: a change makes a new one beside the others, and the systems
# of other keys are removed once nothing uses them. The cache is
# ${TAMBERLO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tamberlo}, outside the
# tree, so that every clone of the tree uses the same systems;
# scripts/debian/remove-systems.sh removes them all.
#
# Locks (flock), each beside what it guards, never inside a folder removed:
#   NAME.lock     in the cache: one build of NAME at a time;
#   NAME/KEY.use  the use of NAME/KEY: shared by whatever uses it (a use of
#                 scripts/debian/with-system.sh, a call of in-system.sh)
#                 and by its build; exclusive for
#                 its removal: remove-systems.sh waits for it (at most
#                 TAMBERLO_SYSTEM_USE_WAIT seconds, 600, saying who holds
#                 it), a build of another key and the end of a use take it
#                 only when it is free at once.
# A user takes its lock before it looks whether the system is ready, and
# keeps it to its end. A lock file is unlinked only by the holder of its
# exclusive lock, and whoever locks one then checks that it is still the
# file at its path, or starts again (system_hold): a lock on a removed file
# is never taken for one on the file there now.
# TAMBERLO_SYSTEM_WHERE=1 makes a maker (wine-system.sh) print
# the folder its system has, or would have, and do nothing else: with-system.sh
# takes the use lock before the system is made or found.
#
# Who makes it (system_how), always with mmdebstrap (system_make):
#   root    as root: mmdebstrap --mode=root, in mount and PID namespaces of
#           the script's own: its mounts and whatever it started end with it;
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

# Debian puts chroot and pivot_root in /usr/sbin and /sbin, which a normal
# user's PATH lacks.
case ":$PATH:" in *:/usr/sbin:*) ;; *) PATH="$PATH:/usr/sbin" ;; esac
case ":$PATH:" in *:/sbin:*) ;; *) PATH="$PATH:/sbin" ;; esac
export PATH
source "$(dirname "${BASH_SOURCE[0]}")/mounts.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../processes.sh"

# The PATH of a command run in one of our Debian systems (or in a fresh
# Debian, scripts/debian/fresh.sh), whose environment is a clean one.
clean_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

# tamberlo_environment ARRAY [NAME...]: NAME=VALUE appended to the array
# ARRAY for every exported TAMBERLO_* variable but the NAMEs: what a command
# run in a clean environment (in one of our systems, in a fresh Debian) is
# given of the caller's.
tamberlo_environment() {
  local -n tamberlo_into="$1"
  shift
  local name
  while IFS= read -r name; do
    [[ " $* " != *" $name "* ]] || continue
    tamberlo_into+=("$name=${!name}")
  done < <(compgen -e | grep '^TAMBERLO_' || true)
}

# exit_on_signals: INT, TERM and HUP end the script with the usual status
# (130, 143, 129), through its EXIT trap. Needed where the script is the
# first process of a PID namespace, which a signal from outside reaches only
# through a handler, and where a stop must run the script's clean-up.
exit_on_signals() {
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
}

# system_namespaces [MODE]: unshare's options for mount and PID namespaces
# of a command's own (MODE: system_how's, by default), the PID namespace
# ending with unshare (--kill-child): as root, and as a normal user in a user
# namespace of its own where the user is root.
system_namespaces() {
  case "${1:-$(system_how)}" in
    userns) echo --map-root-user --mount --pid --fork --kill-child ;;
    *) echo $(own_namespace_options) --pid --fork --kill-child ;;
  esac
}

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
# Takes the system's use lock (shared, kept to the end), then prints the
# folder and exits when the system NAME/KEY is ready. Otherwise this process
# becomes the one that makes it: as root (SCRIPT re-run with its arguments
# through sudo, system_elevate), holding the build lock, with the systems of
# other keys that nothing uses and an unfinished build of this key removed
# (system_take), in mount and PID namespaces of its own (system_isolate), and
# with its log begun (system_begin).
system_open() {
  system_label="$1"
  local script="$4"
  system_paths "$2" "$3"
  shift 4
  if [ -n "${TAMBERLO_SYSTEM_WHERE:-}" ]; then
    echo "$system_dir"
    exit 0
  fi
  # (Kept, the descriptor, in the build's namespaces.)
  if [ -z "${TAMBERLO_SYSTEM_NAMESPACE:-}" ]; then
    system_claim "$system_dir.use" -s "while $system_dir is being removed" || exit 1
  fi
  system_exit_if_ready
  system_mode="$(system_how)"
  system_elevate "$script" "$@"
  system_started="${TAMBERLO_SYSTEM_STARTED:-$(date +%s)}"
  # Taken before the namespaces, and kept (the descriptor) in them.
  if [ -z "${TAMBERLO_SYSTEM_NAMESPACE:-}" ]; then
    system_take
    system_isolate "$script" "$@"
  fi
  system_begin
}

# system_paths NAME KEY: where the system of NAME and KEY lives (system_base,
# system_dir, system_rootfs, system_log; the build lock is system_base.lock).
system_paths() {
  system_base="$(tamberlo_cache)/$1"
  system_dir="$system_base/$2"
  system_rootfs="$system_dir/rootfs"
  system_log="$system_dir/build.log"
}

# system_exit_if_ready: prints the folder and ends the script when the
# system is ready.
system_exit_if_ready() {
  [ -f "$system_dir/ready" ] || return 0
  echo "$system_dir"
  exit 0
}

# system_elevate SCRIPT [ARGUMENT...]: as a normal user without user
# namespaces, SCRIPT again as root through sudo, which must not ask (this
# process ends with it); otherwise the tools this way of making it needs.
system_elevate() {
  case "$system_mode" in
    sudo)
      if ! sudo -n true 2>/dev/null; then
        echo "$system_label: FAILED: this user can make no user namespaces, and sudo would ask for a password here;" \
          "run the test command at a terminal (it asks once, at its start) or allow user namespaces" >&2
        exit 1
      fi
      # The folders above the system and its locks stay the user's (root's
      # own are the system's alone), so that a later run in a user
      # namespace can lock and use them.
      : >>"$system_base.lock"
      exec sudo -n --preserve-env=TAMBERLO_TIME_FACTOR,TAMBERLO_RUN_ID TAMBERLO_CACHE="$(tamberlo_cache)" \
        TAMBERLO_SYSTEM_HOW=root bash "$@"
      ;;
    root | userns)
      command -v mmdebstrap >/dev/null || {
        echo "$system_label: FAILED: mmdebstrap is missing; run scripts/setup.sh first" >&2
        exit 1
      }
      ;;
    *) echo "$system_label: FAILED: TAMBERLO_SYSTEM_HOW is root, userns or sudo, not '$system_mode'" >&2; exit 2 ;;
  esac
}

# system_isolate SCRIPT [ARGUMENT...]: as root, SCRIPT again in mount and PID
# namespaces of its own (this process ends with it): the build's mounts, and
# whatever it starts, end with it.
system_isolate() {
  [ "$system_mode" = root ] || return 0
  TAMBERLO_SYSTEM_NAMESPACE=1 TAMBERLO_SYSTEM_STARTED="$system_started" \
    exec unshare $(system_namespaces root) bash "$@"
}

# system_begin: the build's folder and log; on its end the log's tail said
# when it failed.
system_begin() {
  mkdir -p "$system_dir"
  : >>"$system_log"
  trap system_cleanup EXIT
  exit_on_signals
}

# system_take: the build lock (bounded: another build of the same system is
# waited for and its result used), the systems of other keys that nothing
# uses removed (the others stay until their last use ends, system_leave),
# and an unfinished build of this key removed: nothing uses it (its users
# look whether it is ready under their lock) and no other build makes it.
# (Before the build's namespaces: from a PID namespace of its own no other
# process's files can be read, and the users of a system are found by
# theirs.)
system_take() {
  system_claim "$system_base.lock" -x "for another build of $system_base to end" 3600 ||
    system_fail "the build lock could not be had"
  system_exit_if_ready
  local other others removed=() kept=()
  mapfile -t others < <(system_keys "$system_base")
  for other in "${others[@]}"; do
    [ "$other" != "$system_dir" ] || continue
    if system_remove_unused "$other"; then removed+=("${other##*/}"); else kept+=("${other##*/}"); fi
  done
  [ ${#removed[@]} -eq 0 ] || system_step "removed the systems of other keys: ${removed[*]}"
  [ ${#kept[@]} -eq 0 ] || system_step "kept the systems of other keys in use (each goes when its last use ends): ${kept[*]}"
  remove_label="$system_label" remove_ours "$system_dir" || system_fail "an unfinished build could not be removed"
}

# system_keys BASE: the folder of each system of BASE (BASE/KEY), made,
# begun, or with its lock file alone left, one a line.
system_keys() {
  local f
  for f in "$1"/*; do
    [ -d "$f" ] || [[ "$f" == *.use ]] || continue
    echo "${f%.use}"
  done | sort -u
}

# system_remove_unused SYSTEM: SYSTEM, then its lock file, removed when its
# use lock is free at once; status 1 when it is in use or could not be
# removed (said).
system_remove_unused() {
  system_hold "$1.use" -x "" 0 || return 1
  local status=0
  remove_label="${system_label:-system}" remove_ours "$1" && rm -f "$1.use" || status=1
  exec {system_held}<&-
  return "$status"
}

# system_leave SYSTEM FD: the end of a use of SYSTEM, whose use lock is on
# the descriptor FD: the lock let go, and SYSTEM removed when a system of
# another key of its name was made since and nothing uses SYSTEM now.
system_leave() {
  local other fd="$2"
  exec {fd}<&-
  for other in "$(dirname "$1")"/*/ready; do
    [ "$other" -nt "$1/ready" ] || continue
    ! system_remove_unused "$1" || echo "${system_label:-system}: removed $1, replaced by ${other%/ready}" >&2
    return 0
  done
}

# lock_holders FILE: the processes that have FILE open (a lock's holders:
# /proc/locks names the process that took a lock, flock(1), long gone), but
# this process group's, each named once for what it started ("PID
# (COMMAND)", the first three), or "unknown processes".
lock_holders() {
  local own pid said="" n=0
  local -a holders
  process_stat self
  own="$process_pgid"
  mapfile -t holders < <(processes_with_open "$1")
  for pid in "${holders[@]}"; do
    process_stat "$pid" || continue
    [ "$process_pgid" != "$own" ] || continue
    [[ " ${holders[*]} " != *" $process_ppid "* ]] || continue
    n=$((n + 1))
    [ "$n" -gt 3 ] || said="${said:+$said, }$pid ($(process_command "$pid" | cut -c1-160))"
  done
  [ "$n" -le 3 ] || said="$said and $((n - 3)) more"
  echo "${said:-unknown processes}"
}

# system_hold FILE MODE WAITING [BOUND]: the lock on FILE (made when
# missing), shared (MODE -s) or exclusive (-x), on a descriptor of its own
# whose number is left in system_held. A lock held by others is waited for,
# at most BOUND seconds (TAMBERLO_SYSTEM_USE_WAIT, default 600; 0: not at
# all), said with WAITING: "waiting (at most N s) WAITING: its holders". A
# lock file is unlinked only by the holder of its exclusive lock, so once
# the lock is had FILE must still be the file locked, or it is opened and
# locked again. Status 1 (said, but with BOUND 0) when it could not be had,
# 2 (unsaid) when FILE's folder is not there (or went meanwhile).
system_hold() {
  local file="$1" mode="$2" waiting="$3" bound="${4:-${TAMBERLO_SYSTEM_USE_WAIT:-600}}" try
  for try in 1 2 3 4 5; do
    # (A file unlinked between its making and its opening is made again.)
    if ! { [ -e "$file" ] || : 2>/dev/null >>"$file"; } || ! { exec {system_held}<"$file"; } 2>/dev/null; then
      [ -d "${file%/*}" ] || return 2
      [ ! -e "$file" ] || { echo "${system_label:-system}: FAILED: $file cannot be read" >&2; return 1; }
      continue
    fi
    if ! flock -n "$mode" "$system_held"; then
      if [ "$bound" = 0 ]; then
        exec {system_held}<&-
        return 1
      fi
      echo "${system_label:-system}: waiting (at most $bound s) $waiting: $(lock_holders "$file")" >&2
      if ! flock -w "$bound" "$mode" "$system_held"; then
        echo "${system_label:-system}: FAILED: $file was still held after $bound s, by $(lock_holders "$file")" >&2
        exec {system_held}<&-
        return 1
      fi
    fi
    [ "$file" -ef "/dev/fd/$system_held" ] && return 0
    exec {system_held}<&-
  done
  echo "${system_label:-system}: FAILED: $file was removed while it was being locked, five times over" >&2
  return 1
}

# system_claim FILE MODE WAITING [BOUND]: system_hold, the folder of FILE
# made again when it goes meanwhile (a removal of the name or of the cache
# ends with its folder); for the builds and uses that may make the system.
system_claim() {
  local try status
  for try in 1 2 3 4 5; do
    mkdir -p "${1%/*}"
    status=0
    system_hold "$@" || status=$?
    [ "$status" -eq 2 ] || return "$status"
  done
  echo "${system_label:-system}: FAILED: ${1%/*} was removed while $1 was being locked, five times over" >&2
  return 1
}

# system_use SYSTEM: a shared lock on SYSTEM (its use lock, SYSTEM.use,
# beside it) for as long as this process and what it starts (which inherit
# it) run, its descriptor in system_held; status 1 (said) when it could not
# be had. It makes no folder: whether SYSTEM is there and ready is for the
# caller to see, once it holds the lock.
system_use() {
  local dir="${1%/}"
  local status=0
  system_hold "$dir.use" -s "while $dir is being removed" || status=$?
  [ "$status" -ne 2 ] || echo "${system_label:-system}: $dir is no system (no ${dir%/*})" >&2
  return $((status > 0))
}

system_step() { printf '%s [%ss]: %s\n' "$system_label" "$(($(date +%s) - system_started))" "$*" >&2; }
system_fail() { echo "$system_label: FAILED: $*" >&2; exit 1; }

# system_unmount: the root filesystem's mounts undone (as root: the private
# mount of the build's namespace, and what is below it); a failure is said
# and ends the build.
system_unmount() {
  local mounts
  mounts="$(mounts_at_or_below "$system_rootfs")" || system_fail "the mounts of $system_rootfs could not be read"
  [ -z "$mounts" ] || umount -R "$system_rootfs" || system_fail "$system_rootfs could not be unmounted"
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
# (the run's id kept: the end of a test run finds what it left), in mount and
# PID namespaces of its own with the system's root filesystem as its root and
# a /proc of its own (Wine finds its own files through it): util-linux's
# unshare --root --mount-proc.
system_run() {
  local environment=(HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive
    PATH="$clean_path" ${TAMBERLO_RUN_ID:+TAMBERLO_RUN_ID=$TAMBERLO_RUN_ID})
  unshare $(system_namespaces "$system_mode") --root="$system_rootfs" --mount-proc \
    /usr/bin/env -i "${environment[@]}" "$@"
}

# system_make RELEASE ARCHITECTURES BEFORE AFTER PACKAGE...
# Makes the root filesystem with mmdebstrap: a minimal Debian of RELEASE for
# the ARCHITECTURES (comma-separated, the first the native one) with the
# PACKAGES, its APT sources the release's own (scripts/debian/apt-sources.sh)
# and this machine's APT settings, its package lists and downloads removed
# (mmdebstrap's own clean-up). BEFORE and AFTER are scripts (or "") run with
# the root filesystem's folder as their argument: BEFORE once the essential
# packages are there, before the others; AFTER once they are installed (as
# its root, with `chroot "$1"` at hand). Bounded; its output goes to the log.
# As root it writes into the root filesystem, a private mount of the build's
# namespace (what mmdebstrap mounts below it shows nowhere else, and ends
# with the build); in a user namespace it writes an archive, unpacked as
# this user's own files, so that the user can remove it all.
system_make() {
  local release="$1" architectures="$2" before="$3" after="$4"
  shift 4
  local d mirror list
  d="$(dirname "${BASH_SOURCE[0]}")"
  mirror="$(bash "$d/mirror.sh")"
  list="$(IFS=,; echo "$*")"
  # mmdebstrap runs the hooks as the root of its namespace: in a user
  # namespace, one of this user's subordinate ids, from which a home folder
  # that others cannot enter (Debian 13's default for a new user, 0700) hides
  # the tree and the cache. The hooks, and the sources, are run and read from
  # copies that anyone may read.
  system_hooks="$(mktemp -d "${TMPDIR:-/tmp}/tamberlo-hooks.XXXXXX")"
  cp "$d/apt-settings.sh" "$system_hooks/"
  [ -z "$before" ] || cp "$before" "$system_hooks/before-install.sh"
  [ -z "$after" ] || cp "$after" "$system_hooks/after-install.sh"
  bash "$d/apt-sources.sh" "$system_hooks/sources" "$release" "$mirror" ||
    system_fail "the APT sources could not be written"
  chmod -R a+rX "$system_hooks"
  local hooks=(--setup-hook="bash '$system_hooks/apt-settings.sh' \"\$1\"")
  [ -z "$before" ] || hooks+=(--essential-hook="bash '$system_hooks/before-install.sh' \"\$1\"")
  [ -z "$after" ] || hooks+=(--customize-hook="bash '$system_hooks/after-install.sh' \"\$1\"")
  local mode=root format=directory target="$system_rootfs"
  if [ "$system_mode" = userns ]; then
    mode=unshare format=tar target="$system_dir/rootfs.tar"
  else
    mkdir -p "$system_rootfs"
    mount_label="$system_label" private_mount "$system_rootfs" "$system_rootfs" || exit 1
  fi
  # A mirror's copy of unstable may be frozen, its Release file expired:
  # it is taken as it is.
  local options=()
  [ "$release" != sid ] || options+=(--aptopt='Acquire::Check-Valid-Until "false"')
  system_step "mmdebstrap --mode=$mode $release ($architectures; $mirror)"
  timeout 2400 mmdebstrap --mode="$mode" --format="$format" --variant=minbase \
    --architectures="$architectures" --include="$list" "${options[@]}" \
    "${hooks[@]}" "$release" "$target" "$system_hooks/sources/etc/apt/sources.list" \
    </dev/null >>"$system_log" 2>&1 || system_fail "mmdebstrap did not finish (status $?)"
  remove_ours "$system_hooks"
  system_hooks=""
  [ "$mode" = unshare ] || return 0
  system_step "unpacking it as this user's own files"
  remove_label="$system_label" remove_ours "$system_rootfs" || system_fail "an earlier root filesystem could not be removed"
  mkdir -p "$system_rootfs"
  timeout 900 tar -C "$system_rootfs" -xpf "$target" --no-same-owner --exclude='./dev/*' \
    >>"$system_log" 2>&1 || system_fail "the system's archive could not be unpacked"
  rm -f "$target"
}

# Marks the system ready and prints its folder.
system_ready() {
  touch "$system_dir/ready"
  system_step "ready: $system_dir (${*:+$* }$(du -shx "$system_dir" 2>/dev/null | cut -f1) on disk)"
  echo "$system_dir"
}
