#!/usr/bin/env bash
# The set-up scripts against stand-in tools, without installing or starting
# anything real:
# - scripts/setup.sh, on a PATH of this machine's tools with one of them
#   taken away (or clang++ replaced by another version), asks apt-get for the
#   package that brings it back, and for nothing when none is missing;
# - scripts/wine/run.sh and scripts/wine/server.sh use the wineserver beside
#   the Wine they run (also when that Wine is reached through a link), never
#   a server from a fixed path;
# - scripts/setup.sh waits, bounded, while another package manager holds
#   the lock, and says so.
#   setup_scripts_test.sh <source folder>
set -uo pipefail
src="$(cd "${1:?source folder}" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/tamberlo-setup-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# --- setup.sh ---------------------------------------------------------------
# Every command setup.sh runs or looks for, taken from this machine.
tools=(cmake make g++ clang++ x86_64-w64-mingw32-g++-posix i686-w64-mingw32-g++-posix
       x86_64-w64-mingw32-objdump i686-w64-mingw32-objdump Xvfb xauth xdpyinfo flock pgrep
       python3 import id cut grep locale dirname tee mmdebstrap
       mktemp date sleep cat rm head env)
[ -x /usr/lib/wine/wine64 ] || tools+=(wine64)
# A normal user's set-up also wants the tool that maps the ids of a user
# namespace.
[ "$(id -u)" -eq 0 ] || tools+=(newuidmap)
for t in "${tools[@]}"; do
  command -v "$t" >/dev/null || { echo "setup_scripts_test: $t is missing; run scripts/setup.sh first"; exit 1; }
done

# Runs setup.sh on a PATH of the tools minus $1 (plus the stand-ins made by
# $2, a function name or ""); prints the packages it asked apt-get for.
asked_for() {
  local removed="$1" extra="$2" bin="$work/bin-$RANDOM$RANDOM"
  mkdir -p "$bin"
  for t in "${tools[@]}"; do
    [ "$t" = "$removed" ] || ln -s "$(command -v "$t")" "$bin/$t"
  done
  cat >"$bin/apt-get" <<EOF
#!/bin/sh
[ "\$DEBIAN_FRONTEND" = noninteractive ] || echo "(apt-get without DEBIAN_FRONTEND=noninteractive)" >>"$bin/apt.log"
while [ "\$1" = -o ]; do shift 2; done
[ "\$1" = update ] || echo "\$@" >>"$bin/apt.log"
EOF
  # As sudo's env_reset does: the caller's environment is not passed on.
  printf '#!/bin/sh\nexec /usr/bin/env -u DEBIAN_FRONTEND "$@"\n' >"$bin/sudo"
  chmod +x "$bin/apt-get" "$bin/sudo"
  [ -z "$extra" ] || "$extra" "$bin"
  PATH="$bin" /bin/bash "$src/scripts/setup.sh" >/dev/null 2>&1 || echo "(setup.sh failed)"
  [ -f "$bin/apt.log" ] && sed -e 's/^install -y -q --no-install-recommends //' "$bin/apt.log" | tr '\n' ' '
}
# A clang of another version whose libFuzzer runtime is not installed.
clang_of() {
  cat >"$1/clang++" <<EOF
#!/bin/sh
case "\$1" in
  -dumpversion) echo "$2.0.1" ;;
  -print-resource-dir) echo "$1/no-such-resource-dir" ;;
  *) exit 1 ;;
esac
EOF
  chmod +x "$1/clang++"
}
clang16() { clang_of "$1" 16; }
clang19() { clang_of "$1" 19; }
clang13() { clang_of "$1" 13; }
# removed tool | stand-ins | packages expected
cases=(
  "||"
  "make||make"
  "cmake||cmake"
  "xauth||xauth"
  "Xvfb||xvfb"
  "pgrep||procps"
  "import||imagemagick"
  "i686-w64-mingw32-objdump||binutils-mingw-w64-i686"
  "mmdebstrap||mmdebstrap"
  "clang++|clang16|libclang-rt-16-dev"
  "clang++|clang19|libclang-rt-19-dev"
  "clang++|clang13|libclang-common-13-dev"
)
for c in "${cases[@]}"; do
  IFS='|' read -r removed extra expected <<<"$c"
  got="$(asked_for "$removed" "$extra")"
  got="${got% }"
  if [ "$got" != "$expected" ]; then
    fail "setup.sh without ${removed:-nothing}${extra:+ (with $extra)}: installs '${got}', expected '${expected}'"
  fi
