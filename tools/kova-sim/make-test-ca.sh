#!/bin/sh
# Makes a throw-away CA and a server certificate for 127.0.0.1 and localhost,
# for kova-sim in tests and the demo:
#   <dir>/ca.pem, <dir>/server.pem, <dir>/server.key
# With --with-unrelated it also makes a second CA, unrelated to the first,
# and a server certificate signed by it, in <dir>/unrelated/ (same names),
# so tests can check that a certificate from an unknown CA is refused.
# With --with-other-name it also makes, in <dir>/other-name/, a server
# certificate signed by the main CA that names only "other.example", so
# tests can check that a trusted certificate for another host is refused.
#
# usage: make-test-ca.sh <dir> [--with-unrelated | --with-other-name]
set -eu

usage() {
  echo "usage: $0 <dir> [--with-unrelated | --with-other-name]" >&2
  exit 2
}

[ $# -ge 1 ] || usage
dir=$1
extra=none
if [ $# -ge 2 ]; then
  case "$2" in
    --with-unrelated) extra=unrelated ;;
    --with-other-name) extra=other-name ;;
    *) usage ;;
  esac
fi

# make_ca <dir> <label>: a CA in <dir>/ca.pem and <dir>/ca.key.
make_ca() {
  mkdir -p "$1"
  umask 077
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 \
    -keyout "$1/ca.key" -out "$1/ca.pem" \
    -subj "/O=kova-sim/CN=kova-sim $2 test CA $(openssl rand -hex 4)" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  chmod 644 "$1/ca.pem"
}

# make_server <dir> <ca dir> <common name> <subject alt names>: a server
# certificate in <dir>/server.pem and <dir>/server.key signed by that CA.
make_server() {
  out=$1
  ca=$2
  mkdir -p "$out"
  umask 077
  ext="$out/server.ext"
  cat >"$ext" <<EXT
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=$4
EXT
  openssl req -newkey rsa:2048 -nodes -sha256 \
    -keyout "$out/server.key" -out "$out/server.csr" \
    -subj "/O=kova-sim/CN=$3" 2>/dev/null
  openssl x509 -req -sha256 -days 30 -in "$out/server.csr" \
    -CA "$ca/ca.pem" -CAkey "$ca/ca.key" -set_serial "0x$(openssl rand -hex 8)" \
    -extfile "$ext" -out "$out/server.pem" 2>/dev/null
  rm -f "$out/server.csr" "$ext"
  chmod 644 "$out/server.pem"
  openssl verify -CAfile "$ca/ca.pem" "$out/server.pem" >/dev/null
}

make_ca "$dir" main
make_server "$dir" "$dir" 127.0.0.1 "IP:127.0.0.1,DNS:localhost"
case "$extra" in
  unrelated)
    make_ca "$dir/unrelated" unrelated
    make_server "$dir/unrelated" "$dir/unrelated" 127.0.0.1 "IP:127.0.0.1,DNS:localhost"
    ;;
  other-name)
    make_server "$dir/other-name" "$dir" other.example "DNS:other.example"
    ;;
esac
echo "$dir/ca.pem $dir/server.pem $dir/server.key"
