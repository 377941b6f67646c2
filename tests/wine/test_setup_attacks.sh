#!/usr/bin/env bash
# A user who is not an administrator against Setup.exe, with what Wine can
# show: files held open (with and without delete sharing) and rewritten,
# hard links to files outside, and renames, writes and deletes tried while
# the helper program runs and the launcher holds its folders. qxattack.exe
# (attack.c) makes each move with the Windows file calls; copied under the
# name of a program the launcher starts, it is the attacker's program and
# leaves c:\pwned.txt when it runs.
#
# Whatever the attack: no program but the payload's own runs, exactly as
# unpacked, and the files outside (C:\victim) keep their content and
# attributes; the launcher either installs or refuses with 351 and a line
# that says why. Wine keeps no access lists and shows Unix symbolic links as
# plain files, so what needs them (folders of the administrators' own, links)
# is shown on Linux as the user nobody (tests/e2e/test_setup_attacks.sh).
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

# --- while the helper program runs (each move must fail): the launcher holds
# the unpacked inner setup without write or delete sharing until it starts it.
# (Wine 8 lets a folder be renamed while another process holds it without
# delete sharing, which Windows refuses; the Linux scenario shows that the
# launcher keeps to the folder it holds.)

change_programs() {
    local ok=1
    attack write "$WORKDIR\\QorexSetup.exe" && ok=0
    attack delete "$WORKDIR\\QorexSetup.exe" && ok=0
    attack move "$WORKDIR\\QorexSetup.exe" "$WORKDIR\\other.exe" && ok=0
    check "$SCENARIO: no write, delete or rename of the attacker's went through" test $ok = 1
}

wait_file_exists() {
    local i
    for ((i = 0; i < 300; i++)); do
        [[ -e $1 ]] && return 0
        sleep 0.1
    done
    return 1
}

# scenario NAME BEFORE DURING EXPECT: one launcher run; EXPECT is "install" or
# the UtlFile log line of the refusal.
scenario() {
    SCENARIO=$1
    local before=$2 during=$3 expect=$4 rc=0
    echo "--- $SCENARIO"
    fresh
    HOLDER=
    [[ $before == - ]] || $before
    local victim_before
    victim_before=$(victim_state)
    spawn setup "$QX_SETUP"
    if [[ $during != - ]] && wait_file_line "$C/children.log" "start Ostrevan.exe" 60; then $during; fi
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
    if [[ $expect == install ]]; then
        check "$SCENARIO: no failure logged" log_lacks "install failed with Err"
        check "$SCENARIO: the payload's programs ran" ran_children
        local f
        for f in Ostrevan.exe QorexSetup.exe; do
            check "$SCENARIO: $f as unpacked" cmp -s "$QX_WINE_BIN/$f" "$C/tmp/QorexSetup0/$f"
        done
    else
        check "$SCENARIO: refused with 351" log_has "install failed with Err 351."
        check "$SCENARIO: the refusal says why: $expect" grep -qxF -- "$expect" <<<"$(utl_log | sed 's/^\[[^]]*\] \[[^]]*\] //')"
        check "$SCENARIO: nothing started" test -z "$(children)"
        check "$SCENARIO: nothing unpacked" test ! -e "$C/tmp/QorexSetup0/data.txt"
    fi
}

scenario "a file held open without delete sharing, rewritten when changed" hold_no_delete_share - \
    "utl_CreateTmpDir: $WORKDIR\\QorexSetup.exe cannot be removed, err 32."
scenario "a file held open with delete sharing, rewritten when changed" hold_delete_share - \
    "utl_CreateTmpDir: $WORKDIR\\QorexSetup.exe cannot be removed, err 145."
scenario "a hard link to a file outside" hard_link change_programs install
scenario "a read-only hard link to a file outside" read_only_hard_link - \
    "utl_CreateTmpDir: $WORKDIR\\Ostrevan.exe cannot be removed, err 5."
scenario "the day's log file is a hard link to a file outside" log_hard_link - install
check "the day's log is a file of the log's own" test "$(stat -c %h "$C/QorexLog/setup$TODAY.log")" = 1
scenario "a file of the log's weekly clean-up is a read-only hard link" log_read_only_hard_link - install
finish
