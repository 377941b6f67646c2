#!/usr/bin/env bash
# The clean path: no client installed, so no password. A launcher built by
# qorexkit with the two children as its payload unpacks them into
# C:\tmp\QorexSetup0, runs Ostrevan.exe -setUpdInfo to its end, then
# QorexSetup.exe, waits for it, logs every step and exits with 0. A second run
# finds the working folder again: Wine keeps no access lists, so it cannot be
# shown to be the administrators' own, and it is moved aside whole and removed
# (Linux shows an earlier run's folder reused). A third run's helper rewrites the inner
# setup before it is started, as a helper may.
source "$(dirname "$0")/lib.sh"
need_setup

new_prefix en
need "launcher file built" install_launcher

# run_clean WHAT: one launcher run to its end, with the common checks.
run_clean() {
    local what=$1 rc=0
    spawn setup "$QX_SETUP"
    wait_exit "$PID_setup" 90 || rc=$?
    check_eq "$what: exit code 0" 0 "$rc"
    check "$what: log ends with Exit main" test "$(setup_log | tail -n1 | sed 's/^\[[^]]*\] \[[0-9a-f]*\] //')" = "Exit main"
    check "$what: no password asked" log_lacks "Begin UnpackAndSetup"
    check "$what: no failure logged" log_lacks "install failed with Err"
    check "$what: inner setup seen starting" grep -qE '\] is-stp started at ([0-9]|[1-5][0-9]{1,2})$' <<<"$(setup_log)"
    check "$what: its end logged" grep -qE '\] is-stp ended at [0-9]+\.$' <<<"$(setup_log)"
    check_eq "$what: children ran one after the other" "start Ostrevan.exe -setUpdInfo
end Ostrevan.exe
start QorexSetup.exe
end QorexSetup.exe" "$(children)"
    local f
    for f in Ostrevan.exe QorexSetup.exe; do
        check "$what: $f unpacked intact" cmp -s "$QX_WINE_BIN/$f" "$C/tmp/QorexSetup0/$f"
    done
}

run_clean "first run"
log=$(setup_log)
free=$(sed -n 's/.*\] The C free space is \([0-9]*\)M\.$/\1/p' <<<"$log") || true
check "free space logged in MB (at least 50)" test "${free:-0}" -ge 50
check "every line: [date time] [thread] text" \
    test -z "$(grep -vE '^\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\] \[[0-9a-f]+\] ' <<<"$log")"
names=$(cd "$C/QorexLog" && ls setup*.log) || true
check "the setup log is named setupYYYYMMDDWW.log" grep -qE '^setup[0-9]{10}\.log$' <<<"$names"

# Second run: what the first one left in the working folder is not used.
mkdir -p "$C/tmp/QorexSetup0/ZRP"
echo stale >"$C/tmp/QorexSetup0/stale.txt"
echo stale >"$C/tmp/QorexSetup0/ZRP/stale.txt"
rm -rf "$C/QorexLog" "$C/children.log"
run_clean "second run"
check "second run: no stale file in the working folder" test ! -e "$C/tmp/QorexSetup0/stale.txt"
check "second run: no stale ZRP folder" test ! -e "$C/tmp/QorexSetup0/ZRP/stale.txt"
check_eq "second run: the folder found was moved aside and removed" "QorexSetup0" "$(ls -A "$C/tmp")"

# Third run: the helper rewrites the inner setup; the launcher starts it all the same.
rm -rf "$C/QorexLog" "$C/children.log"
export QX_CHILD_APPEND='Ostrevan.exe=C:\tmp\QorexSetup0\QorexSetup.exe'
rc=0
spawn setup "$QX_SETUP"
wait_exit "$PID_setup" 90 || rc=$?
unset QX_CHILD_APPEND
check_eq "third run: exit code 0" 0 "$rc"
check "third run: no failure logged" log_lacks "install failed with Err"
check "third run: the helper rewrote the inner setup" grep -q "rewritten by Ostrevan.exe" "$C/tmp/QorexSetup0/QorexSetup.exe"
check "third run: the rewritten inner setup ran" grep -qx "start QorexSetup.exe" <<<"$(children)"

finish
