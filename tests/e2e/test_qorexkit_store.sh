#!/usr/bin/env bash
# qorexkit make-vrf / verify on real files, and what the launcher's check makes of them.
source "$(dirname "$0")/lib.sh"

mkdir store
printf '[Functions]\r\nUninstall=1\r\nInstall=%s\r\n' "$("$KIT" encrypt-password secret)" > store/QorexCustom.ini
"$KIT" make-vrf custom store | grep -q "QorexCustom.vrf" || fail "make-vrf said nothing"
[[ $(stat -c %s store/QorexCustom.vrf) -eq 256 ]] || fail "digest file is not 256 bytes"
"$KIT" verify custom store >/dev/null || fail "fresh digest does not verify"

printf 'edited' >> store/QorexCustom.ini
expect_fail "does not match" "$KIT" verify custom store
expect_fail "QorexUninstallInfo.ini is missing" "$KIT" verify uninstall store
head -c 3725 /dev/zero > store/QorexUninstallInfo.ini
expect_fail "error 302" "$KIT" make-vrf uninstall store
head -c 3724 /dev/zero > store/QorexUninstallInfo.ini
"$KIT" make-vrf uninstall store >/dev/null
"$KIT" verify uninstall store >/dev/null || fail "3724-byte ini does not verify"
head -c 255 store/QorexUninstallInfo.vrf > cut.vrf && mv cut.vrf store/QorexUninstallInfo.vrf
expect_fail "not 256 bytes" "$KIT" verify uninstall store
expect_fail "error 301" "$KIT" make-vrf custom nosuch
expect_fail "expects custom|uninstall" "$KIT" verify other store
# Without FOLDER: the folder "custom" beside qorexkit, named by its path.
mkdir kitdir && cp "$KIT" kitdir/qorexkit
expect_fail "error 301: the ini file's size cannot be read (missing file) ($PWD/kitdir/custom/QorexCustom.ini)" \
  kitdir/qorexkit make-vrf custom
mkdir kitdir/custom && cp store/QorexCustom.ini kitdir/custom/
[[ $(kitdir/qorexkit make-vrf custom) == "wrote $PWD/kitdir/custom/QorexCustom.vrf" ]] || fail "make-vrf default folder"
"$KIT" verify custom kitdir/custom >/dev/null || fail "the default folder's digest does not verify"
echo "qorexkit make-vrf/verify: ok"
