#!/usr/bin/env bash
# The driver against the sample GUI program in a Chinese (PRC) prefix: the
# system's default language is 2052 and its ANSI code page 936, the sample
# shows GBK captions and texts through the ANSI functions, and the driver
# still finds the windows by their Chinese captions (given in UTF-8) and reads
# their texts back. Screenshots of both windows go to the artifacts folder.
source "$(dirname "$0")/lib.sh"

new_prefix zh
SAMPLE=$(winpath "$QX_WINE_BIN/qxsample.exe")
sample_log() { [[ -f $C/sample.log ]] && tr -d '\r' <"$C/sample.log"; return 0; }

need "system default language 2052, ANSI code page 936" test "$(drv system-lang)" = "2052 936"

CAP_BOX="安装Qorex智能客户端"
TEXT_BOX="有正在运行的客户端安装程序，请稍候再试。"
spawn box "$SAMPLE" msgbox "$CAP_BOX" "$TEXT_BOX"
need "message box found by its Chinese caption" drv wait-window "$CAP_BOX"
check_eq "Chinese text read back" "$TEXT_BOX" "$(drv msgbox-text "$CAP_BOX")"
check "a caption that is only a prefix is not found" eval '! drv exists "安装Qorex"'
shot sample-msgbox-zh
check "OK pressed" drv press "$CAP_BOX" 1
check "program ends after OK" wait_exit "$PID_box" 20

CAP_DLG="卸载密码"
rm -f "$C/sample.log"
spawn dlg "$SAMPLE" dialog "$CAP_DLG" "密码"
need "dialog found by its Chinese caption" drv wait-window "$CAP_DLG"
check_eq "the caption reads back" "$CAP_DLG" "$(drv window-text "$CAP_DLG")"
check "a Chinese password set in the box" drv settext "$CAP_DLG" 1001 "密码"
check_eq "and read back" "密码" "$(drv control-text "$CAP_DLG" 1001)"
shot sample-dialog-zh
check "OK pressed" drv press "$CAP_DLG" 1
check "program ends: the GBK bytes matched" wait_exit "$PID_dlg" 20
check_eq "outcome" "accepted" "$(sample_log)"

finish
