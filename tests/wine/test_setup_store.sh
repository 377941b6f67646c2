#!/usr/bin/env bash
# The password gate reading an installed client's customization store, with
# ini files and digest files made by qorexkit (make-vrf) in
# Qorex\Velmarsh\reginfo under a 32-bit program's Common Files folder
# (C:\Program Files (x86)\Common Files in a 64-bit prefix):
# - a verified QorexCustom.ini decides, over the registry, both ways;
# - a QorexCustom.ini edited after its digest is not trusted: the registry
#   decides, and only the registry's password is taken;
# - a verified QorexUninstallInfo.ini decides when there is no customization file.
source "$(dirname "$0")/lib.sh"
need_setup
kit make-vrf --help >/dev/null 2>&1 || skip "this qorexkit has no make-vrf"

CAP=$PWD_CAP_EN

# store_ini NAME FLAG PASSWORD: writes the ini file NAME in the store.
store_ini() {
    mkdir -p "$C/$QX_STORE_DIR"
    printf '[Functions]\r\nUninstall=%s\r\nInstall=%s\r\n' "$2" "$(kit encrypt-password "$3")" \
        >"$C/$QX_STORE_DIR/$1"
}

# fresh WHAT: a new prefix with the launcher and an installed older client.
fresh() {
    new_prefix en
    need "$1: launcher file built" install_launcher
    reg_add "$QX_KEY_PRODUCT" DisplayVersion REG_SZ 5.01.0123
}

# answer WHAT PASSWORD: the dialog comes; PASSWORD typed; OK.
answer() {
    need "$1: password dialog appears" wait_window "$PID_setup" "$CAP"
    check "$1: typed" drv type "$CAP" 1001 "$2"
    check "$1: OK pressed" drv press "$CAP" 1
}

# --- a verified customization file asks, with its own password
fresh "verified QorexCustom.ini"
store_ini QorexCustom.ini 1 'Store#1'
need "digest file made" kit make-vrf custom "$C/$QX_STORE_DIR" >/dev/null
spawn setup "$QX_SETUP"
answer "verified QorexCustom.ini" 'Store#1'
accepted_run "verified QorexCustom.ini"
check "password read from QorexCustom.ini" \
    grep -qF 'IsUninstallPrompt:Get UninstallPwd from QorexCustom.ini succ.' <<<"$(module_log setup)"

# --- a verified customization file says "not protected": the registry's flag is not read
fresh "unprotected QorexCustom.ini"
store_ini QorexCustom.ini 0 'Store#1'
need "digest file made" kit make-vrf custom "$C/$QX_STORE_DIR" >/dev/null
protect 'Reg#2'
spawn setup "$QX_SETUP"
rc=0
wait_exit "$PID_setup" 90 || rc=$?
check_eq "unprotected QorexCustom.ini: exit code 0" 0 "$rc"
check "unprotected QorexCustom.ini: installed without asking" ran_children
check "unprotected QorexCustom.ini: no dialog" log_lacks "Begin UnpackAndSetup"
check "unprotected QorexCustom.ini: logged" \
    grep -qF 'IsUninstallPrompt:!dwResult, return false.' <<<"$(module_log setup)"

# --- a customization file edited after its digest is not trusted
fresh "edited QorexCustom.ini"
store_ini QorexCustom.ini 1 'Store#1'
need "digest file made" kit make-vrf custom "$C/$QX_STORE_DIR" >/dev/null
printf 'Uninstall=0\r\n' >>"$C/$QX_STORE_DIR/QorexCustom.ini"
protect 'Reg#2'
spawn setup "$QX_SETUP"
answer "edited QorexCustom.ini: its password" 'Store#1'
check "edited QorexCustom.ini: its password is wrong" drv wait-control "$CAP" 1002 visible 10000
check "edited QorexCustom.ini: registry password typed" drv type "$CAP" 1001 'Reg#2'
check "edited QorexCustom.ini: OK pressed" drv press "$CAP" 1
accepted_run "edited QorexCustom.ini"
check "edited QorexCustom.ini: the failed check logged" \
    grep -qF 'IsUninstallPrompt:verifying QorexCustom info FAILED with Err' <<<"$(module_log setup)"
check "edited QorexCustom.ini: password from the registry" \
    grep -qF 'IsUninstallPrompt:Get UninstallPwd from reg Succ.' <<<"$(module_log setup)"

# --- the uninstall information file, when there is no customization file
fresh "verified QorexUninstallInfo.ini"
store_ini QorexUninstallInfo.ini 1 'Info#4'
need "digest file made" kit make-vrf uninstall "$C/$QX_STORE_DIR" >/dev/null
spawn setup "$QX_SETUP"
answer "verified QorexUninstallInfo.ini" 'Info#4'
accepted_run "verified QorexUninstallInfo.ini"
check "password read from QorexUninstallInfo.ini" \
    grep -qF 'IsUninstallPrompt:Get UninstallPwd from QorexUninstallInfo.ini succ.' <<<"$(module_log setup)"

finish
