#!/usr/bin/env bash
# What a 64-bit machine shows the 32-bit launcher under WOW64, and what it
# hides from it; in a 64-bit prefix only:
# - the registry's 32-bit view (HKLM\SOFTWARE\Wow6432Node): a client protected
#   there asks for its password, and its own; a protected client that is only
#   in the 64-bit view is not this launcher's client and asks nothing;
# - its Common Files folder, C:\Program Files (x86)\Common Files: a verified
#   QorexCustom.ini in the store there decides, one only under
#   C:\Program Files\Common Files does not; on a clean machine the store folder
#   is made there and nothing under C:\Program Files\Common Files;
# - its system folder: C:\windows\system32 is syswow64 on disk, where the
#   backup copies that repair the store are found; copies only in the 64-bit
#   system32 on disk are not.
# Each case starts on a clean 64-bit machine with the launcher file and
# checks what a user sees (a prompt or none, the password taken, an install)
# and which files were used or made.
source "$(dirname "$0")/lib.sh"
need_wow64
need_setup
kit make-vrf --help >/dev/null 2>&1 || skip "this qorexkit has no make-vrf"

CAP=$PWD_CAP_EN
# The same store under the 64-bit programs' Common Files folder.
STORE64_DIR="Program Files/Common Files/Qorex/Velmarsh/reginfo"

# reg_add64 KEY VALUE TYPE DATA: one value in the 64-bit registry view.
reg_add64() {
    wine reg add "$1" /v "$2" /t "$3" /d "$4" /f /reg:64 >/dev/null
}
# in_view 32|64 KEY VALUE: the value exists in that registry view.
in_view() {
    wine reg query "$2" /v "$3" "/reg:$1" >/dev/null 2>&1
}

# custom_ini DIR FLAG PASSWORD: a QorexCustom.ini in DIR with its digest file.
custom_ini() {
    mkdir -p "$1"
    printf '[Functions]\r\nUninstall=%s\r\nInstall=%s\r\n' "$2" "$(kit encrypt-password "$3")" >"$1/QorexCustom.ini"
    kit make-vrf custom "$1" >/dev/null
}

# fresh WHAT: a clean 64-bit machine with the launcher file.
fresh() {
    CASE=$1
    echo "--- $CASE"
    new_prefix en
    need "$CASE: launcher file built" install_launcher
}

# asks PASSWORD [WRONG]: one run; the password dialog comes, WRONG (when
# given) is refused, PASSWORD is taken and the launcher installs.
asks() {
    spawn setup "$QX_SETUP"
    if ! wait_window "$PID_setup" "$CAP" 60; then
        bad "$CASE: no password dialog"
        wait_exit "$PID_setup" 60 || true
        return 0
    fi
    ok "$CASE: password dialog appears"
    [[ -z ${2:-} ]] || wrong_password "$CAP" "$2" "Wrong password. Please try again:"
    check "$CASE: '$1' typed" drv type "$CAP" 1001 "$1"
    check "$CASE: OK pressed" drv press "$CAP" 1
    accepted_run "$CASE"
}

# installs: one run; no password dialog, the launcher installs.
installs() {
    local rc=0
    spawn setup "$QX_SETUP"
    if wait_window "$PID_setup" "$CAP" 60 2>/dev/null; then
        bad "$CASE: a password dialog appeared"
        drv press "$CAP" 2 || true
    else
        ok "$CASE: no password dialog"
    fi
    wait_exit "$PID_setup" 60 || rc=$?
    check_eq "$CASE: exit code 0" 0 "$rc"
    check "$CASE: no password taken" log_lacks "g_bExit = TRUE;"
    check "$CASE: installed" ran_children
}

# no_store64: nothing was made under the 64-bit programs' Common Files folder.
no_store64() {
    check "$CASE: nothing made under C:\\Program Files\\Common Files\\Qorex" test ! -e "$C/Program Files/Common Files/Qorex"
}

# --- a clean machine: the store folder is made under Program Files (x86)
fresh "clean 64-bit machine"
installs
check "$CASE: the store folder made under C:\\Program Files (x86)\\Common Files" test -d "$C/$QX_STORE_DIR"
no_store64

