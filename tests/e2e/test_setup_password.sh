#!/usr/bin/env bash
# The password gate: an installed client of an older version protected by an
# uninstall password; the password typed at the prompt (through a pipe).
source "$(dirname "$0")/launcher_lib.sh"

make_launcher "$WORK/Setup" Ostrevan.exe QorexSetup.exe
ACCEPTED=("The C free space is *" "g_bExit = TRUE;" "Begin UnpackAndSetup" "is-stp started at *" "is-stp ended at *"
          "Exit main")
REFUSED=("The C free space is *" "Exit main")

# gate INPUT LANG-ID OUTCOME NOTICES: one run, typed INPUT, expected outcome
# (accepted / refused / warned) and number of wrong-password notices.
gate() {
  local input=$1 lang=$2 outcome=$3 notices=$4
  new_machine
  protected_client "${PASSWORD:-s3cret Pa55}"
  QOREX_TEST_LANG=$lang run_setup "$WORK/Setup" "$input"
  case $outcome in
    accepted) expect_setup_log "${ACCEPTED[@]}"
              [[ $(children_log) == "start Ostrevan.exe -setUpdInfo"* ]] || fail "helper not started" ;;
    refused|warned) expect_setup_log "${REFUSED[@]}"
              [[ ! -d $QOREX_WINROOT/c/tmp/QorexSetup0 ]] || fail "unpacked without the password" ;;
  esac
  local notice="Wrong password. Please try again:" warning="[Wrong Password] You have input wrong passwords for the maximum number of times. The installation wizard is about to abort..."
  if [[ $lang == "$CHINESE" ]]; then
    notice="密码错误，请重新输入："
    warning="[密码错误] 超过最大密码错误重试次数，安装程序即将退出。"
    screen_has "已安装的客户端受密码保护，需要输入卸载密码才能进行升级。请输入密码："
  else
    screen_has "The client is protected by a password. Please input the password to proceed with the client upgrade."
  fi
  [[ $(grep -cF -- "$notice" "$WORK/screen") -eq $notices ]] || fail "expected $notices notices:"$'\n'"$(cat "$WORK/screen")"
  if [[ $outcome == warned ]]; then screen_has "$warning"; else screen_lacks "$warning"; fi
}

gate 's3cret Pa55\n' $ENGLISH accepted 0
gate 'wrong\ns3cret Pa55\n' $ENGLISH accepted 1
gate 'wrong\nS3CRET PA55\ns3cret Pa55\n' $ENGLISH accepted 2   # letter case counts
gate 'one\ntwo\nthree\ns3cret Pa55\n' $ENGLISH warned 2       # the fourth line is never read
gate 's3cret Pa55\r\n' $CHINESE accepted 0                     # a CR LF line end is not typed
gate 'x\ny\nz\n' $CHINESE warned 2
gate '\x1b\n' $ENGLISH refused 0                               # Escape: Cancel
gate 'wrong\n' $ENGLISH refused 1                              # end of input: Cancel
gate '' $CHINESE refused 0
# Longer than the box takes: only its first 32 characters are typed.
PASSWORD=$(printf 'a%.0s' {1..32}) gate "$(printf 'a%.0s' {1..40})\n" $ENGLISH accepted 0

# The same client without protection, or already at this version: no prompt.
new_machine
protected_client "s3cret Pa55"
sed -i 's/5.01.0123/5.02.0456/' "$QOREX_WINROOT/registry.reg"
run_setup "$WORK/Setup"
expect_setup_log "The C free space is *" "is-stp started at *" "is-stp ended at *" "Exit main"
screen_lacks "Uninstall Password"
module_log setup | grep -x "IsUninstallPrompt:utl_GetFileVersion succ. 5.02.0456" >/dev/null || fail "own version not read"
echo "launcher password gate: ok"
