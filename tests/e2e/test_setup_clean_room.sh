#!/usr/bin/env bash
# The children in a clean room, against the user nobody: he starts nothing
# himself, but the launcher (run as root, as an elevated launcher runs) is
# started from his folder with his PATH and TEMP. The children run in the
# working folder, with the system's PATH and a temporary folder of the
# administrators' own, which nobody can write into or replace while they run.
source "$(dirname "$0")/launcher_lib.sh"

need_nobody

make_launcher "$WORK/Setup" Ostrevan.exe QorexSetup.exe
new_machine
C=$QOREX_WINROOT/c
mkdir -p "$C/users/evil/dl" "$C/users/evil/bin" "$C/users/evil/Temp"
chmod 755 "$QOREX_WINROOT" "$C" "$C/users"
chown -R nobody:nogroup "$C/users/evil"

# The helper waits for a go, so that nobody can try his moves while it runs.
(
  cd "$C/users/evil/dl"
  env PATH='C:\users\evil\bin;C:\WINDOWS\system32' TEMP='C:\users\evil\Temp' TMP='C:\users\evil\Temp' \
    QX_CHILD_WAIT="Ostrevan.exe=$WORK/go" QX_CHILD_ENV="Ostrevan.exe=$WORK/env.txt" \
    /usr/bin/timeout 120 "$WORK/Setup" </dev/null >"$WORK/screen" 2>&1
) &
setup=$!
for _ in $(seq 300); do [[ -f $WORK/env.txt ]] && break; sleep 0.1; done
[[ -f $WORK/env.txt ]] || fail "the helper did not start"
TEMPDIR=$C/tmp/QorexSetup0/Temp
[[ -d $TEMPDIR ]] || fail "no temporary folder in the working folder"
! as_nobody touch "$TEMPDIR/planted.dll" 2>/dev/null || fail "nobody wrote into the children's temporary folder"
! as_nobody mv "$TEMPDIR" "$C/tmp/QorexSetup0/Temp.his" 2>/dev/null || fail "nobody moved the temporary folder"
! as_nobody mkdir "$C/tmp/QorexSetup0/Temp2" 2>/dev/null || fail "nobody made a folder in the working folder"
touch "$WORK/go"
wait $setup || fail "the launcher ended with $?"
expect_setup_log "The C free space is *" "is-stp started at *" "is-stp ended at *" "Exit main"

env_of() { grep -xF -- "$1" "$WORK/env.txt" >/dev/null || fail "the helper lacks $1:"$'\n'"$(cat "$WORK/env.txt")"; }
[[ $(head -n1 "$WORK/env.txt") == "cwd $(realpath "$C/tmp/QorexSetup0")" ]] || fail "cwd: $(head -n1 "$WORK/env.txt")"
env_of 'PATH=C:\WINDOWS\system32;C:\WINDOWS;C:\WINDOWS\System32\Wbem;C:\WINDOWS\System32\WindowsPowerShell\v1.0\'
env_of 'TEMP=C:\tmp\QorexSetup0\Temp'
env_of 'TMP=C:\tmp\QorexSetup0\Temp'
# (The shell's PWD, which names the folder it was started from, is no place
# to look for programs: it stays as it was, like every other variable.)
[[ -z $(grep -v '^PWD=' "$WORK/env.txt" | grep evil) ]] || fail "a variable names nobody's folders: $(grep evil "$WORK/env.txt")"
[[ -z $(ls -A "$C/users/evil/Temp") ]] || fail "something was put into nobody's TEMP"
echo "children in a clean room: ok"
