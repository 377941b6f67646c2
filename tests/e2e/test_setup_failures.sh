#!/usr/bin/env bash
# Failures of the unpack-and-launch sequence: each is logged with its code and
# followed by "Exit main"; no message box, exit code 0.
source "$(dirname "$0")/launcher_lib.sh"

expect_failure() {  # CODE LAUNCHER [env...]
  local code=$1 launcher=$2; shift 2
  new_machine
  env "$@" bash -c 'exec "$0"' "$launcher" > "$WORK/screen" 2>&1 || fail "exit code $?"
  expect_setup_log "The C free space is *" "install failed with Err $code." "Exit main"
  screen_lacks "[Qorex Setup]"
}

make_launcher "$WORK/good" Ostrevan.exe QorexSetup.exe
# 351 only when no working folder at all can be made: C:\tmp\QorexSetup0, a
# numbered one, nor C:\tmp.<random>.
expect_failure 351 "$WORK/good" QOREX_TEST_FAIL=NtCreateFile:-1:5:0:tmp

# The bare program carries no payload: its file ends before the payload offset.
cp "$STUB" "$WORK/bare" && chmod +x "$WORK/bare"
expect_failure 352 "$WORK/bare"

# Payloads without a program, which qorexkit build refuses, put together by hand.
assemble_launcher "$WORK/nohelper" QorexSetup.exe data.bin
expect_failure 355 "$WORK/nohelper"
[[ -z $(children_log) ]] || fail "something was started without the helper"

assemble_launcher "$WORK/nosetup" Ostrevan.exe
expect_failure 356 "$WORK/nosetup"
[[ $(children_log) == $'start Ostrevan.exe -setUpdInfo\nend Ostrevan.exe' ]] || fail "children: $(children_log)"

# A payload cut short: the reader's own code.
head -c 307300 "$WORK/good" > "$WORK/cut" && chmod +x "$WORK/cut"
expect_failure 163 "$WORK/cut"
module_log UtlFile | tail -1 | grep -x "utl_FileUnpack:Err: 163." >/dev/null || fail "reader log"
echo "launcher failures: ok"