done

# --- a package manager that is busy ------------------------------------------
# Another package manager holds APT's locks for the first N calls: dpkg's
# (which apt-get waits for itself when given DPkg::Lock::Timeout, as apt 2.6
# does) and the package lists' (which apt-get update never waits for). Then
# they are free. setup.sh waits (the update said so) and installs; with the
# lock never free within its bound it gives up, with the reason.
busy_apt() {  # bin folder, calls that fail on the lock
  cat >"$1/apt-get" <<EOF
#!/bin/sh
n=\$(cat "$1/apt.calls" 2>/dev/null || echo 0)
echo \$((n + 1)) >"$1/apt.calls"
if [ "\$n" -lt "$2" ]; then
  case " \$* " in
    *" update "*)
      echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (unattended-upgr)" >&2
      echo "E: Unable to lock directory /var/lib/apt/lists/" >&2
      exit 100 ;;
    *" -o DPkg::Lock::Timeout="*) ;;
    *)
      echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (unattended-upgr)" >&2
      echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?" >&2
      exit 100 ;;
  esac
fi
while [ "\$1" = -o ]; do shift 2; done
[ "\$1" = update ] || echo "\$@" >>"$1/apt.log"
EOF
  chmod +x "$1/apt-get"
}
run_busy() {  # failing calls, lock wait bound; prints the status, the messages, what was installed
  local bin="$work/bin-busy-$RANDOM$RANDOM" t rc=0
  mkdir -p "$bin"
  for t in "${tools[@]}"; do
    [ "$t" = make ] || ln -s "$(command -v "$t")" "$bin/$t"
  done
  printf '#!/bin/sh\nexec "$@"\n' >"$bin/sudo"
  chmod +x "$bin/sudo"
  busy_apt "$bin" "$1"
  PATH="$bin" TAMBERLO_APT_LOCK_POLL=0.2 TAMBERLO_APT_LOCK_WAIT="$2" \
    /bin/bash "$src/scripts/setup.sh" >/dev/null 2>"$bin/stderr" || rc=$?
  echo "status $rc"
  cat "$bin/stderr"
  [ ! -f "$bin/apt.log" ] || echo "asked: $(cat "$bin/apt.log")"
}
out="$(run_busy 3 60)"
grep -q '^status 0$' <<<"$out" || fail "setup.sh with the locks held for 3 calls: did not succeed: $out"
grep -q 'waiting for it' <<<"$out" || fail "setup.sh with the locks held: did not say that it waits: $out"
grep -q 'held by process 4242 (unattended-upgr)' <<<"$out" || fail "setup.sh with the locks held: did not name the holder: $out"
grep -q 'asked: install -y -q --no-install-recommends make' <<<"$out" ||
  fail "setup.sh with the locks held: did not install after the wait: $out"
out="$(run_busy 1000 1)"
if grep -q '^status 0$' <<<"$out"; then fail "setup.sh with the lock never free: succeeded: $out"; fi
grep -q 'still held after 1 s' <<<"$out" || fail "setup.sh with the lock never free: no reason given: $out"

# --- the Wine server beside the Wine ----------------------------------------
# A stand-in Wine: the loader and its server log each call with their name.
make_wine() {
  local dir="$1" log="$2"
  mkdir -p "$dir"
  cat >"$dir/wine64" <<EOF
#!/bin/sh
echo "wine64 \$* WINESERVER=\${WINESERVER:-} WINEPREFIX=\${WINEPREFIX:-} personality=\$(cat /proc/self/personality)" >>"$log"
[ "\$1" != wineboot ] || touch "\$WINEPREFIX/system.reg"
EOF
  cat >"$dir/wineserver" <<EOF
#!/bin/sh
echo "$dir/wineserver \$* WINEPREFIX=\${WINEPREFIX:-}" >>"$log"
EOF
  chmod +x "$dir/wine64" "$dir/wineserver"
}
expect_line() {  # log, what, fixed text the log must hold
  grep -qF -- "$3" "$1" || fail "$2: no '$3' in: $(tr '\n' ';' <"$1" 2>/dev/null)"
}