# --- the registry: the 32-bit view is the client's
fresh "protected in the 32-bit view"
protect 'View#32'
reg_add64 "$QX_KEY_PRODUCT" DisplayVersion REG_SZ 5.01.0123
reg_add64 "$QX_KEY_QOREX" Uninstall REG_DWORD 1
reg_add64 "$QX_KEY_QOREX" UninstallPwd REG_SZ "$(kit encrypt-password 'View#64')"
need "$CASE: the 64-bit view holds another protected client" in_view 64 "$QX_KEY_QOREX" UninstallPwd
asks 'View#32' 'View#64'
no_store64

fresh "protected only in the 64-bit view"
reg_add "$QX_KEY_PRODUCT" DisplayVersion REG_SZ 5.01.0123
reg_add64 "$QX_KEY_PRODUCT" DisplayVersion REG_SZ 5.01.0123
reg_add64 "$QX_KEY_QOREX" Uninstall REG_DWORD 1
reg_add64 "$QX_KEY_QOREX" UninstallPwd REG_SZ "$(kit encrypt-password 'View#64')"
need "$CASE: the flag is in the 64-bit view" in_view 64 "$QX_KEY_QOREX" Uninstall
need "$CASE: and not in the 32-bit view" eval '! in_view 32 "$QX_KEY_QOREX" Uninstall'
installs
check "$CASE: the flag was not found" \
    grep -qF 'IsUninstallPrompt:Get Uninstall from reg failed' <<<"$(module_log setup)"

# --- the customization store: under Program Files (x86), not under Program Files
fresh "unprotected QorexCustom.ini under Program Files (x86)"
protect 'Reg#1'
custom_ini "$C/$QX_STORE_DIR" 0 'Store#1'
installs
check "$CASE: the file decided" grep -qF 'IsUninstallPrompt:!dwResult, return false.' <<<"$(module_log setup)"
no_store64

fresh "unprotected QorexCustom.ini only under Program Files"
protect 'Reg#1'
custom_ini "$C/$STORE64_DIR" 0 'Store#1'
asks 'Reg#1'
check "$CASE: the password came from the registry" \
    grep -qF 'IsUninstallPrompt:Get UninstallPwd from reg Succ.' <<<"$(module_log setup)"
check "$CASE: the store folder made under Program Files (x86)" test -d "$C/$QX_STORE_DIR"
check "$CASE: no file taken from the other store" test ! -e "$C/$QX_STORE_DIR/QorexCustom.ini"

# --- the backup copies: in the folder the launcher reaches as C:\windows\system32
custom_ini "$QX_WORK/backup" 0 'Backup#1'

fresh "backup copies in the 32-bit system folder (syswow64 on disk)"
protect 'Reg#1'
cp "$QX_WORK/backup/QorexCustom.ini" "$QX_WORK/backup/QorexCustom.vrf" "$C/$QX_SYS_DIR/"
need "$CASE: a 32-bit program sees them in C:\\windows\\system32" \
    eval 'wine cmd /c "if exist C:\\windows\\system32\\QorexCustom.vrf echo found" | grep -q found'
installs
for f in QorexCustom.ini QorexCustom.vrf; do
    check "$CASE: $f restored into the store" cmp -s "$QX_WORK/backup/$f" "$C/$QX_STORE_DIR/$f"
done
no_store64

fresh "backup copies only in the 64-bit system folder (system32 on disk)"
protect 'Reg#1'
cp "$QX_WORK/backup/QorexCustom.ini" "$QX_WORK/backup/QorexCustom.vrf" "$C/windows/system32/"
need "$CASE: a 32-bit program does not see them in C:\\windows\\system32" \
    eval '! wine cmd /c "if exist C:\\windows\\system32\\QorexCustom.vrf echo found" | grep -q found'
asks 'Reg#1'
check "$CASE: nothing restored" test ! -e "$C/$QX_STORE_DIR/QorexCustom.ini"
check "$CASE: the failed copy logged" \
    grep -qF 'CopyFile QorexCustom.ini return false!' <<<"$(module_log setup)"
no_store64

finish
