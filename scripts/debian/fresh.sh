#!/usr/bin/env bash
# Runs the test command (scripts/test.sh) on a fresh, minimal Debian made with
# debootstrap --variant=minbase (the Debian installer's own tool: the Debian
# is made as a person's is, not as our test systems are), to check that
# scripts/setup.sh installs everything the build and the tests use, and how
# the two commands behave for root with no terminal and for a person at a
# terminal. Takes long (a Debian
# to fetch, the tools to install, then every test); not part of the test
# command. Needs root (or sudo), debootstrap (installed when missing), Python 3
# and the network.
#
#   scripts/debian/fresh.sh [--release bookworm|trixie] [--chroot] [--user]
#       [--command CMD] [--steps LIST] [--interrupt-after SECONDS]
#       [--interrupt-command CMD] [--env NAME=VALUE]... [--report FILE]
#       [--base-cache DIR] [--keep] [folder]
#
# The Debian. Debian 12 (bookworm, the default: the Debian of the machines the
# test command is measured on) or Debian 13 (trixie), made in the folder
# (default: a new folder under /var/tmp) from the mirror of this machine's APT
# sources, with the release's own suites (scripts/debian/apt-sources.sh). The
# working tree (tracked files and new, not ignored ones, as they are now,
# changes included, with its history) is copied in, and so are the package
# managers' manifest schemas (TAMBERLO_SCHEMAS, default ../shared/schemas).
# With --base-cache DIR the bare debootstrap result is kept in
# DIR/tamberlo-fresh-base-RELEASE.tar and unpacked instead of running
# debootstrap again (for quick trials: such a base misses the mirror's newer
# packages; remove the tar to start from the mirror again). The folder is
# removed at the end, once nothing is mounted below it, unless --keep (or
# TAMBERLO_KEEP_CHROOT=1).
#
# How it is entered:
# - as a machine (the default; by hand: systemd-nspawn needs this machine's
#   systemd running, and debvm a machine emulated in full): the folder bound
#   onto itself and, in mount and PID namespaces of its own (unshare
#   --mount --pid --fork --propagation private), made the root with
#   pivot_root; /proc mounted for that PID
#   namespace, /sys and /dev bound from this machine, with a /dev/shm and a
#   devpts instance of its own (/dev/ptmx its ptmx, so that terminals work
#   there), this machine's root unmounted; its own host name too
#   (tamberlo-fresh, a UTS namespace). Its first process is a small init
#   that reaps orphans; commands enter with nsenter. Root there can make
#   private mount namespaces, a normal user user namespaces, as on a person's
#   machine. When the run ends, the init is killed, and with it every process
#   left in that PID namespace (nested ones included); the mounts go with the
#   mount namespace, which this machine never sees.
# - --chroot: by plain chroot, with /proc, /sys, /dev, /dev/shm and a devpts
#   instance mounted into the folder (what our scripts meet in CI
#   containers: a / that is no mount point), from a mount namespace of this
#   script's own (private: nothing mounted there or below the folder shows on
#   this machine, and all of it ends with this script); unmounted at the end,
#   programs left behind killed first. There no user namespace can be made.
#
# What runs:
# - as root (the default): the test command as root with no terminal, in
#   /root/tamberlo (HOME=/root, LANG=C.UTF-8, the full PATH), or CMD given with
#   --command; the exit status is that command's.
# - --user: as a person at a terminal. Inside the Debian, as root: APT's
#   `sudo` and `git` installed (a person's desktop Debian has sudo; they
#   cloned the tree with git; `passwd`, `login` and util-linux's `su` are part
#   of every Debian), a user `person` made with `useradd -m -G sudo -s
#   /bin/bash` (its subordinate ids as useradd gives them, its password
#   `person`; Debian's sudoers as installed, `Defaults use_pty` included), and
#   the tree copied to ~person/tamberlo, owned by the user. Then
#   scripts/debian/as-person.py drives a terminal: a pty of the Debian's own
#   devpts with the user's login shell on it as a terminal window starts it
#   (the session leader, `setsid --ctty setpriv ... --reset-env bash -l`, in
#   the home folder; a login's PATH, without /usr/sbin), types each step's
#   commands as a person would and answers sudo's password prompt whenever it
#   appears. Steps (--steps, comma-
#   separated, in order; default userns,run,test,next-day,interrupt,clean):
#     userns     `unshare -r true` and `unshare -r --mount --pid --fork
#                --mount-proc true` as the user (fails under --chroot)
#     sudo       `sudo true` (a quick trial of the password prompt)
#     run        `scripts/run.sh`, until tamberlo.exe runs, then Ctrl-C
#     test       `scripts/test.sh`
#     next-day   `sudo -K`, then `scripts/test.sh` (the password forgotten)
#     interrupt  `scripts/test.sh` (or --interrupt-command CMD), Ctrl-C after
#                --interrupt-after SECONDS (default 300)
#     hangup     like interrupt, but the terminal is closed instead (SIGHUP,
#                as when its window is closed); later steps get a new one
#     command    CMD given with --command (with --command alone the steps are
#                `command`)
#     clean      `rm -rf build` (a failed test's build/failures/ moved to
#                ~/tamberlo-failures first), `git clean -fdx`, and the user's cache folder
#                removed by scripts/debian/remove-systems.sh, as the user
#   After each step (and again 10 s later where something was still there, or
#   after run, interrupt and hangup, whose Wine servers take a moment to end;
#   the later look is the one judged): the processes of the run still there
#   (any user, root's included; besides the machine's init and the terminal's
#   login shell), mounts below the tree or the user's cache
#   (~/.cache/tamberlo), and files there that the user does not own (with
#   --env TAMBERLO_SYSTEM_HOW=sudo, the systems are root's by design: root's
#   files in the cache are listed, not judged, until the step clean). The
#   report (each command's exit status and wall time, each password prompt
#   with its second and whether it came in the foreground, the leftovers)
#   goes to the standard output and to the --report file (default
#   /var/tmp/tamberlo-fresh-RELEASE-TIME.report); the terminal's whole output
#   to the same name with .terminal. The exit status is 0 when every command
#   ended as expected (0; any status where it was stopped on purpose), at most
#   one password prompt came per command, in the foreground, none after its
#   first 10 s, and nothing was left behind.
#   As root, the same look at what the command left ends the run; the report
#   goes to the same places; the exit status is the command's, or 1 where it
#   passed and left something behind.
#
# Variables: every TAMBERLO_* variable of the caller (TAMBERLO_VM32=0 for a
# quicker trial, ...) and each --env NAME=VALUE is given to the commands run
# inside (for the user: exported in the login shell before the steps), except
# TAMBERLO_SCHEMAS and TAMBERLO_KEEP_CHROOT, which are this script's own.
#
# The whole script is one block, read before it runs: an edit of this file
# during a run (hours long) does not change the run.
{
set -euo pipefail
src="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
here="$src/scripts/debian"
if [ "$(id -u)" -ne 0 ]; then
  keep_env="$(compgen -e | grep '^TAMBERLO_' | paste -sd, || true)"
  exec sudo ${keep_env:+--preserve-env="$keep_env"} bash "${BASH_SOURCE[0]}" "$@"
fi

source "$here/system.sh"
given=("$@")
usage() { sed -n '/^#   scripts\/debian\/fresh.sh/,/^#$/p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 2; }
suite=bookworm entry=machine as_user=0 command="" steps="" interrupt_after=300 interrupt_command=""
report="" base_cache="" keep="${TAMBERLO_KEEP_CHROOT:-}" dir=""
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
    --env) [[ "${2:-}" == TAMBERLO_*=* || "${2:-}" == [A-Za-z_]*=* ]] || usage; envs+=("$2"); shift 2 ;;
    --report) report="${2:-}"; shift 2 || usage ;;
    --base-cache) base_cache="${2:-}"; shift 2 || usage ;;
    --keep) keep=1; shift ;;
    -h | --help) usage ;;
    -*) echo "fresh-debian: unknown option $1" >&2; usage ;;
    *) [ -z "$dir" ] || usage; dir="$1"; shift ;;
  esac
