# Authenticode signing of release files with osslsigncode (sourced by
# scripts/release.sh). The certificate and its password are given by
# environment variables, each naming a file:
#   TAMBERLO_SIGN_PKCS12          the code-signing certificate with its key (PKCS#12)
#   TAMBERLO_SIGN_PASSWORD_FILE   the file whose first line is its password
#   TAMBERLO_SIGN_TIMESTAMP_URL   optional: an RFC 3161 time-stamp server (http:// or https://)
#   TAMBERLO_SIGN_CAFILE          optional: the CA certificates the signature is verified
#                                 against (default: the system's)
#   TAMBERLO_SIGN_TSA_CAFILE      optional: the same for the time-stamp server's signature
# The password travels only as the file's name (-readpass, -passin file:): it is
# never on a command line, in the environment of a tool or in a log.

sign_enabled=0
sign_pkcs12="" sign_password_file="" sign_timestamp_url="" sign_cafile="" sign_tsa_cafile=""

sign_fail() {
  echo "release: signing failed: $*" >&2
  return 1
}

# An existing, readable file, as an absolute path (so that no name is taken
# for an option by the tools it is passed to).
sign_file_var() {  # VARIABLE-NAME
  local name="$1" value="${!1:-}"
  [ -n "$value" ] || { sign_fail "$name is not set"; return 1; }
  [ -f "$value" ] && [ -r "$value" ] || { sign_fail "$name names '$value', which is not a readable file"; return 1; }
  realpath -- "$value"
}

