# The keyed Debian systems that the tests use (the second Wine's system,
# the 32-bit test machine's root filesystem): where they are kept, who makes
# them and how, one build at a time. Sourced, not run, by
# scripts/debian/wine-system.sh and scripts/vm32/image.sh.
#
# A system lives in $(tamberlo_cache)/NAME/KEY/, the key being a hash of what
# goes into it: a change makes a new one and the systems of other keys are
# removed. The cache is ${TAMBERLO_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tamberlo},
# outside the tree, so that every clone of the tree uses the same systems;
# scripts/debian/remove-systems.sh removes them all.
#
# Who makes it (system_how):
#   root    as root: debootstrap, then apt-get in a chroot, in a private mount
#           namespace of the script's own where one can be made (inside a
#           chroot none can: there the exit trap undoes the mounts);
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
# arguments as root through sudo, or in a private mount namespace), takes
# the build lock (bounded: another build of the same system is waited for
# and its result used), removes the systems of other keys and starts a clean
# build folder, or resumes one that was cut off after its first stage.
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
      exec sudo -n --preserve-env=TAMBERLO_TIME_FACTOR,TAMBERLO_RUN_ID TAMBERLO_CACHE="$(tamberlo_cache)" \
        TAMBERLO_SYSTEM_HOW=root bash "$script" "$@"
      ;;
    root)
      if [ -z "${TAMBERLO_SYSTEM_NAMESPACE:-}" ] && unshare --mount --propagation private true 2>/dev/null; then
        TAMBERLO_SYSTEM_NAMESPACE=1 exec unshare --mount --propagation private bash "$script" "$@"
      fi
      ;;
    userns)
      command -v mmdebstrap >/dev/null || {
        echo "$system_label: FAILED: mmdebstrap is missing; run scripts/setup.sh first" >&2
        exit 1
      }
      ;;
    *) echo "$system_label: FAILED: TAMBERLO_SYSTEM_HOW is root, userns or sudo, not '$system_mode'" >&2; exit 2 ;;
  esac
  system_started=$(date +%s)
  mkdir -p "$system_base"
  exec 8>"$system_base/.lock"
  timeout 3600 flock 8 || system_fail "another build held $system_base/.lock for an hour"
  if [ -f "$system_dir/ready" ]; then
    echo "$system_dir"
    exit 0
  fi
  local old
  for old in "$system_base"/*/; do
    [ -d "$old" ] && [ "${old%/}" != "$system_dir" ] && rm -rf --one-file-system "${old%/}"
  done
  if [ ! -f "$system_dir/debootstrapped" ] || [ ! -d "$system_rootfs" ]; then
    rm -rf --one-file-system "$system_dir"
  fi
  mkdir -p "$system_dir"
  : >>"$system_log"
  system_mounted=()
  trap system_cleanup EXIT
}

system_step() { printf '%s [%ss]: %s\n' "$system_label" "$(($(date +%s) - system_started))" "$*" >&2; }
system_fail() { echo "$system_label: FAILED: $*" >&2; exit 1; }

# kill_in_root ROOT: SIGKILL to every process whose root directory is ROOT.
# Known by its path and by the folder itself (device and inode): a process
# of another machine or mount namespace (a fresh Debian's, a test run's
# beside this one) may have a root that reads as the very same path.
kill_in_root() {
  local root="$1" own p
  own="$(stat -L -c %d:%i "$root/" 2>/dev/null)" || return 0
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] || continue
    [ "$(stat -L -c %d:%i "$p/root/" 2>/dev/null)" = "$own" ] || continue
    kill -KILL "${p#/proc/}" 2>/dev/null
  done
  return 0
}

system_cleanup() {
  local status=$?
  set +e
  [ -z "${system_rootfs:-}" ] || kill_in_root "$system_rootfs"
  [ -z "${system_hooks:-}" ] || rm -rf "$system_hooks"
  system_unmount
  if [ "$status" -ne 0 ] && [ -n "${system_log:-}" ] && [ -f "$system_log" ]; then
    echo "$system_label: the log's tail ($system_log):" >&2
    tail -n 40 "$system_log" >&2
  fi
  exit "$status"
}
system_unmount() {
  local i
  for ((i = ${#system_mounted[@]} - 1; i >= 0; i--)); do
    umount -R "${system_mounted[i]}" 2>/dev/null || umount -l "${system_mounted[i]}"
  done
  system_mounted=()
}

# Runs a command inside the system, as its root, with a clean environment
# and /proc (Wine finds its own files through it).
system_run() {
  local environment=(HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
  if [ "$system_mode" = userns ]; then
    unshare --map-root-user --mount --pid --fork --kill-child sh -c \
      'mount -t proc proc "$0/proc" && exec chroot "$0" "$@"' "$system_rootfs" \
      /usr/bin/env -i "${environment[@]}" "$@"
  else
    if ! awk -v d="$system_rootfs/proc" '$2 == d { found = 1 } END { exit !found }' /proc/self/mounts; then
      mount -t proc proc "$system_rootfs/proc" && system_mounted+=("$system_rootfs/proc")
    fi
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
    rm -rf "$system_hooks"
    system_hooks=""
    system_step "unpacking it as this user's own files"
    rm -rf "$system_rootfs"
    mkdir -p "$system_rootfs"
    timeout 900 tar -C "$system_rootfs" -xpf "$system_dir/rootfs.tar" --no-same-owner --exclude='./dev/*' \
      >>"$system_log" 2>&1 || system_fail "the system's archive could not be unpacked"
    rm -f "$system_dir/rootfs.tar"
    return 0
  fi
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
  mount -t proc proc "$system_rootfs/proc" && system_mounted+=("$system_rootfs/proc")
  mount -t sysfs sysfs "$system_rootfs/sys" && system_mounted+=("$system_rootfs/sys")
  mount --rbind /dev "$system_rootfs/dev" && system_mounted+=("$system_rootfs/dev")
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
  system_unmount
  rm -f "$system_dir/debootstrapped"
}

# Marks the system ready and prints its folder.
system_ready() {
  touch "$system_dir/ready"
  system_step "ready: $system_dir (${*:+$* }$(du -shx "$system_dir" 2>/dev/null | cut -f1) on disk)"
  echo "$system_dir"
}
