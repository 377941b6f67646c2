#!/usr/bin/env bash
# The launcher refuses, with a warning message box captioned "Qorex Setup":
# - while another launcher runs (the first one waits at its password dialog);
# - while the customization update tool KorvalUpdater.exe runs, whether the
#   system reports its full name or the name cut to 15 characters.
# The refused launcher installs nothing, exits with 0, and the first launcher
# is not affected.
source "$(dirname "$0")/lib.sh"
need_setup

new_prefix en
need "launcher file built" install_launcher
protect 'Second@1'
PWD_CAP="Uninstall Password"
BOX_CAP="Qorex Setup"

# --- a second instance
spawn first "$QX_SETUP"
need "first launcher waits at its password dialog" wait_window "$PID_first" "$PWD_CAP"
spawn second "$QX_SETUP"
need "second launcher shows a message box" wait_window "$PID_second" "$BOX_CAP"
check_eq "second instance text" $'A previous instance is still running. \nPlease try it later.' \
    "$(drv msgbox-text "$BOX_CAP")"
shot refusal-second-instance-en
check "OK pressed" drv press "$BOX_CAP" 1
rc=0
wait_exit "$PID_second" 30 || rc=$?
check_eq "second launcher exits with 0" 0 "$rc"
check "first launcher's dialog still there" drv exists "$PWD_CAP"
check_eq "the second one wrote no log line (one free-space line in all)" 1 "$(log_count "The C free space is")"
check "first launcher cancelled" drv press "$PWD_CAP" 2
rc=0
wait_exit "$PID_first" 30 || rc=$?
check_eq "first launcher exits with 0" 0 "$rc"
check "nothing unpacked" nothing_unpacked

# --- the customization update tool runs, under either name
# updater_refusal EXE_NAME: with a copy of the child running as EXE_NAME.
updater_refusal() {
    local exe=$1 rc=0
    reset_run
    rm -f "$C/stop-updater"
    mkdir -p "$C/updater"
    cp "$QX_WINE_BIN/KorvalUpdater.exe" "$C/updater/$exe"
    spawn updater "C:\\updater\\$exe" --until 'C:\stop-updater'
    need "$exe runs" wait_file_line "$C/children.log" "start $exe"
    spawn setup "$QX_SETUP"
    need "$exe: launcher shows a message box" wait_window "$PID_setup" "$BOX_CAP"
    local text
    text=$(drv msgbox-text "$BOX_CAP") || true
    echo "   text: $text"
    check "$exe: the text speaks of the customization update" grep -qi 'customi[sz]' <<<"$text"
    check "$exe: and asks to try again later" grep -qi 'later' <<<"$text"
    [[ $exe == KorvalUpdater.exe ]] && shot refusal-updater-en
    check "$exe: OK pressed" drv press "$BOX_CAP" 1
    wait_exit "$PID_setup" 30 || rc=$?
    check_eq "$exe: launcher exits with 0" 0 "$rc"
    check "$exe: it logged the free space" log_has "The C free space is"
    check "$exe: and nothing after it" log_lacks "Exit main"
    check "$exe: no password asked" eval '! drv exists "$PWD_CAP"'
    check "$exe: nothing unpacked" nothing_unpacked
    touch "$C/stop-updater"
    check "$exe: the tool ends" wait_exit "$PID_updater" 30
}
updater_refusal KorvalUpdater.exe
updater_refusal KorvalUpdater.e

# Without the tool the same launcher goes on to its password dialog.
reset_run
spawn setup "$QX_SETUP"
check "without the tool: password dialog" wait_window "$PID_setup" "$PWD_CAP"
check "cancelled" drv press "$PWD_CAP" 2
check "launcher ends" wait_exit "$PID_setup" 30

finish
