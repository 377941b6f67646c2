#!/usr/bin/env bash
# The launcher's clean path: checks pass, no prompt, payload unpacked into
# C:\tmp\QorexSetup0, the helper started hidden with -setUpdInfo and waited
# for, then the inner setup started and followed until it ends.
source "$(dirname "$0")/launcher_lib.sh"

make_launcher "$WORK/Setup" Ostrevan.exe QorexSetup.exe readme.txt
new_machine
mkdir -p "$QOREX_WINROOT/c/tmp/QorexSetup0/ZRP"
echo stale > "$QOREX_WINROOT/c/tmp/QorexSetup0/stale.dll"
run_setup "$WORK/Setup"

expect_setup_log "The C free space is *" "is-stp started at *" "is-stp ended at *" "Exit main"
setup_log | grep -E '^The C free space is [0-9]+M\.$' >/dev/null || fail "free space line"
setup_log | grep -E '^is-stp ended at [0-9]+\.$' >/dev/null || fail "end line"
[[ $(children_log) == $'start Ostrevan.exe -setUpdInfo\nend Ostrevan.exe\nstart QorexSetup.exe\nend QorexSetup.exe' ]] ||
  fail "children: $(children_log)"
cmp -s "$WORK/payload/readme.txt" "$QOREX_WINROOT/c/tmp/QorexSetup0/readme.txt" || fail "payload not unpacked"
[[ ! -e $QOREX_WINROOT/c/tmp/QorexSetup0/stale.dll ]] || fail "earlier run's file kept"
[[ ! -e $QOREX_WINROOT/c/tmp/QorexSetup0/ZRP ]] || fail "ZRP folder kept"
# The reader logged its work in its own module log; no message box was shown.
module_log UtlFile | grep "utl_FileUnpack: The file is end." >/dev/null || fail "reader log"
screen_lacks "[Qorex Setup]"
# The event is free again: a second run goes through the same way.
run_setup "$WORK/Setup"
[[ $(setup_log | grep -c '^is-stp ended at') -eq 2 ]] || fail "second run"
echo "launcher clean path: ok"