done
case "$suite" in
  bookworm | trixie) ;;
  *) echo "fresh-debian: --release takes bookworm or trixie, not '$suite'" >&2; exit 2 ;;
esac
[[ "$interrupt_after" =~ ^[0-9]+$ ]] || { echo "fresh-debian: --interrupt-after takes seconds" >&2; exit 2; }
for s in ${steps//,/ }; do
  case "$s" in
    userns | sudo | run | test | next-day | interrupt | hangup | command | clean) ;;
    *) echo "fresh-debian: no step '$s'" >&2; exit 2 ;;
  esac
done
if [[ ",$steps," == *,command,* ]] && [ -z "$command" ]; then
  echo "fresh-debian: the step 'command' needs --command" >&2
  exit 2
fi
if [ "$as_user" = 0 ] && { [ -n "$steps" ] || [ -n "$interrupt_command" ]; }; then
  echo "fresh-debian: --steps and --interrupt-command belong to --user" >&2
  exit 2
fi
if [ "$entry" = chroot ] && [ -z "${TAMBERLO_FRESH_NAMESPACE:-}" ]; then
  TAMBERLO_FRESH_NAMESPACE=1 exec unshare $(own_namespace_options) bash "${BASH_SOURCE[0]}" "${given[@]}"
fi
# The caller's TAMBERLO_* variables, then the --env ones (later ones win).
run_env=()
while IFS= read -r name; do
  case "$name" in TAMBERLO_SCHEMAS | TAMBERLO_KEEP_CHROOT | TAMBERLO_FRESH_NAMESPACE) continue ;; esac
  run_env+=("$name=${!name}")