# Reads the signing settings and checks the certificate's password, before
# anything is built. Without a certificate it says so in one line.
sign_setup() {
  if [ -z "${TAMBERLO_SIGN_PKCS12:-}" ]; then
    echo "release: no code-signing certificate given (TAMBERLO_SIGN_PKCS12): the files stay unsigned" >&2
    return 0
  fi
  sign_pkcs12="$(sign_file_var TAMBERLO_SIGN_PKCS12)" || return 1
  sign_password_file="$(sign_file_var TAMBERLO_SIGN_PASSWORD_FILE)" || return 1
  if [ -n "${TAMBERLO_SIGN_CAFILE:-}" ]; then
    sign_cafile="$(sign_file_var TAMBERLO_SIGN_CAFILE)" || return 1
  fi
  if [ -n "${TAMBERLO_SIGN_TSA_CAFILE:-}" ]; then
    sign_tsa_cafile="$(sign_file_var TAMBERLO_SIGN_TSA_CAFILE)" || return 1
  fi
  sign_timestamp_url="${TAMBERLO_SIGN_TIMESTAMP_URL:-}"
  if [ -n "$sign_timestamp_url" ] && ! [[ "$sign_timestamp_url" =~ ^https?://[^[:space:]]+$ ]]; then
    sign_fail "TAMBERLO_SIGN_TIMESTAMP_URL is not an http:// or https:// address: '$sign_timestamp_url'"
    return 1
  fi

  # The password opens the certificate's integrity check (older PKCS#12
  # files need OpenSSL's legacy algorithms to be read).
  local out
  if ! out="$(openssl pkcs12 -in "$sign_pkcs12" -passin "file:$sign_password_file" -noout 2>&1)" &&
     ! out="$(openssl pkcs12 -legacy -in "$sign_pkcs12" -passin "file:$sign_password_file" -noout 2>&1)"; then
    if grep -qi 'mac verify' <<<"$out"; then
      sign_fail "wrong password for $sign_pkcs12 (TAMBERLO_SIGN_PASSWORD_FILE: $sign_password_file)"
    else
      sign_fail "cannot read $sign_pkcs12 as a PKCS#12 file ($(awk -F: '/:error:/ { print $4 ": " $6; exit }' <<<"$out"))"
    fi
    return 1
  fi
  sign_enabled=1
  echo "release: signing with $sign_pkcs12${sign_timestamp_url:+, time stamps from $sign_timestamp_url}" >&2
}

# Signs IN into OUT (Authenticode, SHA-256, time-stamped when a server is
# given), verifies the result and checks that removing the signature gives
# back IN byte for byte (an MSI must be laid out first, see msi_layout). OUT appears only once it is signed and
# verified; on failure there is none, and the reason is shown.
sign_file() {  # IN OUT
  local in="$1" out="$2" partial="$2.signing" log
  log="$(mktemp)"
  rm -f "$partial"
  local args=(sign -pkcs12 "$sign_pkcs12" -readpass "$sign_password_file" -h sha256 -n Tamberlo)
  [ -z "$sign_timestamp_url" ] || args+=(-ts "$sign_timestamp_url")
  if ! osslsigncode "${args[@]}" -in "$in" -out "$partial" >"$log" 2>&1; then
    rm -f "$partial"
    sign_fail "$(basename "$out"): $(grep -v '^Failed$' "$log" | head -n 3 | sed 's/^ *//' | paste -sd ' ')"
    rm -f "$log"
    return 1
  fi
  local verify=(verify)
  [ -z "$sign_cafile" ] || verify+=(-CAfile "$sign_cafile")
  [ -z "$sign_tsa_cafile" ] || verify+=(-TSA-CAfile "$sign_tsa_cafile")
  if ! osslsigncode "${verify[@]}" -in "$partial" >"$log" 2>&1 ||
     ! grep -q '^Signature verification: ok' "$log"; then
    rm -f "$partial"
    sign_fail "$(basename "$out") does not verify: $(grep -iE 'verif|error|fail' "$log" | head -n 3 | tr '\n' ' ')"
    rm -f "$log"
    return 1
  fi
  # The signature is all that signing added: removed, it gives back the
  # bytes that were signed (what anyone checks the file against).
  if ! osslsigncode remove-signature -in "$partial" -out "$partial.stripped" >"$log" 2>&1 ||
     ! cmp -s "$in" "$partial.stripped"; then
    rm -f "$partial" "$partial.stripped"
    sign_fail "$(basename "$out") with its signature removed is not the file that was signed"
    rm -f "$log"
    return 1
  fi
  rm -f "$log" "$partial.stripped"
  mv -f "$partial" "$out"
  echo "release: signed and verified $(basename "$out"); without the signature it is the unsigned file" >&2
}

# Lays out an MSI as osslsigncode writes one. Signing rewrites the whole
# compound file (its sectors in osslsigncode's order, not wixl's), and
# removing the signature keeps that order: so that a signed MSI with its
# signature removed gives back the released unsigned bytes, every MSI is put
# into that form, signed or not. The form is made by signing with a key made
# for this alone and removing the signature again; it depends on the
# package's streams only, not on the key or the time (signing it again and
# removing the signature gives the same bytes). The key is thrown away with
# the staging folder.
msi_layout() {  # IN OUT KEY-DIR
  local in="$1" out="$2" keys="$3" log
  log="$(mktemp)"
  if [ ! -f "$keys/cert.pem" ]; then
    mkdir -p "$keys"
    openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Tamberlo MSI layout" \
      -keyout "$keys/key.pem" -out "$keys/cert.pem" >"$log" 2>&1 ||
      { cat "$log" >&2; rm -f "$log"; echo "release: cannot make the MSI layout key" >&2; return 1; }
  fi
  rm -f "$out" "$keys/signed.msi"
  if ! osslsigncode sign -certs "$keys/cert.pem" -key "$keys/key.pem" -h sha256 \
         -in "$in" -out "$keys/signed.msi" >"$log" 2>&1 ||
     ! osslsigncode remove-signature -in "$keys/signed.msi" -out "$out" >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log" "$out" "$keys/signed.msi"
    echo "release: osslsigncode could not lay out $(basename "$in")" >&2
    return 1
  fi
  rm -f "$log" "$keys/signed.msi"
}
