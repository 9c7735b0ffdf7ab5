#!/usr/bin/env bash
# Signing of the release with a throwaway self-signed code-signing
# certificate made here (its password in a file):
# - without a certificate the release says so in one line and stays unsigned;
# - with it, both executables (inside the ZIPs and the MSIs) and both MSIs
#   carry a SHA-256 Authenticode signature that osslsigncode verifies (with
#   an RFC 3161 time stamp when a server is given: one of the test's own),
#   and the password shows in no output;
# - with the signatures removed, every file is the unsigned build's
#   (scripts/release/check-download.sh);
# - failures stop the release with a clear message and leave no release
#   folder behind: a wrong password, a certificate that is no PKCS#12 file,
#   a time-stamp server that does not answer.
# The release builds of both architectures are reused (scripts/release.sh
# builds only what changed); the release folders are this test's own, dist/
# is not touched.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
work="$root/build/signing-test"
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$(( failures + 1 )); }
unset TAMBERLO_SIGN_PKCS12 TAMBERLO_SIGN_PASSWORD_FILE TAMBERLO_SIGN_TIMESTAMP_URL \
      TAMBERLO_SIGN_CAFILE TAMBERLO_SIGN_TSA_CAFILE SOURCE_DATE_EPOCH

# The throwaway certificate: self-signed, for code signing only.
cert="$work/cert"
mkdir "$cert"
openssl rand -hex 16 >"$cert/password"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Tamberlo signing test" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=critical,codeSigning" \
  -keyout "$cert/key.pem" -out "$cert/cert.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$cert/key.pem" -in "$cert/cert.pem" -name "Tamberlo signing test" \
  -out "$cert/signer.p12" -passout "file:$cert/password"
rm -f "$cert/key.pem"
openssl rand -hex 16 >"$cert/wrong-password"
password="$(cat "$cert/password")"

# A time-stamp server of the test's own: RFC 3161 replies by `openssl ts`,
# signed with a throwaway time-stamping certificate, over HTTP on a free
# port of 127.0.0.1. It is stopped when the test ends.
tsa="$work/tsa"
mkdir "$tsa"
echo 01 >"$tsa/serial"
cat >"$tsa/tsa.cnf" <<'CONF'
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = ./serial
crypto_device = builtin
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
CONF
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Tamberlo test time stamps" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=critical,timeStamping" \
  -keyout "$tsa/tsa.key" -out "$tsa/tsa.crt" 2>/dev/null
(cd "$tsa" && exec python3 "$root/tests/release/tsa_server.py" tsa.cnf tsa.key tsa.crt >port 2>server.log) &
tsa_pid=$!
trap 'kill "$tsa_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -s "$tsa/port" ] && break; sleep 0.1; done
[ -s "$tsa/port" ] || { echo "FAIL: the test's time-stamp server did not start: $(cat "$tsa/server.log")"; exit 1; }
tsa_url="http://127.0.0.1:$(head -n 1 "$tsa/port")/"

# The signing tools are run through shims that write down their command
# lines: the password must be on none of them.
shims="$work/shims"
mkdir "$shims"
for tool in osslsigncode openssl; do
  real="$(command -v "$tool")"
  printf '#!/usr/bin/env bash\nprintf "%%s\\n" "%s $*" >>"%s/command-lines"\nexec "%s" "$@"\n' \
    "$tool" "$shims" "$real" >"$shims/$tool"
  chmod +x "$shims/$tool"
done

release() {  # LOG DIST: scripts/release.sh into DIST, its output into LOG
  local log="$1" dist="$2"
  PATH="$shims:$PATH" bash scripts/release.sh --dist "$dist" >"$log" 2>&1
}

echo "== unsigned release"
unsigned="$work/unsigned"
release "$work/unsigned.log" "$unsigned" || { tail -n 20 "$work/unsigned.log"; fail "the unsigned release failed"; exit 1; }
lines="$(grep -c 'no code-signing certificate given' "$work/unsigned.log" || true)"
[ "$lines" = 1 ] || fail "the unsigned release says $lines times that it is unsigned, not once"
grep 'no code-signing certificate given' "$work/unsigned.log"

