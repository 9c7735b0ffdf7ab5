# Reads of the prefix's registry by Wine's reg.exe that tell a key or value
# that is not there from one that could not be read, and the uninstall's
# checks of the registry built on them: sourced by
# tests/installer/installer_test.sh (and its test, registry_reads_test.sh).
# Not run. Uses the sourcing script's W (a Wine command, its standard error
# appended to $trace), ok, fail and expect.
#
#   reg_read KEY [ARGS...]   runs `reg query KEY ARGS...`. Status 0: read,
#       its listing (carriage returns taken out) in reg_out; 1: reg.exe said
#       the key, or with /v the value, is not there; 2: not read, reg_why
#       says why (reg's status, what it printed, Wine's last error). A read
#       that failed is never taken for a key that is not there.
#   value_in LISTING NAME    the data of value NAME in a listing
#   reg_data KEY NAME        the value's data, "(no value)" or
#                            "(not read: WHY)", to compare with an expected one
#   check_absent CHECK KEY [NAME]
#       ok CHECK when reg.exe says KEY (or its value NAME) is not there;
#       a FAIL of CHECK when it is there or could not be read
#   related_products         the products installed under $upgrade_code
#                            (packed codes), or "(not read: WHY)"
#   check_registry_removed   the uninstall's checks of the registry (keys
#                            and values named by the sourcing script)

# What Wine 8's reg.exe prints, alone, with status 1, for a key or a value
# that is not there (a /v query of a missing key gets the key's): in English
# and, in the prefix's Simplified Chinese locale, "reg: 找不到所指定的注册表项"
# (and "...注册表值") in code page 936.
reg_missing_key=('reg: Unable to find the specified registry key'
  $'reg: \xd5\xd2\xb2\xbb\xb5\xbd\xcb\xf9\xd6\xb8\xb6\xa8\xb5\xc4\xd7\xa2\xb2\xe1\xb1\xed\xcf\xee')
reg_missing_value=('reg: Unable to find the specified registry value'
  $'reg: \xd5\xd2\xb2\xbb\xb5\xbd\xcb\xf9\xd6\xb8\xb6\xa8\xb5\xc4\xd7\xa2\xb2\xe1\xb1\xed\xd6\xb5')

reg_out=""
reg_why=""
reg_read() {  # KEY [ARGS...]
  local raw rc=0 from said message arg shown last
  local -a missing=("${reg_missing_key[@]}")
  from=$(($(wc -l <"$trace" 2>/dev/null || echo 0) + 1))
  raw="$(W reg query "$@")" || rc=$?
  reg_out="$(tr -d '\r' <<<"$raw")"
  reg_why=""
  # (Read: status 0 and a listing; reg.exe prints at least an empty line.)
  [ "$rc" -ne 0 ] || [ -z "$raw" ] || return 0
  said="$(sed '/^$/d' <<<"$reg_out")"
  for arg in "$@"; do
    [ "${arg^^}" != /V ] || missing+=("${reg_missing_value[@]}")
  done
  if [ "$rc" -eq 1 ]; then
    for message in "${missing[@]}"; do
      [ "$said" != "$message" ] || { reg_out=""; return 1; }
    done
  fi
  shown="$(printf '%s' "$said" | iconv -c -f GBK -t UTF-8 2>/dev/null)" || true
  # (Wine's errors and whatever else was said on the standard error: all
  # but the trace's own channels.)
  last="$(tail -n +"$from" "$trace" 2>/dev/null | tr -d '\r' |
    grep -a -v -E -e '^([0-9a-f]{4}:){1,2}(trace|fixme|warn):' -e '^$' | tail -n 1)" || true
  reg_why="reg query $* exited with status $rc, printing '$(tr '\n' ' ' <<<"$shown" | cut -c 1-200 | sed 's/ $//')'; Wine's last error since the query: '${last:-(none)}'"
  reg_out=""
  return 2
}

value_in() { sed -n "s/^    $2    REG_[A-Z_]*    //p" <<<"$1"; }

reg_data() {  # KEY NAME
  local rc=0
  reg_read "$1" /v "$2" || rc=$?
  case "$rc" in
    0) value_in "$reg_out" "$2" ;;
    1) echo "(no value)" ;;
    *) echo "(not read: $reg_why)" ;;
  esac
}

check_absent() {  # CHECK KEY [NAME]
  local rc=0
  if [ -n "${3:-}" ]; then reg_read "$2" /v "$3" || rc=$?; else reg_read "$2" || rc=$?; fi
  case "$rc" in
    1) ok "$1" ;;
    0) if [ -n "${3:-}" ]; then fail "$1" "$3 = $(value_in "$reg_out" "$3")"; else fail "$1" "$2 is there"; fi ;;
    *) fail "$1" "not read: $reg_why" ;;
  esac
}

# A product's code packed as Windows Installer writes it under Products\.
packed() {
  local g="${1//[\{\}-]/}" out="" i
  reverse() { local r="" j; for ((j = ${#1} - 1; j >= 0; j--)); do r+="${1:j:1}"; done; printf '%s' "$r"; }
  out="$(reverse "${g:0:8}")$(reverse "${g:8:4}")$(reverse "${g:12:4}")"
  for ((i = 16; i < 32; i += 2)); do out+="${g:i+1:1}${g:i:1}"; done
  echo "$out"
}

related_products() {
  local rc=0
  reg_read "HKCU\\Software\\Microsoft\\Installer\\UpgradeCodes\\$(packed "$upgrade_code")" || rc=$?
  case "$rc" in
    0) sed -n 's/^    \([0-9A-F]\{32\}\)    .*/\1/p' <<<"$reg_out" | sort ;;
    1) ;;
    *) echo "(not read: $reg_why)" ;;
  esac
}

# Uses installer_key, run_key, uninstall_key, uninstall_key32, settings_key,
# days and picture_win.
check_registry_removed() {
  check_absent "the installer's own key removed" "$installer_key"
  check_absent "Run value removed" "$run_key" Tamberlo
  expect "no product left" "" "$(related_products | tr '\n' ' ' | sed 's/ $//')"
  # The entry is looked for by its name in both views; a view that is not
  # there (a 32-bit Windows has one) holds none.
  local key rc found="" unread=""
  for key in "$uninstall_key" "$uninstall_key32"; do
    rc=0
    reg_read "$key" /s || rc=$?
    if [ "$rc" -eq 2 ]; then
      unread+="${unread:+; }$reg_why"
    elif grep -q -x '    DisplayName    REG_SZ    Tamberlo' <<<"$reg_out"; then
      found+=" $key"
    fi
  done
  if [ -n "$unread" ]; then
    fail "Apps & features entry removed" "not read: $unread"
  elif [ -n "$found" ]; then
    fail "Apps & features entry removed" "an entry named Tamberlo is still there (under$found)"
  else
    ok "Apps & features entry removed"
  fi
  local day kept=1 got
  rc=0
  reg_read "$settings_key" || rc=$?
  case "$rc" in
    1) fail "weekday settings kept" "$settings_key is not there"; return ;;
    2) fail "weekday settings kept" "not read: $reg_why"; return ;;
  esac
  for day in "${days[@]}"; do
    got="$(value_in "$reg_out" "$day")"
    got="${got:-(no value)}"
    if [ "$got" != "$picture_win" ]; then
      fail "weekday settings kept" "$day = $got"
      kept=0
    fi
  done
  [ $kept -eq 0 ] || ok "weekday settings kept"
}
