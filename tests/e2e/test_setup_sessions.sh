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

HELPER=$QX_BIN/tests/qx_stand_in_helper
make_launcher "$WORK/Setup" Ostrevan.exe QorexSetup.exe

# first_waits SESSION: a launcher in that session waits at its password
# prompt (its keys on descriptor 3); sets FIRST.
first_waits() {
  rm -f "$WORK/keys" "$WORK/screen-first"
  mkfifo "$WORK/keys"
  QOREX_TEST_SESSION=$1 "$WORK/Setup" < "$WORK/keys" > "$WORK/screen-first" 2>&1 &
  FIRST=$!
  exec 3> "$WORK/keys"
  for _ in $(seq 300); do
    grep -q "== Uninstall Password ==" "$WORK/screen-first" && return 0
    sleep 0.1
  done
  fail "the first launcher (session $1) shows no prompt:"$'\n'"$(cat "$WORK/screen-first")"
}

# FIRST-SESSION SECOND-SESSION
while read -r s1 s2; do
  new_machine
  protected_client pw
  first_waits "$s1"
  # The second one, with no keys: a prompt would end as cancelled.
  QOREX_TEST_SESSION=$s2 "$WORK/Setup" < /dev/null > "$WORK/screen" 2>&1 || fail "second launcher exit code $?"
  screen_has "A previous instance is still running."
  screen_lacks "Uninstall Password"
  exec 3>&-   # cancel the first one's prompt
  wait "$FIRST" || fail "first launcher exit code $?"
  expect_setup_log "The C free space is *" "Exit main"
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
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"; }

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
