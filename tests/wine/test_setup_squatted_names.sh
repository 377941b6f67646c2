#!/usr/bin/env bash
# Objects made first under the launcher's names keep nobody from installing.
# A program that holds a mutex under the single-instance event's name makes
# the launcher's CreateEventA fail (6: another kind of object has the name);
# one that holds an event under the machine guard's name does the same to the
# guard (Wine has no private namespaces: the guard is Global\ there). The
# launcher logs each and installs. (Wine keeps no owner for named objects, so
# an event under the event's own name still reads as a running launcher and
# refuses: Linux shows that case, tests/e2e/test_setup_sessions.sh.)
source "$(dirname "$0")/lib.sh"
need_setup
QX_ATTACK=$QX_WINE_BIN/qxattack.exe
[[ -f $QX_ATTACK ]] || skip "$QX_ATTACK is not built (cmake --build --preset mingw)"

new_prefix en
need "launcher file built" install_launcher

rm -f "$C/release" "$C/release.held"
spawn squat1 "$QX_ATTACK" object mutex evnt_Qorex_stpDamon 'C:\release'
for _ in $(seq 300); do [[ -f $C/release.held ]] && break; sleep 0.1; done
need "the event's name is taken" test -f "$C/release.held"
rm -f "$C/release.held"
spawn squat2 "$QX_ATTACK" object event 'Global\QorexSetupLauncherGuard' 'C:\release'
for _ in $(seq 300); do [[ -f $C/release.held ]] && break; sleep 0.1; done
need "the guard's name is taken" test -f "$C/release.held"

rc=0
spawn setup "$QX_SETUP"
wait_exit "$PID_setup" 90 || rc=$?
touch "$C/release"
wait_exit "$PID_squat1" 30 || true
wait_exit "$PID_squat2" 30 || true
check_eq "exit code 0" 0 "$rc"
check "the guard's name is logged as taken" log_has \
    'Global\QorexSetupLauncherGuard cannot be opened, Err 6; going on without it.'
check "the event's name is logged as taken" log_has 'evnt_Qorex_stpDamon cannot be created, Err 6; going on.'
check "no failure logged" log_lacks "install failed with Err"
check "both children ran" ran_children
check "log ends with Exit main" test "$(setup_log | tail -n1 | sed 's/^\[[^]]*\] \[[0-9a-f]*\] //')" = "Exit main"

finish
