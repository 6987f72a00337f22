#!/bin/sh
# Makes a throw-away CA and a server certificate for 127.0.0.1 and localhost,
# for kova-sim in tests and the demo:
#   <dir>/ca.pem, <dir>/server.pem, <dir>/server.key
# With --with-unrelated it also makes a second CA, unrelated to the first,
# and a server certificate signed by it, in <dir>/unrelated/ (same names),
# so tests can check that a certificate from an unknown CA is refused.
#
# usage: make-test-ca.sh <dir> [--with-unrelated]
set -eu

usage() {
  echo "usage: $0 <dir> [--with-unrelated]" >&2
  exit 2
}

[ $# -ge 1 ] || usage
dir=$1
unrelated=no
if [ $# -ge 2 ]; then
  [ "$2" = "--with-unrelated" ] || usage
  unrelated=yes
fi

# make_set <dir> <label>: one CA and one server certificate signed by it.
make_set() {
  out=$1
  label=$2
  mkdir -p "$out"
  umask 077
  ext="$out/server.ext"
  cat >"$ext" <<EXT
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1,DNS:localhost
EXT
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 \
    -keyout "$out/ca.key" -out "$out/ca.pem" \
    -subj "/O=kova-sim/CN=kova-sim $label test CA $(openssl rand -hex 4)" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -sha256 \
    -keyout "$out/server.key" -out "$out/server.csr" \
    -subj "/O=kova-sim/CN=127.0.0.1" 2>/dev/null
  openssl x509 -req -sha256 -days 30 -in "$out/server.csr" \
    -CA "$out/ca.pem" -CAkey "$out/ca.key" -set_serial "0x$(openssl rand -hex 8)" \
    -extfile "$ext" -out "$out/server.pem" 2>/dev/null
  rm -f "$out/server.csr" "$ext"
  chmod 644 "$out/ca.pem" "$out/server.pem"
  openssl verify -CAfile "$out/ca.pem" "$out/server.pem" >/dev/null
}

make_set "$dir" main
if [ "$unrelated" = yes ]; then
  make_set "$dir/unrelated" unrelated
fi
echo "$dir/ca.pem $dir/server.pem $dir/server.key"
