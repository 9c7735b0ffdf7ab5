#!/usr/bin/env bash
# Runs the test command (scripts/test.sh) on a fresh, minimal Debian made with
# debootstrap, as root with no terminal or as a person at a terminal: a check
# that scripts/setup.sh installs everything the build and the tests use.
# Needs root (or sudo) and the network; takes long, so it is not part of the
# test command. docs/testing.md ("Checking the set-up on a fresh Debian")
# tells how the Debian is made and entered, the person's steps and the report.
#
#   scripts/debian/fresh.sh [option]... [folder]
#     --release bookworm|trixie  the Debian (default: bookworm)
#     --chroot                   entered by plain chroot, not as a machine
#     --user                     as a person at a terminal, not as root
#     --command CMD              CMD in place of scripts/test.sh (as root, or
#                                the person's step `command`)
#     --steps LIST               the person's steps, comma-separated (default:
#                                userns,run,test,next-day,interrupt,clean;
#                                also sudo, hangup, command)
#     --interrupt-after SECONDS  when the steps interrupt and hangup stop (120)
#     --interrupt-command CMD    what they run (default: scripts/test.sh)
#     --env NAME=VALUE           a variable for the commands inside, besides
#                                the caller's TAMBERLO_* ones
#     --report FILE              the report (default:
#                                /var/tmp/tamberlo-fresh-RELEASE-TIME.report)
#     --base-cache DIR           the bare debootstrap result kept in DIR, and
#                                unpacked in place of debootstrap next time
#     --keep                     the Debian kept (or TAMBERLO_KEEP_CHROOT=1)
#   folder: where the Debian is made (empty or new; default: a new folder
#   under /var/tmp); removed at the end. The exit status is the command's (1
#   where it passed but left something behind), or with --user the driver's.
#
set -euo pipefail
src="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
here="$src/scripts/debian"

usage() {
  sed -n '/^#   scripts\/debian\/fresh.sh/,/^#$/p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
say() { echo "fresh-debian: $*" >&2; }
step() { printf '\n==== fresh-debian [%ss]: %s\n' "$(($(date +%s) - start))" "$*"; }

# Root is needed: through sudo, with the caller's TAMBERLO_* variables.
become_root() {
  [ "$(id -u)" -ne 0 ] || return 0
  local keep_env
  keep_env="$(compgen -e | grep '^TAMBERLO_' | paste -sd, || true)"
  exec sudo ${keep_env:+--preserve-env="$keep_env"} bash "${BASH_SOURCE[0]}" "$@"
}

parse_options() {
  suite=bookworm entry=machine as_user=0 command="" steps="" interrupt_after=120 interrupt_command=""
  report="" base_cache="" keep="${TAMBERLO_KEEP_CHROOT:-}" folder=""
  envs=()
  while [ $# -gt 0 ]; do
    case "$1" in
      --release) suite="${2:-}"; shift 2 || usage ;;
      --chroot) entry=chroot; shift ;;
      --user) as_user=1; shift ;;
      --command) command="${2:-}"; [ -n "$command" ] || usage; shift 2 ;;
      --steps) steps="${2:-}"; shift 2 || usage ;;
      --interrupt-after) interrupt_after="${2:-}"; shift 2 || usage ;;
      --interrupt-command) interrupt_command="${2:-}"; shift 2 || usage ;;
      --env) [[ "${2:-}" == [A-Za-z_]*=* ]] || usage; envs+=("$2"); shift 2 ;;
      --report) report="${2:-}"; shift 2 || usage ;;
      --base-cache) base_cache="${2:-}"; shift 2 || usage ;;
      --keep) keep=1; shift ;;
      -h | --help) usage ;;
      -*) say "unknown option $1"; usage ;;
      *) [ -z "$folder" ] || usage; folder="$1"; shift ;;
    esac
  done
}

