#!/usr/bin/env bash
# The installer test's start of msiexec (tests/installer/msiexec_start.sh)
# against a stand-in: each call of it takes the next outcome of a plan and
# writes what Wine would write for it to the Wine log. Started once more on
# Wine's internal error alone, said so and Wine's words kept; any other
# failure, or the same error twice, stands.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/msiexec_start.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# What Wine 8 writes when CreateProcess fails with ERROR_INTERNAL_ERROR, as
# measured for other errors of start.exe (English and, under zh_CN.UTF-8,
# code page 936: "ShellExecuteEx 失败: 内部错误。").
english=$'Application could not be started, or no application associated with the specified file.\r\nShellExecuteEx failed: Internal error.\r'
chinese=$'\xce\xde\xb7\xa8\xc6\xf4\xb6\xaf\xb3\xcc\xd0\xf2\xa3\xac\r\nShellExecuteEx \xca\xa7\xb0\xdc: \xc4\xda\xb2\xbf\xb4\xed\xce\xf3\xa1\xa3\r'
# Another start failure, as Wine 8 writes it (measured: a missing file).
other=$'Application could not be started, or no application associated with the specified file.\r\nShellExecuteEx failed: File not found.\r'

standin() {  # the next outcome of $work/plan
  local outcome
  outcome="$(head -n 1 "$work/plan")"
  sed -i 1d "$work/plan"
  echo call >>"$work/calls"
  case "$outcome" in
    ok) echo "0009:trace:systray:add_icon" >>"$work/log"; return 0 ;;
    internal) printf '%s\n' "$english" >>"$work/log"; return 1 ;;
    internal-zh) printf '%s\n' "$chinese" >>"$work/log"; return 1 ;;
    internal-err) echo "0024:err:process:CreateProcessInternalW failed: 1359" >>"$work/log"; return 1 ;;
    other) printf '%s\n' "$other" >>"$work/log"; return 1 ;;
    refused) echo "0024:fixme:msi:something" >>"$work/log"; return 67 ;;
    *) echo "no outcome '$outcome'" >&2; return 99 ;;
  esac
}

# Each case: a name | what the log held before | the plan | the status
# (0 or not) | the calls | whether a second start is said and kept.
cases=(
  "started at once|-|ok|0|1|no"
  "Wine's internal error once, then started|-|internal ok|0|2|yes"
  "the same in the Chinese locale's words|-|internal-zh ok|0|2|yes"
  "CreateProcess's error 1359 in Wine's err: channel|-|internal-err ok|0|2|yes"
  "Wine's internal error twice|-|internal internal|fail|2|yes"
  "internal error, then msiexec refuses|-|internal refused|fail|2|yes"
  "another start failure|-|other ok|fail|1|no"
  "msiexec ran and refused|-|refused ok|fail|1|no"
  "an earlier call's internal error does not count|internal|refused ok|fail|1|no"
)

failed=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name before plan want calls said <<<"$entry"
  rm -f "$work/log" "$work/calls" "$work/keep"
  : >"$work/log"
  [ "$before" = - ] || printf '%s\n' "$english" >>"$work/log"
  tr ' ' '\n' <<<"$plan" >"$work/plan"
  rc=0
  out="$(start_once_more "$work/log" "$work/keep" standin 2>&1)" || rc=$?
  got_calls="$(wc -l <"$work/calls")"
  problems=()
  if [ "$want" = 0 ] && [ "$rc" -ne 0 ]; then problems+=("status $rc, not 0"); fi
  if [ "$want" = fail ] && [ "$rc" -eq 0 ]; then problems+=("status 0"); fi
  [ "$got_calls" = "$calls" ] || problems+=("$got_calls calls, not $calls")
  if [ "$said" = yes ]; then
    grep -q "started once more" <<<"$out" || problems+=("no word of the second start: '$out'")
    grep -a -q -i -e 'ShellExecuteEx' -e '1359' "$work/keep" 2>/dev/null || problems+=("Wine's words not kept")
  else
    [ -z "$out" ] || problems+=("said '$out'")
    [ ! -e "$work/keep" ] || problems+=("kept $(cat "$work/keep")")
  fi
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
start_once_more "$work/log" "$work/keep" standin >/dev/null || rc=$?
if [ "$rc" = 67 ]; then echo "ok   the status is the second start's"; else echo "FAIL the status is the second start's: $rc, not 67"; failed=1; fi
exit $failed