# The loader called by its own path.
w="$work/wine-a" log="$work/wine-a.log"
make_wine "$w/lib" "$log"
TAMBERLO_WINE="$w/lib/wine64" TAMBERLO_WINEPREFIX="$w/prefix" WINESERVER='' \
  bash "$src/scripts/wine/run.sh" prog.exe arg >/dev/null 2>&1 || fail "wine/run.sh failed"
expect_line "$log" "wine/run.sh, new prefix" "$w/lib/wineserver -w WINEPREFIX=$w/prefix"
expect_line "$log" "wine/run.sh" "wine64 prog.exe arg WINESERVER=$w/lib/wineserver WINEPREFIX=$w/prefix"
# Wine runs without the address randomization (ADDR_NO_RANDOMIZE, 0x0040000),
# the prefix's making too; where the personality may not be set, Wine runs
# as it is.
expect_line "$log" "wine/run.sh, wineboot without the randomization" "wine64 wineboot -i WINESERVER=$w/lib/wineserver WINEPREFIX=$w/prefix personality=00040000"
expect_line "$log" "wine/run.sh, without the randomization" "wine64 prog.exe arg WINESERVER=$w/lib/wineserver WINEPREFIX=$w/prefix personality=00040000"
mkdir -p "$work/no-personality"
printf '#!/bin/sh\necho "setarch: failed to set personality to x86_64: Operation not permitted" >&2\nexit 1\n' \
  >"$work/no-personality/setarch"
chmod +x "$work/no-personality/setarch"
PATH="$work/no-personality:$PATH" TAMBERLO_WINE="$w/lib/wine64" TAMBERLO_WINEPREFIX="$w/prefix" WINESERVER='' \
  bash "$src/scripts/wine/run.sh" other.exe >/dev/null 2>&1 || fail "wine/run.sh where no personality may be set failed"
expect_line "$log" "wine/run.sh where no personality may be set" "wine64 other.exe WINESERVER=$w/lib/wineserver WINEPREFIX=$w/prefix personality=00000000"
TAMBERLO_WINE="$w/lib/wine64" TAMBERLO_WINEPREFIX="$w/prefix" WINESERVER='' \
  bash "$src/scripts/wine/server.sh" -k >/dev/null 2>&1 || fail "wine/server.sh failed"
expect_line "$log" "wine/server.sh -k" "$w/lib/wineserver -k WINEPREFIX=$w/prefix"

# The loader reached through a link from a folder without a server.
w="$work/wine-b" log="$work/wine-b.log"
make_wine "$w/lib" "$log"
mkdir -p "$w/bin"
ln -s "$w/lib/wine64" "$w/bin/wine64"
TAMBERLO_WINE="$w/bin/wine64" TAMBERLO_WINEPREFIX="$w/prefix" WINESERVER='' \
  bash "$src/scripts/wine/server.sh" -w >/dev/null 2>&1 || fail "wine/server.sh through a link failed"
expect_line "$log" "wine/server.sh through a link" "$w/lib/wineserver -w WINEPREFIX=$w/prefix"

# The display runner waits for the server of the same Wine.
w="$work/wine-c" log="$work/wine-c.log"
make_wine "$w/lib" "$log"
mkdir -p "$w/prefix" && touch "$w/prefix/system.reg"
TAMBERLO_WINE="$w/lib/wine64" TAMBERLO_WINEPREFIX="$w/prefix" WINESERVER='' \
  bash "$src/tests/win32/run-with-display.sh" prog.exe >/dev/null 2>&1 || fail "run-with-display.sh failed"
expect_line "$log" "run-with-display.sh" "wine64 prog.exe WINESERVER=$w/lib/wineserver"
expect_line "$log" "run-with-display.sh" "$w/lib/wineserver -w WINEPREFIX=$w/prefix"

[ "$failures" -eq 0 ] && echo "ok: set-up scripts"
exit $((failures > 0))
