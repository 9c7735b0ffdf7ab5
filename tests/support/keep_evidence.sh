# What shows why a Windows test failed, kept after it: sourced by the test
# scripts (tests/support/with_evidence.sh, the installer test, the pictures,
# the 32-bit machine's job). Not run.
#
#   evidence_folder STEP TEST   the folder of TEST's evidence:
#       ${TAMBERLO_FAILURES_DIR:-<tree>/build/failures}/${TAMBERLO_FAILURES_STEP:-STEP}/TEST
#       (the second Wine and the 32-bit machine set TAMBERLO_FAILURES_STEP,
#       so that their failures stay apart from the host Wine's)
#   keep_evidence FOLDER [--prefix DIR] [--display :N] [--wait-server] [FILE...]
#       keeps in FOLDER: each FILE (a Wine log, the test's output, ...) under
#       its own name; screen.png, the X display as it is now (ImageMagick's
#       import; else the Xvfb frame buffer of TAMBERLO_XVFB_FBDIR as
#       screen.xwd); wine-processes.txt, every process of the prefix DIR
#       with its state, what it waits in and its command line, and the
#       prefix's Wine server's own state; registry/, the prefix's *.reg
#       files (with --wait-server after the prefix's server ended, for at
#       most 10 s times TAMBERLO_TIME_FACTOR: it writes them as it ends);
#       why.txt, when and under what load. Prints the folder.
#   evidence_take_screen FOLDER [DISPLAY]   screen.png (or .xwd) only
#   evidence_watch FOLDER [PREFIX [DISPLAY]]   in the background until the
#       caller ends: for each FOLDER/*/screen.request that a Windows test
#       program leaves (tests/e2e/case_evidence.h, at a case's failure), the
#       display and the processes of PREFIX are taken into that folder, then
#       the request is removed
#   evidence_drop FOLDER   a passing test's folder removed, with the folders
#       above it up to the failures folder when they are left empty
evidence_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$evidence_root/scripts/processes.sh"

evidence_base() { echo "${TAMBERLO_FAILURES_DIR:-$evidence_root/build/failures}"; }

evidence_folder() {  # STEP TEST
  echo "$(evidence_base)/${TAMBERLO_FAILURES_STEP:-$1}/$2"
}

evidence_take_screen() {  # FOLDER [DISPLAY]
  local folder="$1" display="${2:-${DISPLAY:-}}" factor="${TAMBERLO_TIME_FACTOR:-1}"
  mkdir -p "$folder"
  local status=""
  if [ -n "$display" ] && command -v import >/dev/null 2>&1; then
    status=0
    timeout $((20 * factor)) import -display "$display" -window root "$folder/screen.png" 2>"$folder/screen.err" ||
      status=$?
    [ "$status" -ne 0 ] || { rm -f "$folder/screen.err"; return 0; }
  fi
  rm -f "$folder/screen.png"
  # Xvfb writes its screen into a file there as it draws (-fbdir).
  if [ -n "${TAMBERLO_XVFB_FBDIR:-}" ] && [ -f "$TAMBERLO_XVFB_FBDIR/Xvfb_screen0" ]; then
    cp "$TAMBERLO_XVFB_FBDIR/Xvfb_screen0" "$folder/screen.xwd" && rm -f "$folder/screen.err" && return 0
  fi
  {
    echo "no screenshot: display '${display:-none}'${status:+; import ended with status $status (124: not within $((20 * factor)) s)}"
    command -v import >/dev/null 2>&1 || echo "(no ImageMagick import here)"
  } >>"$folder/screen.err"
  mv "$folder/screen.err" "$folder/screen-not-taken.txt"
  return 1
}

