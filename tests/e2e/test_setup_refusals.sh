#!/usr/bin/env bash
# Each refusal of the launcher, in English and in Chinese: the message box,
# nothing unpacked, nothing started, exit code 0. Real conditions where this
# machine can give them: a second real launcher, another user, a small file
# system, a real process named KorvalUpdater.exe.
source "$(dirname "$0")/launcher_lib.sh"

make_launcher "$WORK/Setup" Ostrevan.exe QorexSetup.exe
CAPTION_EN="[Qorex Setup]"
CAPTION_ZH="[安装Qorex智能客户端]"

# refused LANG-ID TEXT: the last run showed the refusal in that language and did
# not go on.
refused() {
  local caption=$CAPTION_EN
  [[ $1 == "$CHINESE" ]] && caption=$CAPTION_ZH
  screen_has "$caption $2"
  [[ ! -d $QOREX_WINROOT/c/tmp/QorexSetup0 ]] || fail "unpacked after a refusal"
  [[ -z $(children_log) ]] || fail "started a program after a refusal"
}

# Another launcher runs: the first one waits at the password prompt, reading
# from a pipe that this script holds open.
new_machine
first_launcher_at_prompt
for lang in $ENGLISH $CHINESE; do
  QOREX_TEST_LANG=$lang run_setup "$WORK/Setup"
  if [[ $lang == "$ENGLISH" ]]; then
    refused $lang "A previous instance is still running. "
    screen_has "$CAPTION_EN Please try it later."
  else
    refused $lang "有正在运行的客户端安装程序，请稍候再试。"
  fi
done
exec 3>&-   # end of input: the first launcher's prompt is cancelled
wait $FIRST
expect_setup_log "The C free space is *" "Exit main"

# Not an administrator: another user where this script may switch users.
for lang in $ENGLISH $CHINESE; do
  new_machine
  if [[ $(id -u) -eq 0 ]] && command -v setpriv >/dev/null; then
    chmod 755 "$WORK" && chmod -R a+rwX "$QOREX_WINROOT"
    printf '#!/bin/sh\nexec setpriv --reuid=nobody --regid=nogroup --clear-groups "%s"\n' "$WORK/Setup" > "$WORK/as-nobody"
    chmod +x "$WORK/as-nobody"
    QOREX_TEST_LANG=$lang run_setup "$WORK/as-nobody"
  else
    QOREX_TEST_LANG=$lang QOREX_TEST_ADMIN=0 run_setup "$WORK/Setup"
  fi
  if [[ $lang == "$ENGLISH" ]]; then
    refused $lang "You do not have administrative privileges on this computer, the program can not be installed!"
  else
    refused $lang "您没有管理员权限，无法进行安装操作！"
  fi
  expect_setup_log
done

# Less than 50 MB free on C: a 40 MB file system where this script may mount
# one, else the stand-in's figure; 52,428,799 bytes are 49 MB and refused,
# 52,428,800 bytes pass.
for lang in $ENGLISH $CHINESE; do
  new_machine
  if [[ $(id -u) -eq 0 ]] && mkdir -p "$QOREX_WINROOT/c" && mount -t tmpfs -o size=40m tmpfs "$QOREX_WINROOT/c" 2>/dev/null; then
    QOREX_TEST_LANG=$lang run_setup "$WORK/Setup"
    expect_setup_log "The C free space is 40M."
    umount "$QOREX_WINROOT/c"
  else
    QOREX_TEST_LANG=$lang QOREX_TEST_FREE_BYTES=52428799 run_setup "$WORK/Setup"
    expect_setup_log "The C free space is 49M."
  fi
  if [[ $lang == "$ENGLISH" ]]; then
    screen_has "$CAPTION_EN The disk C must have at least 50M free space to finish the setup."
  else
    screen_has "$CAPTION_ZH C盘空间不足，安装要求C盘必须有50M以上的空间。"
  fi
done
new_machine
QOREX_TEST_FREE_BYTES=52428800 run_setup "$WORK/Setup"
expect_setup_log "The C free space is 50M." "is-stp started at *" "is-stp ended at *" "Exit main"
new_machine
QOREX_TEST_FAIL=GetDiskFreeSpaceExA:-1:5 run_setup "$WORK/Setup"
expect_setup_log "The C free space is 0M."
screen_has "The disk C must have at least 50M"

# A customization update runs: a real process started as KorvalUpdater.exe on
# this machine (the kernel keeps 15 characters of its name; the snapshot gives
# the whole name).
start_updater
for lang in $ENGLISH $CHINESE; do
  new_machine
  QOREX_TEST_LANG=$lang run_setup "$WORK/Setup"
  if [[ $lang == "$ENGLISH" ]]; then
    screen_has "$CAPTION_EN The client is updating its customization information. Please try again later."
  else
    screen_has "$CAPTION_ZH 客户端正在升级定制信息，请稍后再试。"
  fi
  refused $lang ""
  expect_setup_log "The C free space is *"
done
kill $UPDATER && wait $UPDATER 2>/dev/null || true

# One on another machine (another machine root) is none of this machine's business.
QOREX_WINROOT=$WORK/other QX_CHILD_MS=120000 "$WORK/bin/KorvalUpdater.exe" > /dev/null &
UPDATER=$!
for _ in $(seq 300); do [[ $(cat /proc/$UPDATER/comm 2>/dev/null) == KorvalUpdater.e ]] && break; sleep 0.1; done
new_machine
run_setup "$WORK/Setup"
expect_setup_log "The C free space is *" "is-stp started at *" "is-stp ended at *" "Exit main"
kill $UPDATER && wait $UPDATER 2>/dev/null || true
echo "launcher refusals: ok"
