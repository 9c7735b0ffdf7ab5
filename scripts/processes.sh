# The one reader of the process table (/proc) for our scripts and tests.
# Sourced, not run. Each reads /proc with the shell's own reads or one grep
# for all processes: a command per process takes tens of seconds on a
# loaded machine.
#   processes_with_env NAME=VALUE  the processes whose environment holds
#                                  exactly NAME=VALUE, one PID a line
#   processes_with_open FILE       the processes that have FILE open
#   processes_children_of PID...   the processes whose parent is one of PIDs
#   processes_with_link LINK TARGET [below]
#                                  the processes whose /proc/PID/LINK (root,
#                                  ns/mnt, ...) points at TARGET (or, with
#                                  below, at TARGET or a path below it)
#   process_stat PID               sets process_ppid, process_pgid and
#                                  process_state (R, S, D, Z, T, ...);
#                                  status 1 when PID is gone (PID "self":
#                                  the process that reads)
#   process_command PID            its command line, its words joined by
#                                  spaces ("" for a process that has ended)

processes_with_env() {
  local f
  # (Run without that variable, so that grep does not find itself.)
  while IFS= read -r f; do
    f="${f#/proc/}"
    echo "${f%/environ}"
  done < <(env -u "${1%%=*}" grep -lszxF -- "$1" /proc/[0-9]*/environ)
}

processes_with_open() {
  find /proc/[0-9]*/fd -maxdepth 1 -lname "$1" 2>/dev/null | cut -d/ -f3 | sort -un
}

processes_with_link() {
  # (One find reads every link.)
  find /proc/[0-9]*/"$1" -maxdepth 0 -printf '%p\t%l\n' 2>/dev/null |
    target="$2" below="${3:-}" awk -F '\t' '{ t = ENVIRON["target"] }
      $2 == t || (ENVIRON["below"] != "" && index($2, t "/") == 1) { split($1, f, "/"); print f[3] }'
}

process_stat() {
  local stat
  local -a f
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
  # (The command's name, in parentheses, may hold spaces.)
  read -r -a f <<<"${stat##*) }"
  process_state="${f[0]}" process_ppid="${f[1]}" process_pgid="${f[2]}"
}

processes_children_of() {
  local d
  for d in /proc/[0-9]*; do
    process_stat "${d#/proc/}" || continue
    [[ " $* " != *" $process_ppid "* ]] || echo "${d#/proc/}"
  done
}

process_command() {
  local -a words
  mapfile -d '' words 2>/dev/null <"/proc/$1/cmdline" || words=()
  echo "${words[*]}"
}
