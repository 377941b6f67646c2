#!/usr/bin/env bash
# The ways out of the uninstall password dialog without the password, in
# English: three wrong passwords (the third brings the "Wrong Password"
# warning), Cancel, Escape and closing the window. Each time the launcher
# ends with exit code 0 and installs nothing.
source "$(dirname "$0")/lib.sh"
need_setup

new_prefix en
need "launcher file built" install_launcher
protect 'Right#3'
CAP=$PWD_CAP_EN

# --- three wrong passwords
spawn setup "$QX_SETUP"
need "password dialog appears" wait_window "$PID_setup" "$CAP"
wrong_password "$CAP" 'right#3' "Wrong password. Please try again:"
wrong_password "$CAP" 'Right#' "Wrong password. Please try again:"
check "third wrong one typed" drv type "$CAP" 1001 'Right#33'
check "OK pressed" drv press "$CAP" 1
need "final warning appears" drv wait-window "Wrong Password" 10000
check_eq "final warning text" \
    "You have input wrong passwords for the maximum number of times. The installation wizard is about to abort..." \
    "$(drv msgbox-text "Wrong Password")"
shot password-en-final-warning
check "warning dismissed" drv press "Wrong Password" 1
check "dialog gone" drv wait-gone "$CAP" 10000
refused_run "three wrong passwords"

# way_out WHAT DRIVER_ARGS...: a fresh run, one action on the dialog.
way_out() {
    local what=$1
    shift
    reset_run
    spawn setup "$QX_SETUP"
    need "$what: password dialog appears" wait_window "$PID_setup" "$CAP"
    check "$what: focus in the box" drv wait-control "$CAP" 1001 focused 5000
    check "$what: typed the right password first" drv type "$CAP" 1001 'Right#3'
    check "$what" drv "$@"
    check "$what: dialog gone" drv wait-gone "$CAP" 10000
    check "$what: no message box" eval '! drv exists "Qorex Setup" && ! drv exists "Wrong Password"'
    refused_run "$what"
}
way_out "Cancel" press "$CAP" 2
way_out "Escape" key "$CAP" ESCAPE
way_out "WM_CLOSE" close "$CAP"

finish
