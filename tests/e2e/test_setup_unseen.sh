#!/usr/bin/env bash
# Nobody to ask: run in the services' session 0 (as SYSTEM by a deployment
# tool), or on a window station nobody sees, the launcher shows no window. A
# protected upgrade ends as no password given, with a line that says why; a
# refusal is logged, in the chosen language, instead of shown. Where a box
# would wait for ever, each run is given a bounded time and must end in it.
# Nothing changes where a user sees the windows (test_setup_refusals.sh).
source "$(dirname "$0")/launcher_lib.sh"

make_launcher "$WORK/Setup" Ostrevan.exe QorexSetup.exe
NOBODY="Nobody can see the message: "

# unseen HOW [VAR=VALUE...]: one run where nobody sees the windows, HOW being
# "session0" or "station"; it must end within 60 s with exit code 0, with no
# box and no dialog on the screen.
unseen() {
  local how=$1; shift
  local where=QOREX_TEST_WINSTA_VISIBLE=0
  [[ $how == session0 ]] && where=QOREX_TEST_SESSION=0
  local rc=0
  env "$where" "$@" timeout 60 "$WORK/Setup" < /dev/null > "$WORK/screen" 2>&1 || rc=$?
  [[ $rc -ne 124 ]] || fail "$how: the launcher still waits after 60 s (a window nobody sees)"
  [[ $rc -eq 0 ]] || fail "$how: exit code $rc"
  screen_lacks "[Qorex Setup]"
  screen_lacks "[安装Qorex智能客户端]"
  screen_lacks "Uninstall Password"
}
nothing_done() {
  [[ ! -e $QOREX_WINROOT/c/tmp/QorexSetup0/Ostrevan.exe ]] || fail "$1: unpacked"
  [[ -z $(children_log) ]] || fail "$1: started a program"
}

for how in session0 station; do
  # A protected upgrade: nobody can give the password.
  new_machine
  protected_client secret
  unseen $how
  expect_setup_log "The C free space is *" "Nobody can see the password dialog: the password cannot be asked." "Exit main"
  nothing_done "$how, password"

  # The refusals, each logged with the text its box would show.
  new_machine
  unseen $how QOREX_TEST_ADMIN=0
  expect_setup_log "${NOBODY}You do not have administrative privileges on this computer, the program can not be installed!"
  nothing_done "$how, not an administrator"

  new_machine
  unseen $how QOREX_TEST_FREE_BYTES=52428799
  expect_setup_log "The C free space is 49M." "${NOBODY}The disk C must have at least 50M free space to finish the setup."
  nothing_done "$how, no space"

  # In Chinese, the GBK text as the box would show it.
  new_machine
  unseen $how QOREX_TEST_LANG=$CHINESE QOREX_TEST_ADMIN=0
  [[ $(setup_log | iconv -f GBK -t UTF-8) == "${NOBODY}您没有管理员权限，无法进行安装操作！" ]] ||
    fail "$how: Chinese refusal logged as: $(setup_log | iconv -f GBK -t UTF-8 -c)"
done

# Another launcher holds the single-instance event: the second's two-line
# message is one log line, its line feed a blank.
new_machine
first_launcher_at_prompt
unseen station
exec 3>&-
wait $FIRST
expect_setup_log "The C free space is *" "${NOBODY}A previous instance is still running.  Please try it later." \
  "Exit main"

# A customization update runs: a real process named KorvalUpdater.exe.
start_updater
new_machine
unseen session0
expect_setup_log "The C free space is *" \
  "${NOBODY}The client is updating its customization information. Please try again later."
nothing_done "update running"
kill $UPDATER && wait $UPDATER 2>/dev/null || true

# Where nobody sees the windows but nothing needs asking, it installs as ever.
new_machine
unseen station
expect_setup_log "The C free space is *" "is-stp started at *" "is-stp ended at *" "Exit main"
echo "launcher with nobody to ask: ok"