# Refused before anything is made.
check_options() {
  local s
  case "$suite" in
    bookworm | trixie) ;;
    *) say "--release takes bookworm or trixie, not '$suite'"; exit 2 ;;
  esac
  [[ "$interrupt_after" =~ ^[0-9]+$ ]] || { say "--interrupt-after takes seconds"; exit 2; }
  for s in ${steps//,/ }; do
    case "$s" in
      userns | sudo | run | test | next-day | interrupt | hangup | command | clean) ;;
      *) say "no step '$s'"; exit 2 ;;
    esac
  done
  if [[ ",$steps," == *,command,* ]] && [ -z "$command" ]; then
    say "the step 'command' needs --command"
    exit 2
  fi
  if [ "$as_user" = 0 ] && { [ -n "$steps" ] || [ -n "$interrupt_command" ]; }; then
    say "--steps and --interrupt-command belong to --user"
    exit 2
  fi
  # The folder is removed at the end: one that holds anything is refused.
  if [ -n "$folder" ] && [ -e "$folder" ] && [ -n "$(ls -A "$folder")" ]; then
    say "$folder is not empty"
    exit 2
  fi
}

# --chroot: the run goes on in a mount namespace of its own, so that what it
# mounts into the Debian shows nowhere else and ends with it.
own_mount_namespace() {
  [ "$entry" = chroot ] && [ -z "${TAMBERLO_FRESH_NAMESPACE:-}" ] || return 0
  TAMBERLO_FRESH_NAMESPACE=1 exec unshare $(own_namespace_options) bash "${BASH_SOURCE[0]}" "$@"
}

# The variables of the commands inside: the caller's TAMBERLO_* ones but this
# script's own, then the --env ones (later ones win).
collect_run_env() {
  run_env=()
  tamberlo_environment run_env TAMBERLO_SCHEMAS TAMBERLO_KEEP_CHROOT TAMBERLO_FRESH_NAMESPACE
  run_env+=(${envs[@]+"${envs[@]}"})
}

# waited COMMAND...: runs COMMAND (or a function) in a process group of its
# own, reading /dev/null, and waits for it; its status is COMMAND's. Bash runs
# a trap only once a command in the foreground has ended, but `wait` returns
# at once on a trapped signal: a stop is handled at once, and the clean-up
# ends that group (stop_child).
waited() {
  local rc=0
  set -m
  "$@" </dev/null &
  child=$!
  set +m
  wait "$child" || rc=$?
  child=""
  return "$rc"
}

make_folder() {
  if [ -n "$folder" ]; then
    mkdir -p "$folder"
    dir="$(cd "$folder" && pwd)"
  else
    dir="$(mktemp -d "/var/tmp/tamberlo-fresh-$suite.XXXXXX")"
  fi
  chmod 755 "$dir"
}

# The tree as it is now (tracked files and new, not ignored ones, changes
# included), with its history: the release takes its time from the last
# commit, and its reproducibility test clones that commit.
tar_tree() {
  cd "$src"
  {
    git ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' f; do [ -e "$f" ] || [ -L "$f" ] && printf '%s\0' "$f"; done
    printf '.git\0'
  } | tar --null -T - -cf -
}

# Taken before the Debian is fetched: later edits stay out of the run.
copy_tree_out() {
  tree="$dir.tree.tar"
  waited tar_tree >"$tree"
}