# The processes of a prefix (their environment names it) and its server.
evidence_wine_processes() {  # PREFIX
  local prefix="$1" pid wchan line server=""
  local -a ours words
  echo "# the processes of the Wine prefix $prefix at $(date -u '+%F %T') UTC:"
  echo "# pid, parent, state (R running, S sleeping, D in the kernel, Z ended, T stopped), what it waits in,"
  echo "# command line; then the other children of those (an ended one has no environment left)"
  describe() {  # PID
    process_stat "$1" || return 0
    wchan=""
    read -r wchan 2>/dev/null <"/proc/$1/wchan" || true  # (no newline at its end)
    line="$1 $process_ppid $process_state ${wchan:-0} $(process_command "$1")"
    echo "${line%"${line##*[! ]}"}"
  }
  mapfile -t ours < <(processes_with_env "WINEPREFIX=$prefix")
  for pid in "${ours[@]}"; do describe "$pid"; done
  if [ ${#ours[@]} -gt 0 ]; then
    for pid in $(processes_children_of "${ours[@]}"); do
      [[ " ${ours[*]} " != *" $pid "* ]] || continue
      describe "$pid"
    done
  fi
  # The server's own state: the last lines of its status and what it holds.
  for pid in "${ours[@]}"; do
    case "$(process_command "$pid")" in */wineserver* | wineserver*) ;; *) continue ;; esac
    server="$pid"
    echo "# its Wine server, process $server: its state"
    grep -E '^(State|Threads|VmRSS|voluntary_ctxt_switches|nonvoluntary_ctxt_switches):' "/proc/$pid/status" 2>/dev/null
    read -r line 2>/dev/null <"/proc/$pid/stat" || line=""
    # (Fields 14 and 15 of stat, 12 and 13 after the name.)
    read -r -a words <<<"${line##*) }"
    echo "CPU time: user ${words[11]:-?}, system ${words[12]:-?} (clock ticks of $(getconf CLK_TCK) a second)"
    echo "open files: $(find "/proc/$pid/fd" -mindepth 1 2>/dev/null | wc -l); waits in: $(cat "/proc/$pid/wchan" 2>/dev/null)"
    break
  done
  [ -n "$server" ] || echo "# no Wine server runs in this prefix"
}

keep_evidence() {  # FOLDER [--prefix DIR] [--display :N] [--wait-server] [FILE...]
  local folder="$1" prefix="" display="${DISPLAY:-}" wait_server=0 f factor="${TAMBERLO_TIME_FACTOR:-1}"
  shift
  local -a files=()
  while [ $# -gt 0 ]; do
    case "$1" in
      --prefix) prefix="$2"; shift 2 ;;
      --display) display="$2"; shift 2 ;;
      --wait-server) wait_server=1; shift ;;
      *) files+=("$1"); shift ;;
    esac
  done
  mkdir -p "$folder"
  {
    echo "kept at $(date -u '+%F %T') UTC on $(uname -n) ($(nproc) processors)"
    echo "load: $(cat /proc/loadavg 2>/dev/null)"
    echo "memory: $(awk '/MemAvailable/ { print $2 " kB available" }' /proc/meminfo 2>/dev/null)"
    echo "disk: $(df -Pk "$folder" 2>/dev/null | awk 'NR == 2 { print $4 " kB available on " $6 }')"
  } >"$folder/why.txt"
  # The screen and the processes first, as they are at the failure.
  evidence_take_screen "$folder" "$display" || true
  [ -z "$prefix" ] || evidence_wine_processes "$prefix" >"$folder/wine-processes.txt" 2>&1
  for f in ${files[@]+"${files[@]}"}; do
    if [ -f "$f" ]; then
      cp "$f" "$folder/$(basename "$f")"
    else
      echo "not there: $f" >>"$folder/why.txt"
    fi
  done
  if [ -n "$prefix" ]; then
    if [ "$wait_server" = 1 ]; then
      ( source "$evidence_root/scripts/wine/env.sh"
        [ -z "$wineserver" ] || WINEPREFIX="$prefix" timeout $((10 * factor)) "$wineserver" -w 2>/dev/null ) ||
        echo "the prefix's Wine server still ran: its registry files may be some seconds behind" >>"$folder/why.txt"
    fi
    mkdir -p "$folder/registry"
    for f in "$prefix"/*.reg; do
      [ ! -f "$f" ] || cp "$f" "$folder/registry/"
    done
    [ -n "$(ls -A "$folder/registry")" ] || echo "no registry files in $prefix" >>"$folder/why.txt"
  fi
  echo "$folder"
}

evidence_watch() {  # FOLDER [PREFIX [DISPLAY]]
  local folder="$1" prefix="${2:-}" display="${3:-${DISPLAY:-}}" parent=$$ r
  (
    while kill -0 "$parent" 2>/dev/null; do
      for r in "$folder"/*/screen.request; do
        [ -f "$r" ] || continue
        evidence_take_screen "$(dirname "$r")" "$display" || true
        [ -z "$prefix" ] || evidence_wine_processes "$prefix" >"$(dirname "$r")/wine-processes.txt" 2>&1
        rm -f "$r"
      done
      sleep 0.3
    done
  ) </dev/null >/dev/null 2>&1 &
  evidence_watcher=$!
}

evidence_drop() {  # FOLDER
  local folder="$1" base
  base="$(evidence_base)"
  rm -rf "$folder"
  folder="$(dirname "$folder")"
  while [ "$folder" != "$base" ] && [ "${folder#"$base"/}" != "$folder" ] && rmdir "$folder" 2>/dev/null; do
    folder="$(dirname "$folder")"
  done
  [ "$folder" != "$base" ] || rmdir "$base" 2>/dev/null || true
}
