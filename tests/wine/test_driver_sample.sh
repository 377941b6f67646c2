#!/usr/bin/env bash
# The driver against the sample GUI program (qxsample.exe), in English: it
# finds a message box by caption, reads its two-line text and presses OK; in a
# password dialog it reads the controls, types (up to the box's limit), sets
# text, presses buttons and sends Enter, Escape and WM_CLOSE the ways a user
# does. Shows that the tools of the launcher scenarios see what they claim.
source "$(dirname "$0")/lib.sh"

new_prefix en
SAMPLE=$(winpath "$QX_WINE_BIN/qxsample.exe")
sample_log() { [[ -f $C/sample.log ]] && tr -d '\r' <"$C/sample.log"; return 0; }
CAP="Uninstall Password"

# --- message box
text=$'A previous instance is still running. \nPlease try it later.'
spawn box "$SAMPLE" msgbox "Qorex Setup" "$text"
need "message box appears" drv wait-window "Qorex Setup"
check_eq "message box text, line feed kept" "$text" "$(drv msgbox-text "Qorex Setup")"
check "a caption that is only a prefix is not found" eval '! drv exists "Qorex"'
check "a missing window times out" eval '! drv wait-window "No Such Window" 300 2>/dev/null'
check "OK pressed" drv press "Qorex Setup" 1
check "program ends after OK" wait_exit "$PID_box" 20
check "message box gone" drv wait-gone "Qorex Setup" 5000
check_eq "program saw OK" "msgbox OK" "$(sample_log)"

# --- password dialog
rm -f "$C/sample.log"
spawn dlg "$SAMPLE" dialog "$CAP" 's3cret'
need "dialog appears" drv wait-window "$CAP"
check "focus in the password box" drv wait-control "$CAP" 1001 focused 5000
check_eq "focus names the box" 1001 "$(drv focus "$CAP")"
check_eq "notice hidden" hidden "$(drv control-visible "$CAP" 1002 || true)"
check_eq "prompt line read by id -1" "Type the sample password." "$(drv control-text "$CAP" -1)"
check_eq "OK button text" "OK" "$(drv control-text "$CAP" 1)"
rect=$(drv window-rect "$CAP") || true
check "window-rect reports the screen of 1024x768" grep -q ' screen 1024 768 normal$' <<<"$rect"

check "typing 40 characters" drv type "$CAP" 1001 "$(printf 'x%.0s' {1..40})"
check_eq "the box takes 32 (its limit)" 32 "$(drv text-length "$CAP" 1001)"
check "Enter posted to the focused box" drv key "$CAP" RETURN
check "a wrong password shows the notice" drv wait-control "$CAP" 1002 visible 10000
check_eq "notice text" "Wrong password." "$(drv control-text "$CAP" 1002)"
check "box emptied" drv wait-control "$CAP" 1001 text= 10000
check "waiting for a state that does not come times out" \
    eval '! drv wait-control "$CAP" 1002 hidden 300 2>/dev/null'

check "WM_SETTEXT" drv settext "$CAP" 1001 'S3cret'
check_eq "text set" "S3cret" "$(drv control-text "$CAP" 1001)"
check "OK pressed" drv press "$CAP" 1
check "a password differing in case is wrong" drv wait-control "$CAP" 1001 text= 10000
check "typing the right one" drv type "$CAP" 1001 's3cret'
check "Enter through SendInput" drv input-key "$CAP" RETURN
check "program ends after the right password" wait_exit "$PID_dlg" 20
check_eq "outcomes in order" "wrong $(printf 'x%.0s' {1..32})
wrong S3cret
accepted" "$(sample_log)"

# --- the other ways out: Escape, Cancel, WM_CLOSE
# way_out OUTCOME DRIVER_ARGS...: a fresh dialog, one action, the program's outcome.
way_out() {
    local want=$1
    shift
    rm -f "$C/sample.log"
    spawn dlg "$SAMPLE" dialog "$CAP" 's3cret'
    need "dialog appears ($*)" drv wait-window "$CAP"
    check "$*" drv "$@"
    check "program ends ($*)" wait_exit "$PID_dlg" 20
    check_eq "outcome of $1" "$want" "$(sample_log)"
}
way_out cancelled key "$CAP" ESCAPE
way_out cancelled press "$CAP" 2
way_out closed close "$CAP"

finish