install_host_tools() {
  local need=()
  command -v debootstrap >/dev/null || need+=(debootstrap)
  command -v python3 >/dev/null || need+=(python3)
  [ ${#need[@]} -gt 0 ] || return 0
  step "installing ${need[*]}"
  apt_label=fresh-debian sudo=""
  source "$here/apt-get.sh"
  waited apt_get update -q && waited apt_get install -y -q --no-install-recommends "${need[@]}" || {
    say "${need[*]} could not be installed"
    exit 1
  }
}

# debootstrap --variant=minbase, from this machine's mirror; with
# --base-cache, its bare result is kept as a tar and unpacked next time.
make_debian() {
  local base=""
  [ -z "$base_cache" ] || base="$(mkdir -p "$base_cache" && cd "$base_cache" && pwd)/tamberlo-fresh-base-$suite.tar"
  if [ -n "$base" ] && [ -s "$base" ]; then
    step "unpacking the cached debootstrap result $base"
    waited tar -xpf "$base" -C "$dir" --numeric-owner
    return
  fi
  step "debootstrap --variant=minbase $suite $dir $mirror"
  waited debootstrap --variant=minbase "$suite" "$dir" "$mirror" >"$dir.debootstrap.log" 2>&1 || {
    tail -n 30 "$dir.debootstrap.log" >&2
    exit 1
  }
  rm -f "$dir.debootstrap.log"
  [ -n "$base" ] || return 0
  # (Written aside and renamed: a run beside this one may be unpacking it.)
  step "keeping the debootstrap result in $base"
  new_base="$(mktemp "$base.XXXXXX")"
  waited tar -cpf "$new_base" -C "$dir" --numeric-owner --one-file-system . && mv "$new_base" "$base"
  new_base=""
}

# APT's sources of the release; a host name that resolves, as Debian's
# installer writes it (sudo looks it up): the machine's own, or by chroot
# this machine's.
configure_debian() {
  local host
  step "APT's sources for $suite, resolv.conf, the host's name"
  bash "$here/apt-sources.sh" "$dir" "$suite" "$mirror"
  cp -L /etc/resolv.conf "$dir/etc/resolv.conf"
  if [ "$entry" = machine ]; then host=tamberlo-fresh; else host="$(hostname)"; fi
  echo "$host" >"$dir/etc/hostname"
  printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' "$host" >"$dir/etc/hosts"
}

# The tree to root's or the person's home, with the package managers'
# manifest schemas beside it, as they lie beside the project. The person's
# is staged beside the home that useradd makes later (with /etc/skel's files).
copy_tree_in() {
  local stage schemas="${TAMBERLO_SCHEMAS:-$src/../shared/schemas}"
  if [ "$as_user" = 1 ]; then person=person home="/home/person"; else home=/root; fi
  step "copying the working tree to $home/tamberlo"
  stage="$dir$home"
  [ "$as_user" = 0 ] || stage="$dir/home/.tamberlo-stage"
  mkdir -p "$stage/tamberlo"
  waited tar -xf "$tree" -C "$stage/tamberlo"
  rm -f "$tree"
  if [ -d "$schemas" ]; then
    mkdir -p "$stage/shared"
    waited cp -a "$schemas" "$stage/shared/schemas"
  else
    say "no manifest schemas at $schemas: their validation will not run"
  fi
}

# The machine's first process: makes the folder its root and reaps orphans
# until it is killed. Once ready it writes its PID as this machine sees it
# (read from this machine's /proc before the machine's own is mounted).
machine_init() {
  set -e
  local root="$1" self
  read -r self _ </proc/self/stat
  hostname "$(cat "$root/etc/hostname")"
  mount --bind "$root" "$root"
  cd "$root"
  mkdir -p .oldroot
  pivot_root . .oldroot
  cd /
  mount -t proc -o nosuid,nodev,noexec proc /proc
  mount --rbind /.oldroot/sys /sys
  mount --bind /.oldroot/dev /dev
  mount -t tmpfs -o nosuid,nodev,mode=1777 tmpfs /dev/shm
  mount -t devpts -o nosuid,noexec,newinstance,ptmxmode=0666,mode=0620,gid=5 devpts /dev/pts
  mount --bind /dev/pts/ptmx /dev/ptmx
  umount -l /.oldroot
  rmdir /.oldroot
  echo "$self" >/run/tamberlo-machine
  # Its sleep is named, so that it is told from a sleep left by a run.
  exec /bin/bash -c 'while :; do (exec -a tamberlo-machine-sleep sleep 3600); done'
}

# As a machine: mount, PID and UTS namespaces of its own. Its unshare dies
# with this script, SIGKILL included (setpriv --pdeathsig: its parent is this
# shell, setsid does not fork a job that leads no process group), and its
# init with unshare (--kill-child); setsid keeps the terminal's hang-up away.
enter_machine() {
  local i
  step "entering the Debian as a machine (mount and PID namespaces of its own, pivot_root)"
  rm -f "$dir/run/tamberlo-machine"
  setsid setpriv --pdeathsig KILL unshare --mount --pid --uts --fork --kill-child --propagation private -- \
    bash -c "$(declare -f machine_init); machine_init \"\$1\"" machine-init "$dir" \
    </dev/null >"$dir.machine.log" 2>&1 &
  unshare_pid=$!
  for ((i = 0; i < 100; i++)); do
    [ ! -s "$dir/run/tamberlo-machine" ] || break
    kill -0 "$unshare_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$dir/run/tamberlo-machine" ]; then
    say "the machine did not start:"
    cat "$dir.machine.log" >&2
    exit 1
  fi
  rm -f "$dir.machine.log"
  init_pid="$(cat "$dir/run/tamberlo-machine")"
  machine_mnt="$(readlink "/proc/$init_pid/ns/mnt")"
  enter=(nsenter --target "$init_pid" --mount --uts --pid --)
  say "the machine's init is process $init_pid here; its mounts:" \
    "$(awk '{ print $2 " (" $3 ")" }' "/proc/$init_pid/mounts" | grep -v '^/sys/' | paste -sd ' ')"
}

mount_into() {  # mount_into <target below $dir> <mount arguments...>
  local target="$dir/$1"
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}

# By chroot, with what a command needs mounted into the folder, from this
# script's own mount namespace (own_mount_namespace).
enter_chroot() {
  step "mounting /proc, /sys, /dev, /dev/shm and /dev/pts into it for chroot"
  mount_into proc -t proc proc
  mount_into sys -t sysfs sysfs
  mount_into dev --bind /dev
  mount_into dev/shm -t tmpfs -o nosuid,nodev,mode=1777 tmpfs
  mount_into dev/pts -t devpts -o nosuid,noexec,newinstance,ptmxmode=0666,mode=0620,gid=5 devpts
  mount --bind "$dir/dev/pts/ptmx" "$dir/dev/ptmx"
  mounted+=("$dir/dev/ptmx")
  enter=(chroot "$dir")
}

# The look at what a run left, and the person's terminal: as-person.py, told
# to stop when this script ends, however it ends.
set_driver() {
  root_env=(/usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 PATH="$clean_path")
  driver=(env --default-signal=INT,QUIT setpriv --pdeathsig TERM
    python3 "$here/as-person.py" --root "$dir" --report "$report" --terminal-log "${report%.report}.terminal")
  if [ "$entry" = machine ]; then driver+=(--init-pid "$init_pid"); else driver+=(--chroot); fi
}
in_root() { "${enter[@]}" "${root_env[@]}" "$@"; }

# The command as root with no terminal, then the look at what it left.
# SIGINT and SIGQUIT as in the foreground: the command's processes inherit
# them.
run_as_root() {
  local rc=0 what="${command:-scripts/test.sh}"
  step "$what as root in the fresh Debian (entered by $entry)"
  waited env --default-signal=INT,QUIT "${enter[@]}" "${root_env[@]}" ${run_env[@]+"${run_env[@]}"} \
    /bin/bash -c "cd /root/tamberlo && ${command:-bash scripts/test.sh}" || rc=$?
  if [ "$rc" -eq 0 ]; then step "passed"; else step "FAILED ($what: exit status $rc)"; fi
  waited "${driver[@]}" --leftovers-only --user root --home /root \
    --title "fresh $suite, as root, entered by $entry: $what exited $rc" || {
    step "FAILED: the command left processes, mounts or files behind (the report above)"
    [ "$rc" -ne 0 ] || rc=1
  }
  return "$rc"
}

# A person's Debian: APT's sudo and git, a user in group sudo with a
# password, Debian's sudoers as installed, the tree in the user's home.
make_person() {
  step "a person's Debian: sudo and git, the user $person in group sudo"
  waited in_root /bin/bash -c 'apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q sudo git' \
    >"$dir.apt.log" 2>&1 || {
    tail -n 30 "$dir.apt.log" >&2
    exit 1
  }
  rm -f "$dir.apt.log"
  waited in_root /bin/bash -e -c '
    useradd -m -G sudo -s /bin/bash "$1"
    echo "$1:$1" | chpasswd
    mv /home/.tamberlo-stage/* "/home/$1/"
    rmdir /home/.tamberlo-stage
    chown -R "$1:$1" "/home/$1"
  ' set-up "$person"
  notes=(
    "installed for the person: sudo $(in_root dpkg-query -W -f '${Version}' sudo), git $(in_root dpkg-query -W -f '${Version}' git)"
    "user $person: $(in_root id "$person"); /etc/subuid: $(grep "^$person:" "$dir/etc/subuid" || echo none); /etc/subgid: $(grep "^$person:" "$dir/etc/subgid" || echo none)"
    "sudoers: $(grep -h '^Defaults' "$dir/etc/sudoers" | tr '\t' ' ' | paste -sd ';' | sed 's/;/; /g')"
    "variables exported in the login shell: ${run_env[*]:-none}"
  )
  printf 'fresh-debian: %s\n' "${notes[@]}"
}

# The person at a terminal, driven by as-person.py: its status is the run's.
run_as_person() {
  local args e n
  step "driving a terminal: a login shell of $person, steps ${steps:-default}"
  args=(--user "$person" --password "$person" --home "$home" --interrupt-after "$interrupt_after"
    --title "fresh $suite ($(cat "$dir/etc/debian_version")), a person at a terminal, entered by $entry")
  [ -z "$steps" ] || args+=(--steps "$steps")
  [ -z "$command" ] || args+=(--command "$command")
  [ -z "$interrupt_command" ] || args+=(--interrupt-command "$interrupt_command")
  for e in ${run_env[@]+"${run_env[@]}"}; do args+=(--env "$e"); done
  for n in "${notes[@]}"; do args+=(--note "$n"); done
  waited "${driver[@]}" "${args[@]}"
}

# A failed run's evidence (build/failures/ of the tree inside, or where the
# person's step clean moved it, ~/tamberlo-failures), kept beside the report:
# the newest as REPORT.failures/, any other as REPORT.failures.TIME/, TIME
# being that of its newest file.
keep_failures() {
  local f t line kept name n base="${report%.report}.failures" found=() used=" "
  for f in "$dir/root/tamberlo/build/failures" "$dir/home/"*/tamberlo/build/failures "$dir/home/"*/tamberlo-failures; do
    [ -d "$f" ] || continue
    t="$(find "$f" -printf '%T@\n' | sort -n | tail -n 1)"
    found+=("$t $f")
  done
  [ ${#found[@]} -gt 0 ] || return 0
  while IFS= read -r line; do
    t="${line%% *}" f="${line#* }"
    name="$base" n=1
    [ "$used" = " " ] || name="$base.$(date -u -d "@${t%.*}" +%Y%m%dT%H%M%SZ)"
    kept="$name"
    while [[ "$used" == *" $kept "* ]]; do n=$((n + 1)) kept="$name-$n"; done
    used+="$kept "
    remove_label=fresh-debian remove_ours "$kept" || continue
    cp -a "$f" "$kept" && say "what shows why its tests failed (${f#"$dir"}) is kept in $kept"
  done < <(printf '%s\n' "${found[@]}" | sort -rn)
}

# The child waited for (the command, the driver, debootstrap, ...): SIGTERM
# to its process group (the driver then writes what it has of its report).
stop_child() {
  local i
  [ -n "$child" ] && kill -TERM -- "-$child" 2>/dev/null || return 0
  for ((i = 0; i < 50; i++)); do kill -0 -- "-$child" 2>/dev/null || return 0; sleep 0.1; done
}
# What is left of it once the Debian's processes are ended: SIGKILL after 10 s.
end_child() {
  local i
  [ -n "$child" ] || return 0
  for ((i = 0; i < 100; i++)); do kill -0 -- "-$child" 2>/dev/null || break; sleep 0.1; done
  kill -KILL -- "-$child" 2>/dev/null
  wait "$child" 2>/dev/null
  child=""
}

# The machine ends with its unshare, this script's child (so its PID is ours
# until it is waited for): the init with it, and with the init its PID
# namespace; its mounts go once no process is left in its mount namespace.
stop_machine() {
  local i left
  [ -n "$unshare_pid" ] || return 0
  kill -KILL "$unshare_pid" 2>/dev/null
  wait "$unshare_pid" 2>/dev/null
  unshare_pid=""
  [ -n "$machine_mnt" ] || return 0
  for ((i = 0; i < 100; i++)); do
    left="$(processes_with_link ns/mnt "$machine_mnt" | paste -sd ' ')"
    [ -n "$left" ] || return 0
    sleep 0.1
  done
  say "processes $left are still in the machine's mount namespace"
}

# Programs a chroot run left behind (a Wine server, an X server) would keep
# its mounts busy: killed, and waited for (at most 10 s).
end_chroot_programs() {
  local i p left
  for ((i = 0; i < 100; i++)); do
    left="$(processes_with_link root "$dir" below)"
    [ -n "$left" ] || return 0
    for p in $left; do kill -KILL "$p" 2>/dev/null; done
    sleep 0.1
  done
}

unmount_chroot() {
  local i rc=0
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -R "${mounted[i]}" || { say "FAILED: could not unmount ${mounted[i]}"; rc=1; }
  done
  return "$rc"
}

remove_debian() {
  if [ -n "$keep" ]; then
    rm -f "$dir/run/tamberlo-machine"
    say "the Debian is kept in $dir"
  else
    remove_label=fresh-debian remove_ours "$dir" || { say "$dir is left in place"; return 1; }
  fi
}

# However the run ends: the child first, then everything in the Debian, the
# failures kept, the mounts undone, the folder removed. Not cut short by a
# second signal.
cleanup() {
  local status=$?
  set +e
  trap '' INT TERM HUP
  [ -n "$dir" ] || exit "$status"
  stop_child
  stop_machine
  end_chroot_programs
  end_child
  rm -f "$tree" "$new_base" "$dir.debootstrap.log" "$dir.machine.log" "$dir.apt.log"
  [ "$status" -eq 0 ] || keep_failures
  unmount_chroot || [ "$status" -ne 0 ] || status=1
  remove_debian || [ "$status" -ne 0 ] || status=1
  exit "$status"
}

main() {
  become_root "$@"
  source "$here/system.sh"
  parse_options "$@"
  check_options
  own_mount_namespace "$@"
  collect_run_env
  [ -n "$report" ] || report="/var/tmp/tamberlo-fresh-$suite-$(date -u +%Y%m%dT%H%M%SZ).report"
  mirror="$(bash "$here/mirror.sh")"
  dir="" tree="" new_base="" child="" unshare_pid="" init_pid="" machine_mnt="" mounted=() enter=()
  trap cleanup EXIT
  exit_on_signals
  make_folder
  start=$(date +%s)
  copy_tree_out
  install_host_tools
  make_debian
  configure_debian
  copy_tree_in
  if [ "$entry" = machine ]; then enter_machine; else enter_chroot; fi
  set_driver
  if [ "$as_user" = 0 ]; then
    run_as_root
  else
    make_person
    run_as_person
  fi
}

# Read whole, this line included, before the run starts: an edit of the file
# during a run (hours long) does not change it.
main "$@"; exit
