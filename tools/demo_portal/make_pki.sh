#!/bin/sh
# Makes the demo portal's private certificate authority and its server certificate in OUTDIR:
# root.pem / root.key (the authority the demo and test builds trust) and portal.pem / portal.key
# (the leaf every demo host name is served with). Runs once per build tree: an existing
# OUTDIR/root.pem means the work is done. Needs only openssl; no network.
set -eu

if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
out=$1
if [ -f "$out/root.pem" ]; then
  exit 0
fi
mkdir -p "$out"
work=$(mktemp -d "$out/.pki.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Ten years: a build tree outlives any test run, and nothing outside the demo trusts this root.
days=3650

cat >"$work/root.cnf" <<CNF
[req]
distinguished_name = dn
prompt = no
x509_extensions = ext
[dn]
CN = Tamvero Demo Root CA
O = Tamvero demo
[ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
CNF

cat >"$work/leaf.cnf" <<CNF
[req]
distinguished_name = dn
prompt = no
[dn]
CN = portal.tamvero.test
O = Tamvero demo
[ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = @san
[san]
DNS.1 = portal.tamvero.test
DNS.2 = tamvero.test
DNS.3 = *.tamvero.test
DNS.4 = lunabri.test
DNS.5 = *.lunabri.test
DNS.6 = challenges.cloudflare.com
DNS.7 = www.paytr.com
DNS.8 = evil.test
DNS.9 = *.evil.test
DNS.10 = localhost
DNS.11 = *.app.tamvero.test
DNS.12 = *.app.lunabri.test
IP.1 = 127.0.0.1
IP.2 = ::1
CNF

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days "$days" \
  -config "$work/root.cnf" -keyout "$work/root.key" -out "$work/root.pem" 2>/dev/null
openssl req -new -newkey rsa:2048 -nodes -sha256 \
  -config "$work/leaf.cnf" -keyout "$work/portal.key" -out "$work/portal.csr" 2>/dev/null
openssl x509 -req -sha256 -days "$days" -in "$work/portal.csr" \
  -CA "$work/root.pem" -CAkey "$work/root.key" -CAcreateserial \
  -extfile "$work/leaf.cnf" -extensions ext -out "$work/portal.pem" 2>/dev/null

chmod 600 "$work/root.key" "$work/portal.key"
# root.pem last: its presence is what marks the directory complete.
for f in root.key portal.key portal.pem root.pem; do
  mv "$work/$f" "$out/$f"
done
