#!/usr/bin/env bash
# Two launchers started together on one machine: exactly one goes on (here:
# to the password prompt, where it waits), the other refuses as a second
# instance. On two machines (two machine roots) both go on.
source "$(dirname "$0")/launcher_lib.sh"

make_launcher "$WORK/Setup" Ostrevan.exe QorexSetup.exe

# start_both ROOT_A ROOT_B: two launchers on those machine roots, their keys
# on descriptors 3 and 4; returns once each shows a prompt or a refusal, and
# sets PROMPTS, REFUSALS and the pids A and B.
start_both() {
  rm -f "$WORK"/keys-* "$WORK"/screen-*
  mkfifo "$WORK/keys-a" "$WORK/keys-b"
  QOREX_WINROOT=$1 "$WORK/Setup" < "$WORK/keys-a" > "$WORK/screen-a" 2>&1 &
  A=$!
  QOREX_WINROOT=$2 "$WORK/Setup" < "$WORK/keys-b" > "$WORK/screen-b" 2>&1 &
  B=$!
  # Opening both pipes lets both launchers start at the same moment.
  exec 3> "$WORK/keys-a" 4> "$WORK/keys-b"
  for _ in $(seq 300); do
    [[ $(cat "$WORK"/screen-* | grep -cE "Uninstall Password|A previous instance") -ge 2 ]] && break
    sleep 0.1
  done
  PROMPTS=$(cat "$WORK"/screen-* | grep -c "== Uninstall Password ==" || true)
  REFUSALS=$(cat "$WORK"/screen-* | grep -c "A previous instance is still running." || true)
}

# Both launchers must exit with 0 (a sanitizer's report is an exit code
# too): wait with two pids would give the second one's status only.
wait_both() {
  local rc=0
  wait "$A" || rc=$?
  [[ $rc -eq 0 ]] || fail "a launcher exited with $rc:"$'\n'"$(cat "$WORK/screen-a")"
  wait "$B" || rc=$?
  [[ $rc -eq 0 ]] || fail "a launcher exited with $rc:"$'\n'"$(cat "$WORK/screen-b")"
}

for round in $(seq 20); do
  new_machine
  protected_client pw
  start_both "$QOREX_WINROOT" "$QOREX_WINROOT"
  [[ $PROMPTS -eq 1 && $REFUSALS -eq 1 ]] || fail "round $round: $PROMPTS prompts, $REFUSALS refusals"
  exec 3>&- 4>&-   # cancel the prompt
  wait_both
  expect_setup_log "The C free space is *" "Exit main"
done
echo "two launchers together, 20 rounds: exactly one went on each time"

for round in $(seq 5); do
  for m in a b; do
    QOREX_WINROOT=$WORK/machine-$m new_machine
    QOREX_WINROOT=$WORK/machine-$m protected_client pw
  done
  start_both "$WORK/machine-a" "$WORK/machine-b"
  [[ $PROMPTS -eq 2 ]] || fail "two machines, round $round: $PROMPTS prompts"
  # Both install: each gets its password.
  echo pw >&3
  echo pw >&4
  exec 3>&- 4>&-
  wait_both
  for m in a b; do
    QOREX_WINROOT=$WORK/machine-$m expect_setup_log "The C free space is *" "g_bExit = TRUE;" "Begin UnpackAndSetup" \
      "is-stp started at *" "is-stp ended at *" "Exit main"
  done
done
echo "two launchers on two machines together, 5 rounds: both installed each time"
