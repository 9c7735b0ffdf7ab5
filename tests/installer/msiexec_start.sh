# A start of msiexec that Wine itself fails, tried once more: sourced by
# tests/installer/installer_test.sh (and its test, msiexec_retry_test.sh).
# Not run.
#
# Wine 8 under a heavy load now and then fails to start msiexec at all:
# CreateProcess answers ERROR_INTERNAL_ERROR (1359), and Wine's start.exe,
# which runs it, says "ShellExecuteEx failed: Internal error." (in the
# prefix's language: under the Simplified Chinese locale of the tests
# "ShellExecuteEx 失败: 内部错误。" in code page 936). Nothing of the
# package ran then. The end-to-end tests start their program once more on
# the same error (tests/e2e/e2e_support.h).
#
#   wine_start_failed OUTPUT   status 0 when OUTPUT (a file: one start's
#                              standard output) shows that failure; prints
#                              those lines
#   start_once_more KEEP COMMAND...
#       runs COMMAND with its standard output in a file of its own, passed
#       on afterwards; when it fails and that output shows that failure, the
#       lines are added to KEEP, it is said (on the standard output), and
#       COMMAND runs once more, once. Any other failure stands. The status
#       is that of the last run.

wine_start_failed() {  # OUTPUT
  local internal_gbk=$'\xc4\xda\xb2\xbf\xb4\xed\xce\xf3' internal_utf8=$'\xe5\x86\x85\xe9\x83\xa8\xe9\x94\x99\xe8\xaf\xaf'
  LC_ALL=C grep -a -i \
    -e "ShellExecuteEx.*internal error" -e "ShellExecuteEx.*$internal_gbk" -e "ShellExecuteEx.*$internal_utf8" \
    "$1" 2>/dev/null
}

start_once_more() {  # KEEP COMMAND...
  local keep="$1" output rc=0 seen
  shift
  # start.exe writes its failure to its own standard output, which only
  # this start's processes share; the Wine log holds every process's lines.
  output="$(mktemp "$(dirname "$keep")/start-output.XXXXXX")"
  "$@" >"$output" || rc=$?
  cat "$output"
  if [ "$rc" -eq 0 ] || ! seen="$(wine_start_failed "$output")"; then
    rm -f "$output"
    return "$rc"
  fi
  {
    echo "---- $(date -u '+%F %T') UTC: $* (status $rc) did not start; Wine said:"
    printf '%s\n' "$seen"
  } >>"$keep"
  echo "installer_test: Wine did not start '$*' (its internal error, ERROR_INTERNAL_ERROR 1359: $(head -n 1 <<<"$seen" | tr -d '\r' | LC_ALL=C tr -c '[:print:]' '?')); started once more (Wine's words kept in $keep)"
  rc=0
  "$@" >"$output" || rc=$?
  cat "$output"
  rm -f "$output"
  return "$rc"
}
