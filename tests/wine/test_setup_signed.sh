#!/usr/bin/env bash
# A signed launcher file installs: the launcher file built by qorexkit, signed
# afterwards with osslsigncode (-h sha256, a throwaway self-signed code-signing
# certificate) and verified, runs on a clean machine as an unsigned one does:
# both children run in order from C:\tmp\QorexSetup0, unpacked intact, exit
# code 0. qorexkit.exe checks the signed file under Wine too. Skipped (77)
# when openssl or osslsigncode is missing.
source "$(dirname "$0")/lib.sh"
need_setup
for tool in openssl osslsigncode; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (scripts/setup.sh installs it)"
done

new_prefix en
need "launcher file built" install_launcher
need "throwaway code-signing certificate" bash "$(dirname "$0")/../support/codesign_cert.sh" "$QX_WORK/cert"
unsigned=$QX_WORK/unsigned.exe
mv "$C/dist/Setup.exe" "$unsigned"
need "launcher file signed" eval 'osslsigncode sign -certs "$QX_WORK/cert/cert.pem" -key "$QX_WORK/cert/key.pem" \
    -h sha256 -n "Qorex Setup" -in "$unsigned" -out "$C/dist/Setup.exe" >"$QX_WORK/sign.out" 2>&1'
check "osslsigncode verify passes" eval 'osslsigncode verify -CAfile "$QX_WORK/cert/cert.pem" "$C/dist/Setup.exe" >"$QX_WORK/verify.out" 2>&1'
check "the file has grown by the signature" test "$(stat -c %s "$C/dist/Setup.exe")" -gt "$(stat -c %s "$unsigned")"

# qorexkit.exe reads the signed file under Wine.
if [[ -f $QX_MINGW/qorexkit.exe ]]; then
    report=$(wine "$QX_MINGW/qorexkit.exe" check 'C:\dist\Setup.exe' 2>&1 | tr -d '\r') && rc=0 || rc=$?
    check_eq "qorexkit.exe check passes" 0 "$rc"
    check "it reports a SHA-256 signature" grep -qE '^signature: +Authenticode, .* digest sha256 ' <<<"$report"
fi

spawn setup "$QX_SETUP"
rc=0
wait_exit "$PID_setup" 90 || rc=$?
check_eq "exit code 0" 0 "$rc"
check "log ends with Exit main" test "$(setup_log | tail -n1 | sed 's/^\[[^]]*\] \[[0-9a-f]*\] //')" = "Exit main"
check "no failure logged" log_lacks "install failed with Err"
check_eq "children ran one after the other" "start Ostrevan.exe -setUpdInfo
end Ostrevan.exe
start QorexSetup.exe
end QorexSetup.exe" "$(children)"
for f in Ostrevan.exe QorexSetup.exe; do
    check "$f unpacked intact" cmp -s "$QX_WINE_BIN/$f" "$C/tmp/QorexSetup0/$f"
done
# (Temp is the children's temporary folder.)
check_eq "nothing but the payload unpacked" "Ostrevan.exe QorexSetup.exe" \
    "$(cd "$C/tmp/QorexSetup0" && ls | grep -v '^\(ZRP\|Temp\)$' | tr '\n' ' ' | sed 's/ $//')"

finish
