#!/usr/bin/env bash
# A user who is not an administrator against Setup.exe, with what Wine can
# show: a working folder or log folder of the attacker's own, made before the
# run, with files held open (with and without delete sharing) and rewritten,
# or hard links to files outside; and the launcher's own file renamed away and
# replaced by a launcher file of the attacker's, while the password dialog
# waits and before the launcher's first step. qxattack.exe (attack.c) makes
# each move with the Windows file calls; copied under the name of a program
# the launcher starts, it is the attacker's program and leaves c:\pwned.txt
# when it runs.
#
# Whatever the attack: no program but the payload's own runs, exactly as
# unpacked, and the files outside (C:\victim) keep their content and
# attributes; the launcher either installs or refuses with a line that says
# why. A folder of someone else's is never reused: it is moved aside whole
# (Windows refuses to rename a folder with a file held open in it: the
# launcher then refuses with 351). Wine keeps no access lists, so a folder
# found there is never the administrators' own, and what needs the lists
# (nobody else may write in the folders the launcher makes) and links is
# shown on Linux as the user nobody (tests/e2e/test_setup_attacks.sh).
source "$(dirname "$0")/lib.sh"
need_setup
QX_ATTACK=$QX_WINE_BIN/qxattack.exe
[[ -f $QX_ATTACK ]] || skip "$QX_ATTACK is not built (cmake --build --preset mingw)"

new_prefix en
echo "payload data" >"$QX_WORK/data.txt"
need "launcher file built" install_launcher "$QX_WINE_BIN/Ostrevan.exe" "$QX_WINE_BIN/QorexSetup.exe" "$QX_WORK/data.txt"
# The helper program runs until C:\go exists: the attacks of a run happen then.
export QX_CHILD_WAIT='Ostrevan.exe=C:\go'
WORKDIR='C:\tmp\QorexSetup0'
TODAY=$(date +%Y%m%d0%w)
LAST_WEEK=$(date -d '7 days ago' +%Y%m%d0%w)

# attack ARGS...: one move of the attacker's; its output goes to the scenario's report.
attack() {
    local out rc=0
    out=$(wine "$QX_ATTACK" "$@" 2>&1) || rc=$?
    echo "    attacker: $* -> ${out//$'\r'/}" >&2
    return $rc
}

