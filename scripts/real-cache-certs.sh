#!/usr/bin/env bash
# Makes, with openssl alone, a private test certificate authority and three
# server certificates signed by it, for the real origin's TLS ports:
#
#   real-cache-certs.sh OUT_DIR
#
#   OUT_DIR/ca.pem                      the authority (the file for --cacert)
#   OUT_DIR/right.pem, right.key        names localhost, 127.0.0.1 and ::1
#   OUT_DIR/wrong-name.pem, .key        names only wrong-name.test
#   OUT_DIR/expired.pem, .key           the right names, but valid only in 2020
#
# The expired certificate is back-dated with "openssl ca -startdate -enddate",
# which takes any instant, where "-days" cannot go below zero. Keys are
# P-256, quick to make at every start.
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 OUT_DIR" >&2; exit 2; }
out=$1
mkdir -p "$out/issued"
out=$(cd "$out" && pwd)
: > "$out/index.txt"
echo 1000 > "$out/serial"

cat > "$out/openssl.cnf" <<CONF
[ req ]
distinguished_name = subject
prompt = no
[ subject ]
CN = client test authority

[ ca ]
default_ca = test_authority
[ test_authority ]
database = $out/index.txt
new_certs_dir = $out/issued
serial = $out/serial
certificate = $out/ca.pem
private_key = $out/ca.key
default_md = sha256
policy = any_name
unique_subject = no
email_in_dn = no
copy_extensions = none
[ any_name ]
commonName = supplied

[ authority ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
CONF

# server_extensions SECTION NAMES: the config's section for a server
# certificate with the subject alternative NAMES, signed by the authority.
server_extensions() {
  cat <<CONF
[ $1 ]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = $2
CONF
}
{
  server_extensions right_name "DNS:localhost, IP:127.0.0.1, IP:::1"
  server_extensions wrong_name "DNS:wrong-name.test"
} >> "$out/openssl.cnf"

new_key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

new_key "$out/ca.key"
openssl req -new -x509 -config "$out/openssl.cnf" -extensions authority \
  -key "$out/ca.key" -days 3650 -out "$out/ca.pem"

# issue NAME COMMON_NAME EXTENSIONS DATES...
issue() {
  local name=$1 common_name=$2 extensions=$3
  shift 3
  new_key "$out/$name.key"
  openssl req -new -config "$out/openssl.cnf" -key "$out/$name.key" \
    -subj "/CN=$common_name" -out "$out/$name.csr"
  openssl ca -batch -notext -config "$out/openssl.cnf" -extensions "$extensions" \
    -in "$out/$name.csr" -out "$out/$name.pem" "$@" 2>/dev/null
}

# From an hour ago, so that a clock read a moment apart finds them valid.
valid=(-startdate "$(date -u -d '1 hour ago' +%Y%m%d%H%M%SZ)" -enddate "$(date -u -d '10 years' +%Y%m%d%H%M%SZ)")
issue right localhost right_name "${valid[@]}"
issue wrong-name wrong-name.test wrong_name "${valid[@]}"
issue expired localhost right_name -startdate 20200101000000Z -enddate 20201231235959Z
chmod a+r "$out"/*.pem "$out"/*.key
