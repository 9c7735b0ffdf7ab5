#!/usr/bin/env bash
# The APT settings that scripts/debian/apt-settings.sh gives a new Debian
# system: this machine's fetch settings go along, the hooks of this
# machine's own programs (a desktop's PackageKit, debconf) stay behind: in a
# system not made yet they fail its first apt-get, as mmdebstrap showed.
#   apt_settings_test.sh <source folder>
set -uo pipefail
src="$(cd "${1:?source folder}" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/tamberlo-apt-settings-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
from="$work/apt.conf.d"
mkdir -p "$from" "$work/root"
# As Debian's packages install them (shortened).
cat >"$from/20packagekit" <<'CONF'
// Whenever dpkg is called, the package cache is changed
DPkg::Post-Invoke {
"/usr/bin/test -e /usr/share/dbus-1/system-services/org.freedesktop.PackageKit.service && /usr/bin/gdbus call --system > /dev/null; /bin/echo > /dev/null";
};
APT::Update::Post-Invoke-Success {
"/usr/bin/test -e /usr/share/dbus-1/system-services/org.freedesktop.PackageKit.service && /usr/bin/gdbus call --system > /dev/null; /bin/echo > /dev/null";
};
CONF
echo 'DPkg::Pre-Install-Pkgs {"/usr/sbin/dpkg-preconfigure --apt || true";};' >"$from/70debconf"
echo 'Acquire::http::Proxy "http://proxy.example:3142";' >"$from/01proxy"
echo 'Acquire::Check-Valid-Until "false";' >"$from/99mirror"

failures=0
if ! bash "$src/scripts/debian/apt-settings.sh" "$work/root" "$from"; then
  echo "FAIL: apt-settings.sh failed"
  failures=1
fi
got="$(cd "$work/root/etc/apt/apt.conf.d" 2>/dev/null && ls | paste -sd' ')"
if [ "$got" != "01proxy 99mirror" ]; then
  echo "FAIL: the new system's settings are '$got', not '01proxy 99mirror'"
  failures=1
elif ! cmp -s "$from/01proxy" "$work/root/etc/apt/apt.conf.d/01proxy"; then
  echo "FAIL: the proxy setting was not copied as it was"
  failures=1
fi
# No settings folder on this machine: nothing to copy, no failure.
if ! bash "$src/scripts/debian/apt-settings.sh" "$work/root2" "$work/none"; then
  echo "FAIL: with no settings folder, apt-settings.sh failed"
  failures=1
fi
[ "$failures" -eq 0 ] && echo "apt_settings_test: passed"
exit "$failures"
