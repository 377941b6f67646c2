#!/usr/bin/env bash
# The uninstall password dialog in English, when an installed client is
# protected (registry values, 32-bit view) and older than the launcher: its
# texts, placement and focus; the box takes 32 characters; wrong passwords
# (one differing only in letter case) bring the notice; the right one, through
# OK or Enter, lets the launcher install.
source "$(dirname "$0")/lib.sh"
need_setup

new_prefix en
need "launcher file built" install_launcher
protect 'Qorex@2026'
CAP=$PWD_CAP_EN

spawn setup "$QX_SETUP"
need "password dialog appears" wait_window "$PID_setup" "$CAP"
check_eq "prompt line" "The client is protected by a password. Please input the password to proceed with the client upgrade." \
    "$(drv control-text "$CAP" -1)"
check_eq "OK button" "OK" "$(drv control-text "$CAP" 1)"
check_eq "Cancel button" "Cancel" "$(drv control-text "$CAP" 2)"
check_eq "notice hidden" hidden "$(drv control-visible "$CAP" 1002 || true)"
check "focus in the password box" drv wait-control "$CAP" 1001 focused 5000
check_centred_topmost "$CAP"
shot password-en

check "typing 40 characters" drv type "$CAP" 1001 "$(printf 'q%.0s' {1..40})"
check_eq "the box takes 32" 32 "$(drv text-length "$CAP" 1001)"
check "box cleared" drv settext "$CAP" 1001 ""

wrong_password "$CAP" 'qorex@2026' "Wrong password. Please try again:"
shot password-en-wrong
check "second wrong one by Enter" drv type "$CAP" 1001 'nope'
check "Enter pressed" drv key "$CAP" RETURN
check "box emptied again" drv wait-control "$CAP" 1001 text= 10000
check "dialog still there after two wrong ones" drv exists "$CAP"
check "right password typed" drv type "$CAP" 1001 'Qorex@2026'
check "OK pressed" drv press "$CAP" 1
check "dialog gone" drv wait-gone "$CAP" 10000
accepted_run "after two wrong ones"

# The right password at once, with Enter.
reset_run
spawn setup "$QX_SETUP"
need "password dialog appears again" wait_window "$PID_setup" "$CAP"
check "focus in the box" drv wait-control "$CAP" 1001 focused 5000
check "right password typed" drv type "$CAP" 1001 'Qorex@2026'
check "Enter pressed" drv key "$CAP" RETURN
accepted_run "with Enter"

finish
