#!/usr/bin/env bash
# A launcher file signed the supported way: qorexkit build, then osslsigncode
# sign -h sha256 with a (here throwaway, self-signed) code-signing certificate.
# osslsigncode verify passes; qorexkit check reports the signature after the
# payload and passes; the payload unpacks byte for byte; one payload byte
# changed makes verify fail. A stub signed before qorexkit build gives a
# launcher file whose signature leaves the payload out: verify and check both
# fail it. Exits 77 (skipped) when openssl, osslsigncode or the Windows build
# is missing.
source "$(dirname "$0")/lib.sh"
: "${QX_SRC:?QX_SRC must name the source folder}"
SETUP=${QX_MINGW:-$QX_SRC/build/mingw}/Setup.exe
for tool in openssl osslsigncode; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed (scripts/setup.sh installs it)"; exit 77; }
done
[[ -f $SETUP ]] || { echo "SKIP: $SETUP is not built (cmake --preset mingw && cmake --build --preset mingw)"; exit 77; }

bash "$QX_SRC/tests/support/codesign_cert.sh" cert
sign() {  # sign IN OUT [DIGEST]
    osslsigncode sign -certs cert/cert.pem -key cert/key.pem -h "${3:-sha256}" -n "Qorex Setup" \
        -in "$1" -out "$2" > "$WORK/sign.out" 2>&1 || fail "osslsigncode sign $1: $(cat "$WORK/sign.out")"
}
verify() { osslsigncode verify -CAfile cert/cert.pem "$1" > "$WORK/verify.out" 2>&1; }

mkdir src
head -c 150000 /dev/urandom > src/Ostrevan.exe
head -c 250000 /dev/urandom > src/QorexSetup.exe
printf 'readme\r\n' > src/readme.txt
"$KIT" build --stub "$SETUP" --out unsigned.exe src/Ostrevan.exe src/QorexSetup.exe src/readme.txt
unsigned_size=$(stat -c %s unsigned.exe)

# Signed after the build.
sign unsigned.exe Setup.exe
verify Setup.exe || fail "osslsigncode verify fails the signed launcher: $(cat "$WORK/verify.out")"
grep -q '^Message digest algorithm *: SHA256' "$WORK/verify.out" || fail "not signed with SHA256: $(cat "$WORK/verify.out")"
echo "ok: osslsigncode verify passes"
report=$("$KIT" check Setup.exe) || fail "qorexkit check fails the signed launcher: $report"
at=$(( (unsigned_size + 7) / 8 * 8 ))  # the table follows the payload, on an 8-byte boundary
grep -qE "^signature: +Authenticode, certificate table at $at, [0-9]+ bytes, digest sha256 \(2\.16\.840\.1\.101\.3\.4\.2\.1\)$" <<<"$report" ||
    fail "check's signature line (table expected at $at): $report"
grep -q "^end entry: .*the payload ends at $unsigned_size; " <<<"$report" || fail "check's end entry line: $report"
grep -q '^result: *ok' <<<"$report" || fail "check's result: $report"
echo "ok: qorexkit check reports the signature after the payload and passes"
cmp -n $((unsigned_size - 307200)) -i 307200 unsigned.exe Setup.exe || fail "signing changed the payload"
"$KIT" unpack Setup.exe out
for f in Ostrevan.exe QorexSetup.exe readme.txt; do cmp src/$f out/$f || fail "$f unpacks differently"; done
[[ $(ls out | wc -l) -eq 3 ]] || fail "unpacked more than the payload: $(ls out)"
echo "ok: the payload unpacks byte for byte"

# One payload byte changed (inside QorexSetup.exe's data): the signature no longer matches.
cp Setup.exe changed.exe
printf '\x5a' | dd of=changed.exe bs=1 seek=$((307200 + 17 + 8 + 12 + 150000 + 8 + 14 + 1000)) conv=notrunc status=none
cmp -s Setup.exe changed.exe && fail "the byte was not changed"
verify changed.exe && fail "osslsigncode verify passes a changed payload"
grep -q 'MISMATCH' "$WORK/verify.out" || fail "verify failed for another reason: $(cat "$WORK/verify.out")"
echo "ok: one payload byte changed: osslsigncode verify fails"

# SHA-1, which check names too.
sign unsigned.exe sha1.exe sha1
"$KIT" check sha1.exe | grep -qE '^signature: .* digest sha1 \(1\.3\.14\.3\.2\.26\)$' || fail "sha1 not reported"
echo "ok: a SHA-1 signature is reported as such"

# The stub signed before qorexkit build: the signature lies inside the stub
# and covers no payload.
sign "$SETUP" signed-stub.exe
"$KIT" build --stub signed-stub.exe --out early.exe src/Ostrevan.exe src/QorexSetup.exe src/readme.txt
verify early.exe && fail "osslsigncode verify passes a launcher whose stub was signed before the build"
expect_fail "the signature lies inside the stub, so it was made before the payload was added" "$KIT" check early.exe
echo "ok: a stub signed before the build: verify and check fail the launcher file"

# A signature cut off the end of the file.
head -c $(( $(stat -c %s Setup.exe) - 100 )) Setup.exe > cut-signature.exe
expect_fail "the certificate table runs past the end of the file" "$KIT" check cut-signature.exe
echo "signed launcher: ok"
