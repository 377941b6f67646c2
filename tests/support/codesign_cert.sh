#!/usr/bin/env bash
# codesign_cert.sh DIR: a throwaway self-signed code-signing certificate for
# the signing tests, DIR/cert.pem and its key DIR/key.pem (RSA 2048, one day).
set -euo pipefail
dir=$1
mkdir -p "$dir"
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 1 \
    -subj "/CN=Qorex test signer" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null
