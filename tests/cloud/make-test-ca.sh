#!/bin/sh
# Makes a throw-away certificate authority and a server certificate signed by it, for the loopback stand-ins
# of servers: ca.pem, server.pem and server.key in the folder given. The certificate names the names and
# addresses given after the folder (by default those of the cloud service's stand-in). Valid two days;
# never kept.
set -eu
cd "$1"
shift
[ $# -gt 0 ] || set -- api.plenora.test other.plenora.test
san=""
for name in "$@"; do
  case $name in
    *[!0-9.]*) san="${san:+$san,}DNS:$name" ;;
    *) san="${san:+$san,}IP:$name" ;;
  esac
done
openssl ecparam -name prime256v1 -genkey -noout -out ca.key 2>/dev/null
openssl req -x509 -new -key ca.key -sha256 -days 2 -subj "/CN=Plenora test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" -out ca.pem
openssl ecparam -name prime256v1 -genkey -noout -out server.key 2>/dev/null
openssl req -new -key server.key -subj "/CN=$1" -out server.csr
cat >server.ext <<EXT
subjectAltName=$san
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
EXT
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -sha256 \
  -extfile server.ext -out server.pem 2>/dev/null
