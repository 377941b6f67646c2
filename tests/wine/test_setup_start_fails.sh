#!/usr/bin/env bash
# A start that fails is a failure: a payload program that is not a program
# (a damaged file, as a policy or an antivirus leaves the launcher with one
# it cannot start) is logged with the system's error and ends the run with a
# code of its own. After a helper that cannot be started the inner setup is
# not started either (358); an inner setup that cannot be started ends the
# run with 357, after the helper ran.
source "$(dirname "$0")/lib.sh"
need_setup

new_prefix en
mkdir -p "$QX_WORK/broken"
printf 'MZ, but damaged: not a program\r\n' >"$QX_WORK/broken/Ostrevan.exe"
printf 'MZ, but damaged: not a program\r\n' >"$QX_WORK/broken/QorexSetup.exe"

# failed_start WHAT PROGRAM CODE: the last run logged PROGRAM's failed start
# and the failure CODE, then Exit main, and exited with 0.
failed_start() {
    local what=$1 prog=$2 code=$3 rc=0
    spawn setup "$QX_SETUP"
    wait_exit "$PID_setup" 90 || rc=$?
    check_eq "$what: exit code 0" 0 "$rc"
    local lines
    lines=$(setup_log | sed 's/^\[[^]]*\] \[[0-9a-f]*\] //' | grep -v '^The C free space is')
    check_eq "$what: the log" "C:\\tmp\\QorexSetup0\\$prog cannot be started, Err 193.
install failed with Err $code.
Exit main" "$lines"
}

need "launcher file with a damaged helper built" \
    install_launcher "$QX_WORK/broken/Ostrevan.exe" "$QX_WINE_BIN/QorexSetup.exe"
failed_start "damaged helper" Ostrevan.exe 358
check_eq "damaged helper: nothing ran" "" "$(children)"

reset_run
need "launcher file with a damaged inner setup built" \
    install_launcher "$QX_WINE_BIN/Ostrevan.exe" "$QX_WORK/broken/QorexSetup.exe"
failed_start "damaged inner setup" QorexSetup.exe 357
check_eq "damaged inner setup: only the helper ran" "start Ostrevan.exe -setUpdInfo
end Ostrevan.exe" "$(children)"
check "no is-stp line: nothing was waited for" log_lacks "is-stp"

finish