done < <(compgen -e | grep '^TAMBERLO_' || true)
run_env+=(${envs[@]+"${envs[@]}"})

# The folder asked for must be empty (or new): it is removed at the end.
folder="$dir"
dir=""
if [ -n "$folder" ] && [ -e "$folder" ] && [ -n "$(ls -A "$folder")" ]; then
  echo "fresh-debian: $folder is not empty" >&2
  exit 2
fi
stamp="$(date -u +%Y%m%dT%H%M%SZ)"
[ -n "$report" ] || report="/var/tmp/tamberlo-fresh-$suite-$stamp.report"

# The mirror of this machine's APT.
mirror="$(bash "$here/mirror.sh")"

mounted=()
tree=""
init_pid="" unshare_pid="" machine_mnt="" child=""
# Nothing may be removed while anything is still mounted below the folder:
# that would reach into this machine's /dev, /proc or /sys. Mounts that
# cannot be read count as mounted.
mounted_below() {
  local mounts
  mounts="$(mounts_at_or_below "$dir")" || return 0
  [ -n "$mounts" ]
}
stop_machine() {
  [ -n "$init_pid" ] || return 0
  # The whole PID namespace ends with its first process.
  kill -KILL "$init_pid" 2>/dev/null
  [ -z "$unshare_pid" ] || wait "$unshare_pid" 2>/dev/null
  # The mount namespace (and with it every mount made inside) is gone once
  # no process is in it any more.
  local i p
  for ((i = 0; i < 100; i++)); do
    p=""
    for p in /proc/[0-9]*; do
      [ "$(readlink "$p/ns/mnt" 2>/dev/null)" != "$machine_mnt" ] || break
      p=""
    done
    [ -n "$p" ] || break
    sleep 0.1
  done
  [ -z "$p" ] || echo "fresh-debian: process ${p#/proc/} is still in the machine's mount namespace" >&2
  init_pid=""
}
# A failed run's evidence (build/failures/ of the tree in the Debian, see
# tests/support/keep_evidence.sh; the person's step clean moves it to
# ~/tamberlo-failures before it removes build/), kept beside its report:
# REPORT.failures/.
keep_failures() {
  local f kept="${report%.report}.failures"
  for f in "$dir/root/tamberlo/build/failures" "$dir/home/"*/tamberlo/build/failures "$dir/home/"*/tamberlo-failures; do
    [ -d "$f" ] || continue
    remove_label=fresh-debian remove_ours "$kept" || continue
    cp -a "$f" "$kept" && echo "fresh-debian: what shows why its tests failed is kept in $kept" >&2
  done
}
cleanup() {
  local status=$?
  local i p r
  set +e
  rm -f "$tree"
  [ -n "$dir" ] || exit "$status"
  rm -f "$dir.debootstrap.log" "$dir.machine.log" "$dir.apt.log"
  # The command or the terminal's driver first (the driver then writes what
  # it has of its report), then everything left in the machine.
  if [ -n "$child" ] && kill -TERM "$child" 2>/dev/null; then
    for ((i = 0; i < 50; i++)); do kill -0 "$child" 2>/dev/null || break; sleep 0.1; done
  fi
  stop_machine
  [ "$status" -eq 0 ] || keep_failures
  # Programs a chroot run left behind (a Wine server, an X server) would keep
  # its mounts busy.
  for p in /proc/[0-9]*; do
    r="$(readlink "$p/root" 2>/dev/null)"
    if [ "$r" = "$dir" ] || [[ "$r" == "$dir"/* ]]; then
      kill -KILL "${p#/proc/}" 2>/dev/null
    fi
  done
  if [ ${#mounted[@]} -gt 0 ]; then
    sleep 1
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
      umount -R "${mounted[i]}" || {
        echo "fresh-debian: FAILED: could not unmount ${mounted[i]}" >&2
        [ "$status" -ne 0 ] || status=1
      }
    done
  fi
  if [ -z "$keep" ]; then
    remove_label=fresh-debian remove_ours "$dir" || {
      echo "fresh-debian: $dir is left in place" >&2
      [ "$status" -ne 0 ] || status=1
    }
  else
    rm -f "$dir/run/tamberlo-machine"
    echo "fresh-debian: the Debian is kept in $dir" >&2
  fi
  exit "$status"
}
trap cleanup EXIT
exit_on_signals

if [ -n "$folder" ]; then
  mkdir -p "$folder"
  dir="$(cd "$folder" && pwd)"
else
  dir="$(mktemp -d /var/tmp/tamberlo-fresh-$suite.XXXXXX)"
fi
chmod 755 "$dir"

mount_into() {  # mount_into <target below $dir> <mount arguments...>
  local target="$dir/$1"
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}

start=$(date +%s)
step() { printf '\n==== fresh-debian [%ss]: %s\n' "$(($(date +%s) - start))" "$*"; }

# The tree as it is now: later edits made while Debian is fetched stay out.
# With its history: the release takes its time from the last commit, and its
# reproducibility test clones that commit.
tree="$(mktemp /var/tmp/tamberlo-fresh-tree.XXXXXX)"
(
  cd "$src"
  {
    git ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' f; do [ -e "$f" ] || [ -L "$f" ] && printf '%s\0' "$f"; done
    printf '.git\0'
  } | tar --null -T - -cf -
) >"$tree"

need=()
command -v debootstrap >/dev/null || need+=(debootstrap)
command -v python3 >/dev/null || need+=(python3)
if [ ${#need[@]} -gt 0 ]; then
  step "installing ${need[*]}"
  # (Waiting while another package manager, a second run of this script
  # started beside this one, holds APT's lock.)
  apt_label=fresh-debian sudo=""
  source "$here/apt-get.sh"
  apt_get update -q && apt_get install -y -q --no-install-recommends "${need[@]}" || {
    echo "fresh-debian: ${need[*]} could not be installed" >&2
    exit 1
  }
fi

base=""
[ -z "$base_cache" ] || base="$(mkdir -p "$base_cache" && cd "$base_cache" && pwd)/tamberlo-fresh-base-$suite.tar"
if [ -n "$base" ] && [ -s "$base" ]; then
  step "unpacking the cached debootstrap result $base"
  tar -xpf "$base" -C "$dir" --numeric-owner
else
  step "debootstrap --variant=minbase $suite $dir $mirror"
  debootstrap --variant=minbase "$suite" "$dir" "$mirror" >"$dir.debootstrap.log" 2>&1 || {
    tail -n 30 "$dir.debootstrap.log" >&2
    rm -f "$dir.debootstrap.log"
    exit 1
  }
  rm -f "$dir.debootstrap.log"
  if [ -n "$base" ]; then
    step "keeping the debootstrap result in $base"
    tar -cpf "$base.new" -C "$dir" --numeric-owner --one-file-system . && mv "$base.new" "$base"
  fi
fi

step "APT's sources for $suite, resolv.conf, the host's name"
bash "$here/apt-sources.sh" "$dir" "$suite" "$mirror"
cp -L /etc/resolv.conf "$dir/etc/resolv.conf"
# A host name that resolves, as Debian's installer writes it (sudo looks it
# up): the machine's own; by chroot, this machine's.
if [ "$entry" = machine ]; then host=tamberlo-fresh; else host="$(hostname)"; fi
echo "$host" >"$dir/etc/hostname"
printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' "$host" >"$dir/etc/hosts"

# Where the tree goes, and its owner.
if [ "$as_user" = 1 ]; then
  person=person
  home="/home/$person"
else
  home=/root
fi
step "copying the working tree to $home/tamberlo"
# For the user, made ready beside the home folder that useradd makes (with
# the files of /etc/skel, as for any new user) and moved in after.
stage="$dir$home"
[ "$as_user" = 0 ] || stage="$dir/home/.tamberlo-stage"
mkdir -p "$stage/tamberlo"
tar -xf "$tree" -C "$stage/tamberlo"
# The package managers' manifest schemas lie beside the project, not in it:
# taken along to the same place, so that the manifests' validation runs there.
schemas="${TAMBERLO_SCHEMAS:-$src/../shared/schemas}"
if [ -d "$schemas" ]; then
  mkdir -p "$stage/shared"
  cp -a "$schemas" "$stage/shared/schemas"
else
  echo "fresh-debian: no manifest schemas at $schemas: their validation will not run" >&2
fi

# The machine's first process: makes the folder its root and reaps orphans
# until it is killed. It prints its PID as this machine sees it (read from
# this machine's /proc before the machine's own is mounted) once ready.
machine_init() {
  set -e
  local root="$1" slots="$2" self
  read -r self _ </proc/self/stat
  hostname "$(cat "$root/etc/hostname")"
  mount --bind "$root" "$root"
  mount --bind "$slots" "$root$slots"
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

# This host's slots for the 32-bit test machines (scripts/vm32/run.sh),
# bound into the Debian: its machines share this host's memory, and take
# its slots.
slots=/var/tmp/tamberlo-vm32-slots
mkdir -p -m 1777 "$slots" "$dir$slots"

enter=()   # the prefix that runs a command as root inside
if [ "$entry" = machine ]; then
  step "entering the Debian as a machine (mount and PID namespaces of its own, pivot_root)"
  rm -f "$dir/run/tamberlo-machine"
  setsid unshare --mount --pid --uts --fork --kill-child --propagation private -- \
    bash -c "$(declare -f machine_init); machine_init \"\$1\" \"\$2\"" machine-init "$dir" "$slots" \
    </dev/null >"$dir.machine.log" 2>&1 &
  unshare_pid=$!
  for ((i = 0; i < 100; i++)); do
    [ ! -s "$dir/run/tamberlo-machine" ] || break
    kill -0 "$unshare_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$dir/run/tamberlo-machine" ]; then
    echo "fresh-debian: the machine did not start:" >&2
    cat "$dir.machine.log" >&2
    rm -f "$dir.machine.log"
    exit 1
  fi
  rm -f "$dir.machine.log"
  init_pid="$(cat "$dir/run/tamberlo-machine")"
  machine_mnt="$(readlink "/proc/$init_pid/ns/mnt")"
  enter=(nsenter --target "$init_pid" --mount --uts --pid --)
  echo "fresh-debian: the machine's init is process $init_pid here; its mounts:" \
    "$(awk '{ print $2 " (" $3 ")" }' "/proc/$init_pid/mounts" | grep -v '^/sys/' | paste -sd ' ')"
else
  step "mounting /proc, /sys, /dev, /dev/shm, /dev/pts and the machine slots into it for chroot"
  mount_into proc -t proc proc
  mount_into sys -t sysfs sysfs
  mount_into dev --bind /dev
  mount_into dev/shm -t tmpfs -o nosuid,nodev,mode=1777 tmpfs
  mount_into "${slots#/}" --bind "$slots"
  mount_into dev/pts -t devpts -o nosuid,noexec,newinstance,ptmxmode=0666,mode=0620,gid=5 devpts
  mount --bind "$dir/dev/pts/ptmx" "$dir/dev/ptmx"
  mounted+=("$dir/dev/ptmx")
  enter=(chroot "$dir")
fi
root_env=(/usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 PATH="$clean_path")
in_root() { "${enter[@]}" "${root_env[@]}" "$@"; }
driver=(python3 "$here/as-person.py" --root "$dir" --report "$report" --terminal-log "${report%.report}.terminal")
if [ "$entry" = machine ]; then driver+=(--init-pid "$init_pid"); else driver+=(--chroot); fi

if [ "$as_user" = 0 ]; then
  step "${command:-scripts/test.sh} as root in the fresh Debian (entered by ${entry})"
  # In the background, waited for: a signal to this script is handled at once.
  # With SIGINT and SIGQUIT as in the foreground (a script's background job
  # has them ignored, and the command's processes would inherit that).
  env --default-signal=INT,QUIT "${enter[@]}" "${root_env[@]}" ${run_env[@]+"${run_env[@]}"} /bin/bash -c "cd /root/tamberlo && ${command:-bash scripts/test.sh}" </dev/null &
  child=$!
  rc=0
  wait "$child" || rc=$?
  child=""
  if [ "$rc" -eq 0 ]; then
    step "passed"
  else
    step "FAILED (${command:-scripts/test.sh}: exit status $rc)"
  fi
  "${driver[@]}" --leftovers-only --user root --home /root --title "fresh $suite, as root, entered by $entry: ${command:-scripts/test.sh} exited $rc" || {
    step "FAILED: the command left processes, mounts or files behind (the report above)"
    [ "$rc" -ne 0 ] || rc=1
  }
  exit "$rc"
fi

step "a person's Debian: sudo and git, the user $person in group sudo"
in_root /bin/bash -c 'apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q sudo git' >"$dir.apt.log" 2>&1 || {
  tail -n 30 "$dir.apt.log" >&2
  rm -f "$dir.apt.log"
  exit 1
}
rm -f "$dir.apt.log"
in_root /bin/bash -e -c '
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

step "driving a terminal: a login shell of $person, steps ${steps:-default}"
args=(--user "$person" --password "$person" --home "$home" --interrupt-after "$interrupt_after"
  --title "fresh $suite ($(cat "$dir/etc/debian_version")), a person at a terminal, entered by $entry")
[ -z "$steps" ] || args+=(--steps "$steps")
[ -z "$command" ] || args+=(--command "$command")
[ -z "$interrupt_command" ] || args+=(--interrupt-command "$interrupt_command")
for e in ${run_env[@]+"${run_env[@]}"}; do args+=(--env "$e"); done
for n in "${notes[@]}"; do args+=(--note "$n"); done
"${driver[@]}" "${args[@]}" </dev/null &
child=$!
rc=0
wait "$child" || rc=$?
child=""
exit "$rc"
}
