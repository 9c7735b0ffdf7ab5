#!/usr/bin/env bash
# Runs a command as one use of a Debian system of the tests
# (scripts/debian/system.sh): the system is neither removed nor replaced from
# the moment it is made or found until the command ends, whatever other runs
# (of this clone or another) do meanwhile.
#   scripts/debian/with-system.sh MAKER [ARGUMENT...] -- COMMAND [ARGUMENT...]
# MAKER is the script that makes the system and prints its folder
# (scripts/debian/wine-system.sh [RELEASE | --wow64]), run with its
# ARGUMENTs. COMMAND runs with TAMBERLO_SYSTEM set to that folder, the
# system ready, and calls scripts/debian/in-system.sh "$TAMBERLO_SYSTEM" ...
# as often as it needs. Its exit status is this script's; 125 when the
# system could not be made or had (said so).
#
# The system's use lock is taken (shared) before the system is made or
# found, and held until the command ends (the command and what it starts
# hold it too). At the end the system is removed when a system of another
# key of its name was made meanwhile and nothing else uses it (a key change
# makes its system beside one in use; the old one goes with its last use).
# SIGINT, SIGTERM or SIGHUP to this script alone ends the command at once:
# the command runs in a process group of its own (it does not read the
# terminal), which is sent SIGTERM, then SIGKILL what is left of it after
# TAMBERLO_END_GRACE seconds (30).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/system.sh"
system_label=with-system
usage() { echo "usage: scripts/debian/with-system.sh MAKER [ARGUMENT...] -- COMMAND [ARGUMENT...]" >&2; exit 2; }

[ $# -ge 1 ] && [ "$1" != -- ] || usage
maker=("$1")
shift
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  maker+=("$1")
  shift
done
[ $# -ge 2 ] || usage
shift

# Where the system is, its lock, then the system made or found under it.
dir="$(TAMBERLO_SYSTEM_WHERE=1 bash "${maker[@]}")" && [ -n "$dir" ] ||
  { echo "with-system: FAILED: ${maker[*]} did not say where its system is" >&2; exit 125; }
system_claim "$dir.use" -s "while $dir is being removed" || exit 125
use="$system_held"
rc=0
made="$(bash "${maker[@]}")" || rc=$?
[ "$rc" -eq 0 ] || { echo "with-system: FAILED: the system could not be made (${maker[*]}: status $rc)" >&2; exit 125; }
[ "$made" = "$dir" ] && [ -f "$dir/ready" ] ||
  { echo "with-system: FAILED: ${maker[*]} made '$made', not the ready system $dir" >&2; exit 125; }

# The command in a process group of its own, in the background, waited for:
# a signal to this script is handled at once (bash runs a trap only once the
# command in the foreground has ended). SIGINT and SIGQUIT as in the
# foreground (a script's background job has them ignored).
# (The traps are set first; $! is the command once it has begun.)
stop() {
  local end=$((SECONDS + ${TAMBERLO_END_GRACE:-30})) group="$!"
  trap - INT TERM HUP
  if [ -n "$group" ]; then
    kill -TERM -- "-$group" 2>/dev/null || true
    while kill -0 -- "-$group" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.2; done
    kill -KILL -- "-$group" 2>/dev/null || true
    wait 2>/dev/null || true
  fi
  system_leave "$dir" "$use"
  exit "$1"
}
trap 'stop 130' INT
trap 'stop 143' TERM
trap 'stop 129' HUP
set -m
TAMBERLO_SYSTEM="$dir" env --default-signal=INT,QUIT "$@" <&0 &
set +m
rc=0
wait "$!" || rc=$?
trap - INT TERM HUP
system_leave "$dir" "$use"
exit "$rc"