# Every signed file verifies: the MSIs, and the executables of the ZIPs and
# of the MSIs; time-stamped when a server was given.
verify() {  # WHAT FILE STAMPED(0/1)
  local out
  out="$(osslsigncode verify -CAfile "$cert/cert.pem" -TSA-CAfile "$tsa/tsa.crt" -in "$2" 2>&1)" || true
  if ! grep -q '^Signature verification: ok' <<<"$out" || ! grep -q 'SHA256' <<<"$out" ||
     ! grep -q 'Tamberlo signing test' <<<"$out"; then
    fail "$1 does not verify: $(grep -iE 'verif|error' <<<"$out" | head -n 3 | tr '\n' ' ')"
  elif [ "$3" = 1 ] && ! grep -q '^Timestamp Server Signature verification: ok' <<<"$out"; then
    fail "$1 carries no verified time stamp: $(grep -i 'timestamp' <<<"$out" | head -n 3 | tr '\n' ' ')"
  elif [ "$3" = 0 ] && grep -q '^Timestamp Server Signature verification' <<<"$out"; then
    fail "$1 carries a time stamp, though no server was given"
  else
    echo "ok: $1 verifies (SHA-256, signed by the test certificate$([ "$3" = 0 ] || echo ', time-stamped'))"
  fi
}

# NAME | time-stamp server
signed_cases=("signed|" "signed and time-stamped|$tsa_url")
for case in "${signed_cases[@]}"; do
  IFS='|' read -r name url <<<"$case"
  stamped=0
  [ -z "$url" ] || stamped=1
  echo "== $name release"
  signed="$work/signed"
  rm -rf "$signed" "$work/unpacked"
  if ! TAMBERLO_SIGN_PKCS12="$cert/signer.p12" TAMBERLO_SIGN_PASSWORD_FILE="$cert/password" \
       TAMBERLO_SIGN_TIMESTAMP_URL="$url" TAMBERLO_SIGN_CAFILE="$cert/cert.pem" \
       TAMBERLO_SIGN_TSA_CAFILE="$tsa/tsa.crt" release "$work/signed.log" "$signed"; then
    tail -n 20 "$work/signed.log"
    fail "the $name release failed"
    continue
  fi
  grep '^release: sign' "$work/signed.log"
  ! grep -qF "$password" "$work/signed.log" "$work/unsigned.log" || fail "the password shows in the release's output"
  ! grep -rqF "$password" "$signed" || fail "the password is in a release file"
  for arch in win64 win32; do
    zip="$(ls "$signed"/tamberlo-*-"$arch".zip)" msi="$(ls "$signed"/tamberlo-*-"$arch".msi)"
    mkdir -p "$work/unpacked/$arch"
    python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$work/unpacked/$arch/zip"
    msiextract -C "$work/unpacked/$arch/msi" "$msi" >/dev/null
    verify "$(basename "$zip")/tamberlo.exe" "$work/unpacked/$arch/zip/tamberlo.exe" "$stamped"
    verify "$(basename "$msi")/tamberlo.exe" "$(find "$work/unpacked/$arch/msi" -name tamberlo.exe)" "$stamped"
    verify "$(basename "$msi")" "$msi" "$stamped"
  done
  grep -q tamberlo- "$signed/SHA256SUMS" && (cd "$signed" && sha256sum -c --quiet SHA256SUMS) ||
    fail "the $name release's SHA256SUMS does not hold"
  # The package managers download the signed files: their manifests carry
  # the signed files' hashes, not the unsigned build's.
  info="build/release-win64/release-info.txt"
  /usr/bin/python3 tests/release/check_manifests.py "$signed" "$(sed -n 's/^version=//p' "$info")" \
      "$(sed -n 's/^release_url=//p' "$info")" >"$work/manifests.log" ||
    { cat "$work/manifests.log"; fail "the $name release's manifests do not match its signed files"; }
  cmp -s "$signed/tamberlo.json" "$unsigned/tamberlo.json" &&
    fail "the $name release's Scoop manifest is the unsigned build's"

  echo "== $name, signatures removed: the unsigned build"
  bash scripts/release/check-download.sh "$signed" "$unsigned" ||
    fail "the $name release, its signatures removed, is not the unsigned build"
done

# A check that cannot fail proves nothing: a signed ZIP whose executable is
# not the build's must be told apart.
echo "== a signed ZIP with another executable is refused"
tampered="$work/tampered"
mkdir -p "$tampered/x"
zip64="$(basename "$(ls "$signed"/tamberlo-*-win64.zip)")"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extract("tamberlo.exe", sys.argv[2])' \
  "$unsigned/$zip64" "$tampered/x"
printf 'X' | dd of="$tampered/x/tamberlo.exe" bs=1 seek=1024 conv=notrunc 2>/dev/null
# Signed as anyone with the key could (its header's checksum then made right
# by osslsigncode).
osslsigncode sign -pkcs12 "$cert/signer.p12" -readpass "$cert/password" -h sha256 \
  -in "$tampered/x/tamberlo.exe" -out "$tampered/x/signed.exe" >/dev/null 2>&1 || true
