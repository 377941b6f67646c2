#!/usr/bin/env bash
# Five runs of a launcher leave one working folder and one history of the
# day's log. Wine keeps no access lists, so no run can show that the working
# folder or the log folder an earlier run left is the administrators' own:
# each run moves both aside. What was moved out of the working folder's way
# is removed in the same run; the log folders moved aside stay beside
# c:\QorexLog (c:\QorexLog.<16 hex digits>), each with the day's lines of one
# earlier run, for the weekly clean-up and for qorexkit logs. A routine move
# aside is not logged: a line in a module log of a run that unpacks nothing
# would read as an unpacking.
source "$(dirname "$0")/lib.sh"
need_setup

new_prefix en
need "launcher file built" install_launcher

for run in 1 2 3 4 5; do
    rc=0
    spawn setup "$QX_SETUP"
    wait_exit "$PID_setup" 90 || rc=$?
    check_eq "run $run: exit code 0" 0 "$rc"
    check "run $run: no failure logged" log_lacks "install failed with Err"
done

check_eq "one folder under C:\\tmp after five runs" "QorexSetup0" "$(ls -A "$C/tmp")"
check "the working folder holds the payload" cmp -s "$QX_WINE_BIN/QorexSetup.exe" "$C/tmp/QorexSetup0/QorexSetup.exe"
check_eq "every run started both children" 10 "$(children | grep -c '^start ')"
# The day's setup log lines of all five runs, in c:\QorexLog and beside it.
exits=$(cat "$C"/QorexLog/setup*.log "$C"/QorexLog.*/setup*.log 2>/dev/null | tr -d '\r' | grep -c '\] Exit main$')
check_eq "five runs' Exit main in the log folders" 5 "$exits"
aside=$(compgen -G "$C/QorexLog.*" | grep -cE '/QorexLog\.[0-9a-f]{16}$' || true)
check_eq "four log folders moved aside beside c:\\QorexLog" 4 "$aside"

finish