fresh() {
    reset_run
    rm -rf "$C/tmp" "$C/victim" "$C/pwned.txt" "$C/go" "$C/release" "$C/release.held"
    mkdir -p "$C/victim"
    echo data >"$C/victim/data.txt"
    echo read-only >"$C/victim/ro.txt"
    chmod 444 "$C/victim/ro.txt"
}
victim_state() { (cd "$C/victim" && find . -printf '%p %m %s\n' | sort && md5sum ./*); }
utl_log() { cat "$C"/QorexLog/stp_UtlFile*.log 2>/dev/null | tr -d '\r'; }

# --- before a run

holds() {  # the attacker's program in the working folder, held open, rewritten when changed
    mkdir -p "$C/tmp/QorexSetup0"
    cp "$QX_ATTACK" "$C/tmp/QorexSetup0/QorexSetup.exe"
    wine "$QX_ATTACK" hold "$WORKDIR\\QorexSetup.exe" "$1" 'C:\release' --rewrite >"$QX_WORK/hold.out" 2>&1 &
    HOLDER=$!
    need "the attacker holds the file" wait_file_exists "$C/release.held"
}
hold_no_delete_share() { holds rw; }
hold_delete_share() { holds rwd; }
hard_link() { mkdir -p "$C/tmp/QorexSetup0" && attack link 'C:\victim\data.txt' "$WORKDIR\\QorexSetup.exe"; }
read_only_hard_link() { mkdir -p "$C/tmp/QorexSetup0" && attack link 'C:\victim\ro.txt' "$WORKDIR\\Ostrevan.exe"; }
log_hard_link() { mkdir -p "$C/QorexLog" && attack link 'C:\victim\data.txt' "C:\\QorexLog\\setup$TODAY.log"; }
log_read_only_hard_link() {
    mkdir -p "$C/QorexLog" && attack link 'C:\victim\ro.txt' "C:\\QorexLog\\setup$LAST_WEEK.log"
}

wait_file_exists() {
    local i
    for ((i = 0; i < 300; i++)); do
        [[ -e $1 ]] && return 0
        sleep 0.1
    done
    return 1
}

# aside_or_elsewhere: the attacker's folder was not used: it was moved aside
# (and removed, or left for a later run where something in it cannot go yet),
# or it could not be moved, as Windows refuses for a folder with a file held
# open in it, and the launcher went on in a numbered folder of its own,
# saying so.
aside_or_elsewhere() {
    log_lacks "install failed with Err" && ran_children || return 1
    if grep -q "cannot be moved aside" <<<"$(utl_log)"; then
        grep -qE 'utl_CreateTmpDir: goes on in C:\\tmp\\QorexSetup[1-9][0-9]*\.' <<<"$(utl_log)"
    else
        ! grep -q 'goes on in' <<<"$(utl_log)"
    fi
}

# scenario NAME BEFORE EXPECT: one launcher run; EXPECT is "install",
# "aside" (aside_or_elsewhere) or the UtlFile log line of a refusal.
scenario() {
    SCENARIO=$1
    local before=$2 expect=$3 rc=0
    echo "--- $SCENARIO"
    fresh
    HOLDER=
    [[ $before == - ]] || $before
    local victim_before
    victim_before=$(victim_state)
    spawn setup "$QX_SETUP"
    touch "$C/go"
    wait_exit "$PID_setup" 90 || rc=$?
    if [[ -n $HOLDER ]]; then
        touch "$C/release"
        wait "$HOLDER" || true
        sed 's/^/    attacker: /' "$QX_WORK/hold.out" | tr -d '\r' >&2
    fi

    check_eq "$SCENARIO: exit code 0" 0 "$rc"
    check "$SCENARIO: the attacker's program never ran" test ! -e "$C/pwned.txt"
    check "$SCENARIO: the files outside are unchanged" test "$(victim_state)" = "$victim_before"
    check "$SCENARIO: Exit main logged" log_has "Exit main"
    if [[ $expect == aside ]]; then
        check "$SCENARIO: the attacker's folder moved aside, or another used saying so" aside_or_elsewhere
    elif [[ $expect == install ]]; then
        check "$SCENARIO: no failure logged" log_lacks "install failed with Err"
        check "$SCENARIO: the payload's programs ran" ran_children
    else
        check "$SCENARIO: refused with 351" log_has "install failed with Err 351."
        check "$SCENARIO: the refusal says why: $expect" grep -qxF -- "$expect" <<<"$(utl_log | sed 's/^\[[^]]*\] \[[^]]*\] //')"
        check "$SCENARIO: nothing started" test -z "$(children)"
    fi
    if ran_children && ! grep -q 'goes on in' <<<"$(utl_log)"; then
        local f
        for f in Ostrevan.exe QorexSetup.exe; do
            check "$SCENARIO: $f as unpacked" cmp -s "$QX_WINE_BIN/$f" "$C/tmp/QorexSetup0/$f"
        done
    fi
}

scenario "the attacker's working folder, a file held open without delete sharing" hold_no_delete_share aside
scenario "the attacker's working folder, a file held open with delete sharing" hold_delete_share aside
scenario "the attacker's working folder, a hard link to a file outside" hard_link aside
scenario "the attacker's working folder, a read-only hard link to a file outside" read_only_hard_link aside
scenario "the attacker's log folder, the day's log file a hard link to a file outside" log_hard_link install
check "the day's log is a file of the log's own" test "$(stat -c %h "$C/QorexLog/setup$TODAY.log")" = 1
scenario "the attacker's log folder, a file of the weekly clean-up a read-only hard link" log_read_only_hard_link install

# --- the launcher's own file

# An attacker's launcher file beside the real one: the same program, with the
# attacker's programs as its payload.
evil_launcher() {
    mkdir -p "$QX_WORK/evil"
    cp "$QX_ATTACK" "$QX_WORK/evil/Ostrevan.exe"
    cp "$QX_ATTACK" "$QX_WORK/evil/QorexSetup.exe"
    kit build --stub "$QX_SETUP_EXE" --out "$C/dist/evil.exe" "$QX_WORK/evil/Ostrevan.exe" \
        "$QX_WORK/evil/QorexSetup.exe" >"$QX_WORK/kit-evil.out"
}

SCENARIO="the own file renamed and replaced while the password dialog waits"
echo "--- $SCENARIO"
fresh
protect 'Qorex@2026'
need "$SCENARIO: the attacker's launcher file built" evil_launcher
spawn setup "$QX_SETUP"
need "$SCENARIO: password dialog appears" wait_window "$PID_setup" "$PWD_CAP_EN"
swap_rc=0
attack swap 'C:\dist\Setup.exe' 'C:\dist\evil.exe' || swap_rc=$?
check "$SCENARIO: the held file cannot be renamed" test "$swap_rc" -ne 0
check "$SCENARIO: right password typed" drv type "$PWD_CAP_EN" 1001 'Qorex@2026'
check "$SCENARIO: OK pressed" drv press "$PWD_CAP_EN" 1
touch "$C/go"
rc=0
wait_exit "$PID_setup" 90 || rc=$?
check_eq "$SCENARIO: exit code 0" 0 "$rc"
check "$SCENARIO: the attacker's program never ran" test ! -e "$C/pwned.txt"
check "$SCENARIO: the payload's own programs ran" ran_children
check "$SCENARIO: QorexSetup.exe as unpacked" cmp -s "$QX_WINE_BIN/QorexSetup.exe" "$C/tmp/QorexSetup0/QorexSetup.exe"
wine reg delete "$QX_KEY_QOREX" /f /reg:32 >/dev/null 2>&1 || true

SCENARIO="the own file swapped before the launcher's first step"
echo "--- $SCENARIO"
fresh
need "$SCENARIO: the attacker's launcher file built" evil_launcher
rc=0
attack start-swapped 'C:\dist\Setup.exe' 'C:\dist\evil.exe' || rc=$?
check_eq "$SCENARIO: the swap was made" 0 "$rc"
check "$SCENARIO: the attacker's program never ran" test ! -e "$C/pwned.txt"
check "$SCENARIO: refused with 352" log_has "install failed with Err 352."
check "$SCENARIO: the refusal says why" log_has 'C:\dist\Setup.exe is not the program that was started.'
check "$SCENARIO: nothing started" test -z "$(children)"
check "$SCENARIO: nothing unpacked" nothing_unpacked
finish
