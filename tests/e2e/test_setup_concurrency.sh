#!/usr/bin/env bash
# Two launchers started together on one machine: exactly one goes on (here:
# to the password prompt, where it waits), the other refuses as a second
# instance. On two machines (two machine roots) both go on.
source "$(dirname "$0")/launcher_lib.sh"

make_launcher "$WORK/Setup" Ostrevan.exe QorexSetup.exe
for round in $(seq 20); do
  new_machine
  protected_client pw
  rm -f "$WORK"/keys-* "$WORK"/screen-*
  mkfifo "$WORK/keys-a" "$WORK/keys-b"
  "$WORK/Setup" < "$WORK/keys-a" > "$WORK/screen-a" 2>&1 &
  a=$!
  "$WORK/Setup" < "$WORK/keys-b" > "$WORK/screen-b" 2>&1 &
  b=$!
  # Opening both pipes lets both launchers start at the same moment.
  exec 3> "$WORK/keys-a" 4> "$WORK/keys-b"
  for _ in $(seq 300); do
    [[ $(cat "$WORK"/screen-* | grep -cE "Uninstall Password|A previous instance") -ge 2 ]] && break
    sleep 0.1
  done
  prompts=$(cat "$WORK"/screen-* | grep -c "== Uninstall Password ==" || true)
  refusals=$(cat "$WORK"/screen-* | grep -c "A previous instance is still running." || true)
  [[ $prompts -eq 1 && $refusals -eq 1 ]] || fail "round $round: $prompts prompts, $refusals refusals"
  exec 3>&- 4>&-   # cancel the prompt
  wait $a $b
  expect_setup_log "The C free space is *" "Exit main"
done
echo "two launchers together, 20 rounds: exactly one went on each time"

for round in $(seq 5); do
  for m in a b; do
    QOREX_WINROOT=$WORK/machine-$m new_machine
    QOREX_WINROOT=$WORK/machine-$m protected_client pw
  done
  rm -f "$WORK"/keys-* "$WORK"/screen-*
  mkfifo "$WORK/keys-a" "$WORK/keys-b"
  QOREX_WINROOT=$WORK/machine-a "$WORK/Setup" < "$WORK/keys-a" > "$WORK/screen-a" 2>&1 &
  a=$!
  QOREX_WINROOT=$WORK/machine-b "$WORK/Setup" < "$WORK/keys-b" > "$WORK/screen-b" 2>&1 &
  b=$!
  exec 3> "$WORK/keys-a" 4> "$WORK/keys-b"
  for _ in $(seq 300); do
    [[ $(cat "$WORK"/screen-* | grep -cE "Uninstall Password|A previous instance") -ge 2 ]] && break
    sleep 0.1
  done
  prompts=$(cat "$WORK"/screen-* | grep -c "== Uninstall Password ==" || true)
  [[ $prompts -eq 2 ]] || fail "two machines, round $round: $prompts prompts"
  # Both install: each gets its password.
  echo pw >&3
  echo pw >&4
  exec 3>&- 4>&-
  wait $a $b
  for m in a b; do
    QOREX_WINROOT=$WORK/machine-$m expect_setup_log "The C free space is *" "g_bExit = TRUE;" "Begin UnpackAndSetup" \
      "is-stp started at *" "is-stp ended at *" "Exit main"
  done
done
echo "two launchers on two machines together, 5 rounds: both installed each time"
