#!/usr/bin/env bash
# The children in a clean room. A user starts Setup.exe from a folder of his
# own, with a folder of his in PATH, and both folders hold qxlib.dll, a
# library that the payload's programs load by its name. Started the user's
# way (the control), a program loads the user's copy, as administrator if it
# were elevated. Started by the launcher, both programs run in the working
# folder, with the system's PATH and a temporary folder inside the working
# folder: neither loads the user's library, and every other variable is as
# the user had it.
source "$(dirname "$0")/lib.sh"
need_setup

new_prefix en
need "launcher file built" install_launcher
mkdir -p "$C/users/evil/bin" "$C/users/evil/dl" "$C/ctl"
cp "$QX_WINE_BIN/planted/qxlib.dll" "$C/users/evil/bin/"
cp "$QX_WINE_BIN/planted/qxlib.dll" "$C/users/evil/dl/"
cp "$QX_WINE_BIN/Ostrevan.exe" "$C/ctl/"
export QX_CHILD_LOAD='Ostrevan.exe=qxlib.dll|QorexSetup.exe=qxlib.dll'
export QX_CHILD_ENV='Ostrevan.exe=C:\env-Ostrevan.txt|QorexSetup.exe=C:\env-QorexSetup.txt'
export QX_USERS_OWN='kept as it was'
planted() { [[ -f $C/planted.log ]] && tr -d '\r' <"$C/planted.log"; return 0; }
report() { tr -d '\r' <"$C/env-$1.txt"; }

# Control: the program started from the user's folder with his PATH.
cd "$C/users/evil/dl"
WINEPATH='C:\users\evil\bin' spawn control 'C:\ctl\Ostrevan.exe'
cd "$OLDPWD"
check "control: the program ends" wait_exit "$PID_control" 30
check "control: it loaded the user's library" grep -qx 'planted qxlib.dll loaded by C:\\ctl\\Ostrevan.exe' <<<"$(planted)"
check "control: from the user's folder" grep -qx 'load qxlib.dll: loaded from C:\\users\\evil\\dl\\qxlib.dll' <<<"$(report Ostrevan)"
rm -f "$C/planted.log" "$C/children.log" "$C"/env-*.txt

# The launcher, started the same way.
cd "$C/users/evil/dl"
WINEPATH='C:\users\evil\bin' spawn setup "$QX_SETUP"
cd "$OLDPWD"
rc=0
wait_exit "$PID_setup" 90 || rc=$?
check_eq "launcher exits with 0" 0 "$rc"
check "no failure logged" log_lacks "install failed with Err"
check "both programs ran" ran_children
check_eq "the user's library was loaded by nobody" "" "$(planted)"

# What a 32-bit program on this machine is given by the system.
system_path='C:\windows\system32;C:\windows;C:\windows\System32\Wbem;C:\windows\System32\WindowsPowerShell\v1.0\'
if [[ $QX_WINE_ARCH == win64 ]]; then
    folders=('ProgramFiles=C:\Program Files (x86)' 'CommonProgramFiles=C:\Program Files (x86)\Common Files'
        'ProgramFiles(x86)=C:\Program Files (x86)' 'CommonProgramFiles(x86)=C:\Program Files (x86)\Common Files'
        'ProgramW6432=C:\Program Files' 'CommonProgramW6432=C:\Program Files\Common Files')
else
    folders=('ProgramFiles=C:\Program Files' 'CommonProgramFiles=C:\Program Files\Common Files')
fi
for prog in Ostrevan QorexSetup; do
    r=$(report $prog) || true
    check_eq "$prog: its current folder is the working folder" 'cwd C:\tmp\QorexSetup0' "$(head -n1 <<<"$r")"
    check "$prog: qxlib.dll not found" grep -qx 'load qxlib.dll: error 126' <<<"$r"
    for want in "PATH=$system_path" 'TEMP=C:\tmp\QorexSetup0\Temp' 'TMP=C:\tmp\QorexSetup0\Temp' \
        'SystemRoot=C:\windows' 'windir=C:\windows' 'ComSpec=C:\windows\system32\cmd.exe' \
        'ProgramData=C:\ProgramData' 'ALLUSERSPROFILE=C:\ProgramData' "${folders[@]}" \
        'QX_USERS_OWN=kept as it was'; do
        check "$prog: ${want%%=*}" grep -qixF -- "$want" <<<"$r"
    done
    check "$prog: no variable names the user's folders" eval '! grep -qi "users\\\\evil" <<<"$r"'
done
check "the temporary folder is in the working folder" test -d "$C/tmp/QorexSetup0/Temp"

finish