if [ -f "$tampered/x/signed.exe" ]; then
  SOURCE_DATE_EPOCH="$(git log -1 --format=%ct)" python3 scripts/release/zip.py "$tampered/$zip64" \
    tamberlo.exe="$tampered/x/signed.exe" README.md=README.md LICENSE=LICENSE
  if out="$(bash scripts/release/check-download.sh "$tampered" "$unsigned" 2>&1)"; then
    fail "release/check-download.sh took a ZIP whose executable was changed before signing"
  else
    echo "ok: refused: $(grep FAIL <<<"$out")"
  fi
else
  fail "could not sign the changed executable"
fi

echo "== a signed MSI with another table row is refused"
msi64="$(basename "$(ls "$signed"/tamberlo-*-win64.msi)")"
rm -rf "$tampered" && mkdir -p "$tampered/x"
osslsigncode remove-signature -in "$signed/$msi64" -out "$tampered/x/package.msi" >/dev/null
msibuild "$tampered/x/package.msi" -q "INSERT INTO Property (Property, Value) VALUES ('TAMPERED', '1')"
TAMBERLO_SIGN_PKCS12="$cert/signer.p12" TAMBERLO_SIGN_PASSWORD_FILE="$cert/password" \
  TAMBERLO_SIGN_CAFILE="$cert/cert.pem" bash -c '
  . scripts/release/sign.sh && sign_setup 2>/dev/null && msi_layout "$1" "$1.laid-out" "$3" &&
  sign_file "$1.laid-out" "$2" 2>/dev/null' _ "$tampered/x/package.msi" "$tampered/$msi64" "$tampered/x/keys" || true
if [ -f "$tampered/$msi64" ]; then
  if out="$(bash scripts/release/check-download.sh "$tampered" "$unsigned" 2>&1)"; then
    fail "release/check-download.sh took an MSI with a row added before signing"
  else
    echo "ok: refused: $(grep FAIL <<<"$out")"
  fi
else
  fail "could not sign the changed MSI"
fi

echo "== failures leave no release folder"
# NAME | certificate | password file | time-stamp server | what the message must say
cases=(
  "wrong password|$cert/signer.p12|$cert/wrong-password||wrong password for"
  "not a certificate|$cert/password|$cert/password||cannot read"
  "time-stamp server does not answer|$cert/signer.p12|$cert/password|http://127.0.0.1:9/|signing failed"
)
for case in "${cases[@]}"; do
  IFS='|' read -r name p12 pass url message <<<"$case"
  dist="$work/failed"
  rm -rf "$dist"
  mkdir -p "$dist"
  cp "$unsigned"/* "$dist/"   # a previous release, which the failed run must not leave mixed in
  log="$work/failed.log"
  if TAMBERLO_SIGN_PKCS12="$p12" TAMBERLO_SIGN_PASSWORD_FILE="$pass" TAMBERLO_SIGN_TIMESTAMP_URL="$url" \
       TAMBERLO_SIGN_CAFILE="$cert/cert.pem" release "$log" "$dist"; then
    fail "$name: the release succeeded"
    continue
  fi
  said="$(grep -m1 'release: signing failed' "$log" || true)"
  if [ -z "$said" ] || ! grep -qF "$message" <<<"$said"; then
    fail "$name: no clear message (want '$message'): $(tail -n 3 "$log" | tr '\n' ' ')"
  else
    echo "ok: $name: $said"
  fi
  ! grep -qF "$password" "$log" || fail "$name: the password shows in the output"
  if [ -e "$dist" ]; then
    fail "$name: the release folder is left behind: $(ls "$dist" | tr '\n' ' ')"
  fi
  leftovers="$(find "$root/build" -maxdepth 1 -name 'release-stage.*' | head -n 3)"
  [ -z "$leftovers" ] || fail "$name: staging folders left behind: $leftovers"
done

echo "== the password on no command line"
signings="$(grep -c '^osslsigncode sign ' "$shims/command-lines" || true)"
[ "$signings" -gt 0 ] || fail "the shims saw no osslsigncode sign: the check below proves nothing"
if grep -qF "$password" "$shims/command-lines"; then
  fail "the password is on a command line: $(grep -F "$password" "$shims/command-lines" | head -n 1 | cut -c1-120)"
else
  echo "ok: none of $(wc -l <"$shims/command-lines") command lines of osslsigncode and openssl ($signings signings) holds the password"
fi

if [ "$failures" -ne 0 ]; then
  echo "signing test: $failures failure(s)"
  exit 1
fi
rm -rf "$work"
echo "signing test: passed"
