#!/usr/bin/env bash
# A helper program that keeps running for more than 600 polls of 500 ms no
# longer holds up the inner setup; an inner setup that runs a while gives an
# end count of about its run time in 500 ms steps. The stand-in's sleeps are
# shortened a hundredfold (QOREX_TEST_SLEEP_DIVISOR) so that five minutes of
# polling take three seconds.
source "$(dirname "$0")/launcher_lib.sh"

make_launcher "$WORK/Setup" Ostrevan.exe QorexSetup.exe
new_machine
trap 'pkill -x Ostrevan.exe 2>/dev/null || true; rm -rf "$WORK"' EXIT
# Each child runs 6 s: the helper well past 600 polls of 5 ms (3 s).
QOREX_TEST_SLEEP_DIVISOR=100 QX_CHILD_MS=6000 run_setup "$WORK/Setup"
expect_setup_log "The C free space is *" "is-stp started at *" "is-stp ended at *" "Exit main"
mapfile -t children < <(children_log)
[[ ${children[0]} == "start Ostrevan.exe -setUpdInfo" && ${children[1]} == "start QorexSetup.exe" ]] ||
  fail "the inner setup did not start while the helper ran: ${children[*]}"
# The inner setup ran its 6 s too: 500 ms polls shortened to 5 ms give more
# than 600 of them, and that wait has no limit.
ended=$(setup_log | sed -n 's/^is-stp ended at \([0-9]*\)\.$/\1/p')
(( ended > 600 )) || fail "end count $ended"
echo "long-running helper and inner setup: ok"
