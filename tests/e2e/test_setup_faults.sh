#!/usr/bin/env bash
# Platform calls of the entry that fail: each gives its log lines and outcome,
# and the launcher still exits with 0.
source "$(dirname "$0")/launcher_lib.sh"

make_launcher "$WORK/Setup" Ostrevan.exe QorexSetup.exe
NOT_ADMIN="[Qorex Setup] You do not have administrative privileges on this computer, the program can not be installed!"
RAN=("The C free space is *" "is-stp started at *" "is-stp ended at *" "Exit main")

# case FAULTS INPUT EXPECTED-SCREEN-TEXT LOG-LINE...
case_() {
  local faults=$1 input=$2 screen=$3; shift 3
  new_machine
  [[ $input == protected ]] && protected_client pw
  QOREX_TEST_FAIL=$faults run_setup "$WORK/Setup" "${PASSWORD_INPUT-}"
  expect_setup_log "$@"
  if [[ -n $screen ]]; then screen_has "$screen"; else screen_lacks "[Qorex Setup]"; fi
}

# No event (an object of someone else's under its name keeps the launcher out):
# it stops nothing; the launcher says so and installs.
case_ "CreateEventA:-1:5" "" "" "evnt_Qorex_stpDamon cannot be created, Err 5; going on." "${RAN[@]}"

# The machine guard: no private namespace to be had (a system without them)
# gives the machine-wide name, silently; a guard that cannot be had at all
# stops nothing either, and is logged.
case_ "CreateBoundaryDescriptorW:-1:120" "" "" "${RAN[@]}"
case_ "CreatePrivateNamespaceW:-1:5" "" "" "${RAN[@]}"
case_ "CreatePrivateNamespaceW:-1:5,CreateMutexW:-1:6" "" "" \
  'Global\QorexSetupLauncherGuard cannot be opened, Err 6; going on without it.' "${RAN[@]}"
case_ "CreateMutexW:-1:5" "" "" 'QorexSetup\LauncherGuard cannot be opened, Err 5; going on without it.' "${RAN[@]}"
case_ "AllocateAndInitializeSid:1:8" "" "" "The launcher guard cannot be secured, Err 8; going on without it." \
  "${RAN[@]}"

# The administrator check: each failure counts as "not an administrator".
case_ "OpenProcessToken:1:5" "" "$NOT_ADMIN" "Cannot open process token"
case_ "GetTokenInformation:-1:5" "" "$NOT_ADMIN" "GetTokenInformation error"
case_ "AllocateAndInitializeSid:1:8:2" "" "$NOT_ADMIN" "Cannot create SID for Administrators with Err:8."

# Free space: without GetDiskFreeSpaceExA the older call answers.
case_ "GetProcAddress:-1:127:0:GetDiskFreeSpaceExA" "" "" "${RAN[@]}"
case_ "GetProcAddress:-1:127:0:GetDiskFreeSpaceExA,GetDiskFreeSpaceA:-1:21" "" "[Qorex Setup] The disk C must have at least 50M" \
  "The C free space is 0M."

# The probe cannot list processes: the launcher goes on, the probe logs.
case_ "CreateToolhelp32Snapshot:-1:8" "" "" "The C free space is *" "is-stp started at 600" "is-stp ended at 0." \
  "Exit main"
module_log waitSetup | grep -x "chkProcExist: createToolSnap failed with err: 8" >/dev/null || fail "probe log"

# A failing message fetch is logged and fetched again.
PASSWORD_INPUT='pw\n' case_ "GetMessageA:2:87" protected "" "The C free space is *" \
  " handle the error and possibly exit" " handle the error and possibly exit" "g_bExit = TRUE;" \
  "Begin UnpackAndSetup" "is-stp started at *" "is-stp ended at *" "Exit main"

# No dialog: nothing could ever end the prompt, so the launcher ends as if cancelled.
PASSWORD_INPUT='pw\n' case_ "CreateDialogParamA:-1:1813" protected "" "The C free space is *" "Exit main"

# A start that fails is not examined: the helper's wait ends at the first probe,
# the inner setup is waited for 600 times 50 ms.
case_ "ShellExecuteA:-1:2" "" "" "The C free space is *" "is-stp started at 600" "is-stp ended at 0." "Exit main"
echo "launcher faults: ok"
