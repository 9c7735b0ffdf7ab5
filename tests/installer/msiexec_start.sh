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
#   wine_start_failed LOG FROM   status 0 when the lines of LOG from line FROM
#                                on show that failure; prints them
#   start_once_more LOG KEEP COMMAND...
#       runs COMMAND, which writes its Wine output to LOG; when it fails and
#       its lines of LOG show that failure, they are added to KEEP, it is
#       said (on the standard output), and COMMAND runs once more, once. Any
#       other failure stands. The status is that of the last run.

wine_start_failed() {  # LOG FROM
  local internal_gbk=$'\xc4\xda\xb2\xbf\xb4\xed\xce\xf3' internal_utf8=$'\xe5\x86\x85\xe9\x83\xa8\xe9\x94\x99\xe8\xaf\xaf'
  tail -n +"$2" "$1" 2>/dev/null | LC_ALL=C grep -a -i \
    -e "ShellExecuteEx.*internal error" -e "ShellExecuteEx.*$internal_gbk" -e "ShellExecuteEx.*$internal_utf8" \
    -e "CreateProcess.*1359"
}

start_once_more() {  # LOG KEEP COMMAND...
  local log="$1" keep="$2" from rc=0 seen
  shift 2
  from=$(($(wc -l <"$log" 2>/dev/null || echo 0) + 1))
  "$@" || rc=$?
  [ "$rc" -ne 0 ] || return 0
  seen="$(wine_start_failed "$log" "$from")" || return "$rc"
  {
    echo "---- $(date -u '+%F %T') UTC: $* (status $rc) did not start; Wine said:"
    printf '%s\n' "$seen"
  } >>"$keep"
  echo "installer_test: Wine did not start '$*' (its internal error, ERROR_INTERNAL_ERROR 1359: $(head -n 1 <<<"$seen" | tr -d '\r' | LC_ALL=C tr -c '[:print:]' '?')); started once more (Wine's words kept in $keep)"
  rc=0
  "$@" || rc=$?
  return "$rc"
}
