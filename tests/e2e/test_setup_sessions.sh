#!/usr/bin/env bash
# One launcher per machine, whatever the session: the single-instance event
# lives in the session's own namespace (QOREX_TEST_SESSION; a run as SYSTEM in
# session 0 and a user's in session 1 do not see each other's), so the
# launcher also holds a guard of the whole machine in a namespace that only
# the administrators can make. A second launcher in another session refuses as
# a second instance does. Objects that a user who is not an administrator
# made first under those names keep no administrator from installing; the
# setup log names the one found.
source "$(dirname "$0")/launcher_lib.sh"

# A copy beside the launcher file: nobody runs it, and the build folder may lie
# where only its owner can reach (a clone under /root).
cp "$QX_BIN/tests/qx_stand_in_helper" "$WORK/qx_stand_in_helper"
HELPER=$WORK/qx_stand_in_helper
make_launcher "$WORK/Setup" Ostrevan.exe QorexSetup.exe

# first_waits SESSION: a launcher in that session runs, its helper program
# waiting for the file $WORK/release (a session-0 launcher cannot ask for a
# password: nobody sees it); sets FIRST.
first_waits() {
  rm -f "$WORK/release"
  QX_CHILD_WAIT="Ostrevan.exe=$WORK/release" QOREX_TEST_SESSION=$1 "$WORK/Setup" < /dev/null > "$WORK/screen-first" 2>&1 &
  FIRST=$!
  for _ in $(seq 300); do
    children_log | grep -q "^start Ostrevan.exe" && return 0
    sleep 0.1
  done
  fail "the first launcher (session $1) did not start its helper:"$'\n'"$(cat "$WORK/screen-first")"
}

REFUSED="A previous instance is still running.  Please try it later."
# FIRST-SESSION SECOND-SESSION
while read -r s1 s2; do
  new_machine
  first_waits "$s1"
  QOREX_TEST_SESSION=$s2 "$WORK/Setup" < /dev/null > "$WORK/screen" 2>&1 || fail "second launcher exit code $?"
  touch "$WORK/release"
  wait "$FIRST" || fail "first launcher exit code $?"
  if [[ $s2 == 0 ]]; then
    # Nobody sees session 0's message box: the refusal is logged instead.
    screen_lacks "A previous instance is still running."
    setup_log | grep -qxF "Nobody can see the message: $REFUSED" || fail "session 0's refusal not logged"$'\n'"$(setup_log)"
  else
    screen_has "A previous instance is still running."
    ! setup_log | grep -q "^Nobody can see" || fail "a refusal a user saw was logged"
  fi
  [[ $(children_log | grep -c '^start Ostrevan.exe') -eq 1 ]] || fail "the second launcher started a program"
  setup_log | grep -qx "Exit main" || fail "the first launcher did not end"
done <<'CASES'
0 1
1 0
1 2
CASES
echo "a second launcher in another session refuses: ok"

# A user who is not an administrator makes what he can under the names, first.
if [[ $(id -u) -ne 0 ]] || ! command -v setpriv >/dev/null; then
  echo "SKIP (the rest): acting as the user nobody needs root and setpriv"
  exit 0
fi

new_machine
chmod 755 "$WORK"
chmod 777 "$QOREX_WINROOT"
rm -f "$WORK/hold" && mkfifo "$WORK/hold"
chmod 666 "$WORK/hold"
# Each holder keeps its object until its standard input ends.
exec 5<> "$WORK/hold"
n=0
for what in "event evnt_Qorex_stpDamon" "event Global\\QorexSetupLauncherGuard" \
            "mutex QorexSetup\\LauncherGuard" "namespace QorexSetup"; do
  n=$((n + 1))
  # shellcheck disable=SC2086
  as_nobody env QOREX_TEST_SESSION=1 QOREX_TEST_ADMIN=0 "$HELPER" $what < "$WORK/hold" > "$WORK/made-$n" 2>&1 5>&- &
  for _ in $(seq 100); do [[ -s $WORK/made-$n ]] && break; sleep 0.1; done
  echo "$what: $(cat "$WORK/made-$n")" >> "$WORK/attempts"
done
grep -qx 'event evnt_Qorex_stpDamon: 1 0' "$WORK/attempts" || fail "nobody made no event: $(cat "$WORK/attempts")"
# The namespace of the administrators is not his to make, nor a name in it.
grep -qx 'namespace QorexSetup: 0 5' "$WORK/attempts" || fail "namespace: $(cat "$WORK/attempts")"
grep -qx 'mutex QorexSetup\\LauncherGuard: 0 3' "$WORK/attempts" || fail "mutex: $(cat "$WORK/attempts")"

QOREX_TEST_SESSION=1 run_setup "$WORK/Setup"
exec 5>&-
wait
expect_setup_log "evnt_Qorex_stpDamon was made by someone else; going on." "The C free space is *" \
  "is-stp started at *" "is-stp ended at *" "Exit main"
echo "objects a user made first keep no administrator from installing: ok"
