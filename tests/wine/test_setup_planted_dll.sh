#!/usr/bin/env bash
# A version.dll and a dbghelp.dll planted beside Setup.exe, with Wine told to
# prefer DLLs found on disk (WINEDLLOVERRIDES n,b): the launcher never loads
# the planted dbghelp.dll and never calls into the planted version.dll. The
# planted DLLs note every load and every call in c:\planted.log, and Wine's
# loader trace (+loaddll) names every DLL file it maps.
#
# Wine's own user32.dll imports version.dll and asks it for file versions
# (GetFileVersionInfoSizeW), so under this override the planted version.dll is
# mapped into every GUI program, whatever the program does; for version.dll
# the check is therefore that none of the launcher's calls (the ANSI ones)
# reaches it.
#
# Control first: the sample program, which imports both DLLs the ordinary way,
# does load and call the planted copies, so the check sees a use when there is one.
source "$(dirname "$0")/lib.sh"

new_prefix en
planted=$QX_WINE_BIN/planted
export WINEDLLOVERRIDES="version,dbghelp=n,b"
notes() { [[ -f $C/planted.log ]] && tr -d '\r' <"$C/planted.log"; return 0; }

mkdir -p "$C/app"
cp "$QX_WINE_BIN/qxsample.exe" "$planted/version.dll" "$planted/dbghelp.dll" "$C/app/"
WINEDEBUG=-all,+loaddll spawn sample 'C:\app\qxsample.exe' msgbox Planted "a planted DLL check"
need "control: sample shows its message box" drv wait-window Planted
check "control: OK pressed" drv press Planted 1
check "control: sample ends" wait_exit "$PID_sample" 20
check "control: the loader trace shows the planted file" grep -qiF 'Loaded L"C:\\app\\dbghelp.dll"' "$QX_WORK/sample.out"
check "control: planted dbghelp.dll noted its load" \
    grep -qxF 'planted dbghelp.dll loaded by C:\app\qxsample.exe' <<<"$(notes)"
check "control: and the sample's call" \
    grep -qxF 'planted dbghelp.dll called MakeSureDirectoryPathExists by C:\app\qxsample.exe' <<<"$(notes)"
check "control: planted version.dll noted the sample's ANSI call" \
    grep -qxF 'planted version.dll called GetFileVersionInfoSizeA by C:\app\qxsample.exe' <<<"$(notes)"

need_setup
rm -f "$C/planted.log"
need "launcher file built" install_launcher
cp "$planted/version.dll" "$planted/dbghelp.dll" "$C/dist/"
# A protected client, so that the launcher compares file versions (version.dll).
protect 'Plant@1'
WINEDEBUG=-all,+loaddll spawn setup "$QX_SETUP"
need "password dialog appears" wait_window "$PID_setup" "Uninstall Password"
check "right password typed" drv type "Uninstall Password" 1001 'Plant@1'
check "OK pressed" drv press "Uninstall Password" 1
rc=0
wait_exit "$PID_setup" 90 || rc=$?
check_eq "launcher ran to its end with exit code 0" 0 "$rc"
check "it read its own file version" grep -qF 'IsUninstallPrompt:utl_GetFileVersion succ.' <<<"$(module_log setup)"
check "it installed" ran_children
check "planted dbghelp.dll: no load, no call" eval '! grep -qF "planted dbghelp.dll" <<<"$(notes)"'
check "the loader never mapped C:\\dist\\dbghelp.dll" file_lacks "$QX_WORK/setup.out" 'Loaded L"C:\\dist\\dbghelp.dll"'
check "planted version.dll: none of the launcher's calls" \
    eval '! grep -qE "^planted version\.dll called [A-Za-z]+A by C:\\\\dist\\\\Setup\.exe$" <<<"$(notes)"'
if grep -qiF 'Loaded L"C:\\dist\\version.dll"' "$QX_WORK/setup.out"; then
    echo "(note: Wine mapped C:\\dist\\version.dll into the launcher for its own user32.dll)"
fi
echo "-- planted.log:"
notes | sed 's/^/   /'

finish
