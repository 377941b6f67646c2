#!/usr/bin/env bash
# qorexkit logs on the logs Setup.exe writes under Wine: an installed run with
# the password given, then one where the password dialog is cancelled, read
# from the prefix's c:\QorexLog by the Linux qorexkit (when built) and by
# qorexkit.exe under Wine.
source "$(dirname "$0")/lib.sh"
need_setup
[[ -f $QX_MINGW/qorexkit.exe ]] || skip "$QX_MINGW/qorexkit.exe is not built"

new_prefix en
need "launcher file built" install_launcher
protect 'Qorex@2026'
CAP=$PWD_CAP_EN

spawn setup "$QX_SETUP"
need "password dialog appears" wait_window "$PID_setup" "$CAP"
check "right password typed" drv type "$CAP" 1001 'Qorex@2026'
check "OK pressed" drv press "$CAP" 1
rc=0
wait_exit "$PID_setup" 90 || rc=$?
check_eq "installed run: exit code 0" 0 "$rc"
check "installed run: the children ran" ran_children

spawn setup2 "$QX_SETUP"
need "password dialog appears again" wait_window "$PID_setup2" "$CAP"
check "Cancel pressed" drv press "$CAP" 2
rc=0
wait_exit "$PID_setup2" 60 || rc=$?
check_eq "cancelled run: exit code 0" 0 "$rc"

# Wine keeps no access lists, so each run finds the log folder of the run
# before not the administrators' own and moves it aside (QorexLog.<hex>):
# the machine's lines are put back together, older folders first, as an
# administrator collecting this machine's logs would.
gather_logs() {
    local d f
    for d in $(ls -dtr "$C"/QorexLog.* 2>/dev/null); do
        for f in "$d"/*; do
            cat "$f" "$C/QorexLog/${f##*/}" >"$QX_WORK/merged" 2>/dev/null || true
            mv "$QX_WORK/merged" "$C/QorexLog/${f##*/}"
        done
        rm -rf "$d"
    done
}
gather_logs

# json_runs: "outcome password files from to" of each run, from --json on standard input.
json_runs() {
    python3 -c 'import json, sys
objs = [json.loads(l) for l in sys.stdin]
assert objs[-1]["type"] == "summary" and objs[-1]["runs"] == len(objs) - 1, objs[-1]
for o in objs[:-1]:
    print(o["outcome"], o["password"], o["files"], o["from_version"], o["to_version"], o["helper_seconds"] is not None)'
}
want="installed given 2 5.01.0123 5.02.0456 True
no-password not-given 0 5.01.0123 5.02.0456 False"

if [[ -n $QX_NATIVE && -x $QX_NATIVE/qorexkit ]]; then
    out=$("$QX_NATIVE/qorexkit" logs --json "$C/QorexLog") || bad "Linux qorexkit logs: exit $?"
    check_eq "Linux qorexkit logs: the two runs" "$want" "$(json_runs <<<"$out")"
fi
wout=$(wine "$QX_MINGW/qorexkit.exe" logs --json 'c:\QorexLog' | tr -d '\r')
check_eq "qorexkit.exe logs: the two runs" "$want" "$(json_runs <<<"$wout")"
text=$(wine "$QX_MINGW/qorexkit.exe" logs 'c:\QorexLog' | tr -d '\r')
check "qorexkit.exe logs: a block per run" grep -qE '^QorexLog  setup[0-9]{10}\.log  .*  installed$' <<<"$text"
check "qorexkit.exe logs: the summary" grep -q '^summary: 2 runs on 1 machine (' <<<"$text"
rc=0
wine "$QX_MINGW/qorexkit.exe" logs 'c:\NoSuchFolder' >/dev/null 2>&1 || rc=$?
check_eq "qorexkit.exe logs: a folder that cannot be read, exit 1" 1 "$rc"

finish
