#!/usr/bin/env bash
# The installer test's start of msiexec (tests/installer/msiexec_start.sh)
# against a stand-in: each call of it takes the next outcome of a plan and
# writes what Wine would write for it: start.exe's words on its standard
# output, the prefix's processes' lines (its own and others', started
# beside it) to the shared Wine log. Started once more on Wine's internal
# error in its own output alone, said so and Wine's words kept; any other
# failure, the same error twice, or the error in another process's lines,
# stands.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/msiexec_start.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# What Wine 8's start.exe writes on its standard output when CreateProcess
# fails with ERROR_INTERNAL_ERROR, as measured for other errors of it
# (English and, under zh_CN.UTF-8, code page 936: "ShellExecuteEx 失败:
# 内部错误。").
english=$'Application could not be started, or no application associated with the specified file.\r\nShellExecuteEx failed: Internal error.\r'
chinese=$'\xce\xde\xb7\xa8\xc6\xf4\xb6\xaf\xb3\xcc\xd0\xf2\xa3\xac\r\nShellExecuteEx \xca\xa7\xb0\xdc: \xc4\xda\xb2\xbf\xb4\xed\xce\xf3\xa1\xa3\r'
# Another start failure, as Wine 8 writes it (measured: a missing file).
other=$'Application could not be started, or no application associated with the specified file.\r\nShellExecuteEx failed: File not found.\r'
# Another process of the prefix, failing to start a program at the same
# time: its start.exe's words and Wine's error line in the shared log.
beside=$'0130:err:process:CreateProcessInternalW failed: 1359\n'"$english"

standin() {  # the next outcome of $work/plan
  local outcome
  outcome="$(head -n 1 "$work/plan")"
  sed -i 1d "$work/plan"
  echo call >>"$work/calls"
  case "$outcome" in
    ok) echo "0009:trace:systray:add_icon" >>"$work/log"; echo "msiexec's own words"; return 0 ;;
    internal) printf '%s\n' "$english"; return 1 ;;
    internal-zh) printf '%s\n' "$chinese"; return 1 ;;
    internal-log) printf '%s\n' "$english" >>"$work/log"; return 1 ;;
    other) printf '%s\n' "$other"; return 1 ;;
    refused) echo "0024:fixme:msi:something" >>"$work/log"; return 67 ;;
    other-beside) printf '%s\n' "$beside" >>"$work/log"; printf '%s\n' "$other"; return 1 ;;
    refused-beside) printf '%s\n' "$beside" >>"$work/log"; return 67 ;;
    *) echo "no outcome '$outcome'" >&2; return 99 ;;
  esac
}

# Each case: a name | what the log held before | the plan | the status
# (0 or not) | the calls | whether a second start is said and kept.
cases=(
  "started at once|-|ok|0|1|no"
  "Wine's internal error once, then started|-|internal ok|0|2|yes"
  "the same in the Chinese locale's words|-|internal-zh ok|0|2|yes"
  "Wine's internal error twice|-|internal internal|fail|2|yes"
  "internal error, then msiexec refuses|-|internal refused|fail|2|yes"
  "another start failure|-|other ok|fail|1|no"
  "msiexec ran and refused|-|refused ok|fail|1|no"
  "an earlier call's internal error does not count|internal|refused ok|fail|1|no"
  "another process's internal error beside ours, ours another start failure|-|other-beside ok|fail|1|no"
  "another process's internal error beside ours, msiexec refused|-|refused-beside ok|fail|1|no"
  "the internal error's words in the shared log alone|-|internal-log ok|fail|1|no"
)

failed=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name before plan want calls said <<<"$entry"
  rm -f "$work/log" "$work/calls" "$work/keep"
  : >"$work/log"
  [ "$before" = - ] || printf '%s\n' "$english" >>"$work/log"
  tr ' ' '\n' <<<"$plan" >"$work/plan"
  rc=0
  out="$(start_once_more "$work/keep" standin 2>&1)" || rc=$?
  got_calls="$(wc -l <"$work/calls")"
  problems=()
  if [ "$want" = 0 ] && [ "$rc" -ne 0 ]; then problems+=("status $rc, not 0"); fi
  if [ "$want" = fail ] && [ "$rc" -eq 0 ]; then problems+=("status 0"); fi
  [ "$got_calls" = "$calls" ] || problems+=("$got_calls calls, not $calls")
  if [ "$said" = yes ]; then
    grep -q "started once more" <<<"$out" || problems+=("no word of the second start: '$out'")
    grep -a -q -i -e 'ShellExecuteEx' -e '1359' "$work/keep" 2>/dev/null || problems+=("Wine's words not kept")
  else
    ! grep -q "started once more" <<<"$out" || problems+=("said '$out'")
    [ ! -e "$work/keep" ] || problems+=("kept $(cat "$work/keep")")
  fi
  # The command's own output passed on; its file gone.
  [ "$want" != 0 ] || grep -q "msiexec's own words" <<<"$out" || problems+=("its output not passed on: '$out'")
  [ -z "$(find "$work" -name 'start-output.*')" ] || problems+=("its output's file left")
  if [ ${#problems[@]} -eq 0 ]; then
    echo "ok   $name"
  else
    echo "FAIL $name: $(IFS=';'; echo "${problems[*]}")"
    failed=1
  fi
done
# The status is that of the last start.
: >"$work/log"
printf '%s\n' internal refused >"$work/plan"
rm -f "$work/calls"
rc=0
start_once_more "$work/keep" standin >/dev/null || rc=$?
if [ "$rc" = 67 ]; then echo "ok   the status is the second start's"; else echo "FAIL the status is the second start's: $rc, not 67"; failed=1; fi
exit $failed
