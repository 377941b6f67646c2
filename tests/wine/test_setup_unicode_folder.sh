#!/usr/bin/env bash
# Started from a folder named in Chinese on an English system (LC_ALL=C.UTF-8:
# the ANSI code page 1252 has no such letters), the launcher finds and holds
# its own file by its Unicode path and installs; its log names the folder as
# the ANSI calls give it, a '?' for each letter.
source "$(dirname "$0")/lib.sh"
need_setup

new_prefix en
need "launcher file built" install_launcher
mkdir -p "$C/dl/安装包"
mv "$C/dist/Setup.exe" "$C/dl/安装包/Setup.exe"

rc=0
spawn setup 'C:\dl\安装包\Setup.exe'
wait_exit "$PID_setup" 90 || rc=$?
check_eq "exit code 0" 0 "$rc"
check "no failure logged" log_lacks "install failed with Err"
check "the own file was held" log_lacks "cannot be held"
check "both children ran" ran_children
check "the payload unpacked intact" cmp -s "$QX_WINE_BIN/QorexSetup.exe" "$C/tmp/QorexSetup0/QorexSetup.exe"
check "log ends with Exit main" test "$(setup_log | tail -n1 | sed 's/^\[[^]]*\] \[[0-9a-f]*\] //')" = "Exit main"

finish
