#!/usr/bin/env bash
# A helper program that keeps running for more than 600 polls of 500 ms no
# longer holds up the inner setup; the wait for the inner setup's end has no
# poll limit. Both are shown by events, not durations: the helper runs until
# the inner setup has started (which the launcher does only once it stops
# waiting for the helper), and the inner setup runs until the launcher's
# 1400th Sleep (QOREX_TEST_SLEEP_MARK): past 600 polls of its end wait. The
# stand-in's sleeps are shortened (QOREX_TEST_SLEEP_DIVISOR) so that this
# takes seconds.
source "$(dirname "$0")/launcher_lib.sh"

make_launcher "$WORK/Setup" Ostrevan.exe QorexSetup.exe
new_machine
QX_CHILD_WAIT="Ostrevan.exe=$WORK/setup-started|QorexSetup.exe=$WORK/polls-done" \
QX_CHILD_APPEND="QorexSetup.exe=$WORK/setup-started" \
QOREX_TEST_SLEEP_MARK="1400:$WORK/polls-done" QOREX_TEST_SLEEP_DIVISOR=500 run_setup "$WORK/Setup"
expect_setup_log "The C free space is *" "is-stp started at *" "is-stp ended at *" "Exit main"
mapfile -t children < <(children_log)
[[ ${children[0]} == "start Ostrevan.exe -setUpdInfo" && ${children[1]} == "start QorexSetup.exe" ]] ||
  fail "the inner setup did not start while the helper ran: ${children[*]}"
# Pauses before the end wait: one of 300 ms, 600 helper polls, the few until
# the inner setup is seen; the rest up to 1400 are end polls.
ended=$(setup_log | sed -n 's/^is-stp ended at \([0-9]*\)\.$/\1/p')
(( ended > 600 )) || fail "end count $ended"
echo "long-running helper and inner setup: ok"
