#!/usr/bin/env bash
# The launcher on a Chinese (PRC) system, where the default language is 2052:
# every text of the password dialog, its notice and its final warning, and the
# refusals' message boxes, in Chinese; screenshots of each.
source "$(dirname "$0")/lib.sh"
need_setup

new_prefix zh
need "system default language 2052" test "$(drv system-lang)" = "2052 936"
need "launcher file built" install_launcher
protect 'mima2026'
CAP=$PWD_CAP_ZH
BOX_CAP="安装Qorex智能客户端"

# --- the dialog, to its final warning
spawn setup "$QX_SETUP"
need "password dialog appears with the Chinese caption" wait_window "$PID_setup" "$CAP"
check_eq "prompt line" "已安装的客户端受密码保护，需要输入卸载密码才能进行升级。请输入密码：" \
    "$(drv control-text "$CAP" -1)"
check_eq "OK button" "确定" "$(drv control-text "$CAP" 1)"
check_eq "Cancel button" "取消" "$(drv control-text "$CAP" 2)"
check_eq "notice hidden" hidden "$(drv control-visible "$CAP" 1002 || true)"
check "no English caption" eval '! drv exists "$PWD_CAP_EN"'
shot password-zh
wrong_password "$CAP" 'MIMA2026' "密码错误，请重新输入："
shot password-zh-wrong
wrong_password "$CAP" 'mima' "密码错误，请重新输入："
check "third wrong one typed" drv type "$CAP" 1001 'mima20266'
check "OK pressed" drv press "$CAP" 1
need "final warning appears" drv wait-window "密码错误" 10000
check_eq "final warning text" "超过最大密码错误重试次数，安装程序即将退出。" "$(drv msgbox-text "密码错误")"
shot password-zh-final-warning
check "warning dismissed" drv press "密码错误" 1
refused_run "three wrong passwords"

# --- a second instance
reset_run
spawn first "$QX_SETUP"
need "first launcher waits at its password dialog" wait_window "$PID_first" "$CAP"
spawn second "$QX_SETUP"
need "second launcher's message box" wait_window "$PID_second" "$BOX_CAP"
check_eq "second instance text" "有正在运行的客户端安装程序，请稍候再试。" "$(drv msgbox-text "$BOX_CAP")"
shot refusal-second-instance-zh
check "OK pressed" drv press "$BOX_CAP" 1
check "second launcher ends" wait_exit "$PID_second" 30
check "right password into the first" drv type "$CAP" 1001 'mima2026'
check "OK pressed" drv press "$CAP" 1
PID_setup=$PID_first
accepted_run "first launcher"

# --- the customization update tool runs
reset_run
rm -f "$C/stop-updater"
spawn updater "$(winpath "$QX_WINE_BIN/KorvalUpdater.exe")" --until 'C:\stop-updater'
need "KorvalUpdater.exe runs" wait_file_line "$C/children.log" "start KorvalUpdater.exe"
spawn setup "$QX_SETUP"
need "launcher's message box" wait_window "$PID_setup" "$BOX_CAP"
check_eq "customization update text" "客户端正在升级定制信息，请稍后再试。" "$(drv msgbox-text "$BOX_CAP")"
shot refusal-updater-zh
check "OK pressed" drv press "$BOX_CAP" 1
check "launcher ends" wait_exit "$PID_setup" 30
check "nothing unpacked" nothing_unpacked
touch "$C/stop-updater"
check "the tool ends" wait_exit "$PID_updater" 30

finish
