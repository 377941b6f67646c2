#!/usr/bin/env bash
# Who may touch the working folder. Before the launcher unpacks anything into
# C:\tmp\QorexSetup0 it makes the folder the administrators' own: owner
# BUILTIN\Administrators and a protected access list of three inheritable
# entries (SYSTEM and Administrators full control, Users read and execute),
# so that what it unpacks there inherits them, from its creation on. A folder
# it finds, however open, is not the administrators' own: it is moved aside
# and a new one made.
#
# The descriptors are read back with qxacl.exe as SDDL. A Wine that keeps no
# security descriptor for a file (it derives one from the Unix owner and mode
# bits) cannot show the owner, the protection or the entries: the scenario
# then checks only what maps onto the mode bits (nobody but the owner may
# write) and ends as skipped, naming what Wine returned.
source "$(dirname "$0")/lib.sh"
need_setup
QX_ACL=$QX_WINE_BIN/qxacl.exe
[[ -f $QX_ACL ]] || skip "$QX_ACL is not built (cmake --build --preset mingw)"

WORKDIR='C:\tmp\QorexSetup0'
# The descriptor the launcher gives its working folder.
WANT_SDDL='O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)'

# acl ARGS...: qxacl.exe in the current prefix, without CRs.
acl() {
    local out rc=0
    out=$(wine "$QX_ACL" "$@") || rc=$?
    out=${out//$'\r'/}
    [[ -z $out ]] || printf '%s\n' "$out"
    return $rc
}

# --- reading SDDL -----------------------------------------------------------------------

# Access masks of file objects, and the rights that change a file or its
# descriptor.
declare -A RIGHT=([FA]=0x1f01ff [FR]=0x120089 [FW]=0x120116 [FX]=0x1200a0
    [GA]=0x1f01ff [GR]=0x120089 [GW]=0x120116 [GX]=0x1200a0
    [RC]=0x20000 [SD]=0x10000 [WD]=0x40000 [WO]=0x80000)
WRITE_RIGHTS=$((0x2 | 0x4 | 0x10 | 0x40 | 0x100 | 0x10000 | 0x40000 | 0x80000))
READ_EXECUTE=$((0x1200a9))
# Well-known SIDs by their SDDL names.
declare -A SID_NAME=([S-1-5-18]=SY [S-1-5-32-544]=BA [S-1-5-32-545]=BU [S-1-1-0]=WD
    [S-1-5-11]=AU [S-1-5-4]=IU)
# Groups every user is in: none of them may write.
EVERY_USER="BU WD AU IU"

# mask_of RIGHTS: the access mask of an ACE's rights field, in decimal, with
# generic rights mapped to the file rights they stand for.
mask_of() {
    local r=$1 m=0 t
    if [[ $r =~ ^0[xX][0-9a-fA-F]+$ ]]; then
        m=$((r))
        (((m & 0x10000000) != 0)) && m=$(((m | 0x1f01ff) & ~0x10000000))
        (((m & 0x80000000) != 0)) && m=$(((m | 0x120089) & ~0x80000000))
        (((m & 0x40000000) != 0)) && m=$(((m | 0x120116) & ~0x40000000))
        (((m & 0x20000000) != 0)) && m=$(((m | 0x1200a0) & ~0x20000000))
    else
        while [[ -n $r ]]; do
            t=${r:0:2}
            r=${r:2}
            [[ -n ${RIGHT[$t]:-} ]] || return 1
            m=$((m | RIGHT[$t]))
        done
    fi
    echo "$m"
}

# sddl_parse SDDL: sets SD_OWNER (an SDDL name where there is one), SD_DFLAGS
# (the DACL's flags: P protected, AI, AR) and SD_ACES, one "TYPE;FLAGS;MASK;SID"
# per entry with the flags sorted (CI,OI) and the mask in hex. Fails on text
# it does not understand.
sddl_parse() {
    local s=$1 rest ace type flags rights sid mask
    SD_OWNER='' SD_DFLAGS='' SD_ACES=()
    [[ $s =~ ^O:(S-1-[0-9-]+|[A-Z][A-Z])D:([A-Z]*)(.*)$ ]] || return 1
    SD_OWNER=${BASH_REMATCH[1]}
    SD_OWNER=${SID_NAME[$SD_OWNER]:-$SD_OWNER}
    SD_DFLAGS=${BASH_REMATCH[2]}
    rest=${BASH_REMATCH[3]}
    while [[ -n $rest ]]; do
        [[ $rest =~ ^\(([^\)]*)\)(.*)$ ]] || return 1
        ace=${BASH_REMATCH[1]}
        rest=${BASH_REMATCH[2]}
        IFS=';' read -r type flags rights _ _ sid <<<"$ace"
        mask=$(mask_of "$rights") || return 1
        sid=${SID_NAME[$sid]:-$sid}
        flags=$(grep -o .. <<<"$flags" | sort | paste -sd, - || true)
        SD_ACES+=("$type;$flags;$(printf '0x%x' "$mask");$sid")
    done
}

# secured SDDL: exactly the working folder's descriptor: owner Administrators,
# protected, the three inheritable entries in any order.
secured() {
    sddl_parse "$1" || { echo "cannot read '$1'" >&2; return 1; }
    local got want
    got=$(printf '%s\n' "${SD_ACES[@]}" | sort)
    want=$(printf '%s\n' 'A;CI,OI;0x1f01ff;SY' 'A;CI,OI;0x1f01ff;BA' 'A;CI,OI;0x1200a9;BU' | sort)
    [[ $SD_OWNER == BA && $SD_DFLAGS == *P* && $got == "$want" ]] && return 0
    echo "owner $SD_OWNER, DACL flags '$SD_DFLAGS', entries: ${SD_ACES[*]}" >&2
    return 1
}

# users_cannot_write SDDL: no entry that applies to the object itself lets a
# group every user is in write to it or change its descriptor.
users_cannot_write() {
    sddl_parse "$1" || { echo "cannot read '$1'" >&2; return 1; }
    local a type flags mask sid
    for a in "${SD_ACES[@]}"; do
        IFS=';' read -r type flags mask sid <<<"$a"
        [[ $type == A && $flags != *IO* && " $EVERY_USER " == *" $sid "* ]] || continue
        if (((mask & WRITE_RIGHTS) != 0)); then
            echo "$sid may write: $a" >&2
            return 1
        fi
    done
    return 0
}

# inherits_user_read SDDL: an inherited entry gives Users read and execute.
inherits_user_read() {
    sddl_parse "$1" || { echo "cannot read '$1'" >&2; return 1; }
    local a type flags mask sid
    for a in "${SD_ACES[@]}"; do
        IFS=';' read -r type flags mask sid <<<"$a"
        [[ $type == A && $sid == BU && $flags == *ID* && $flags != *IO* ]] || continue
        (((mask & READ_EXECUTE) == READ_EXECUTE)) && return 0
    done
    echo "no inherited read and execute entry for Users: ${SD_ACES[*]}" >&2
    return 1
}

# fails COMMAND...: the check command must fail (its explanation not shown).
fails() { ! "$@" 2>/dev/null; }

# The parser itself, on descriptors written the way Windows writes them.
check "parser: the working folder's descriptor" secured "$WANT_SDDL"
check "parser: entries in another order, mask in letters" \
    secured 'O:S-1-5-32-544D:PAI(A;CIOI;0x1200a9;;;S-1-5-32-545)(A;OICI;FA;;;BA)(A;OICI;FA;;;S-1-5-18)'
check "parser: not protected is not secured" \
    fails secured 'O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)'
check "parser: a fourth entry is not secured" fails secured "${WANT_SDDL}(A;;FA;;;WD)"
check "parser: another owner is not secured" fails secured "O:SY${WANT_SDDL#O:BA}"
check "parser: Everyone's full control is write" fails users_cannot_write 'O:BAD:(A;OICI;FA;;;WD)'
check "parser: Users' generic write is write" fails users_cannot_write 'O:BAD:(A;;0x40000000;;;BU)'
check "parser: an inherit-only entry does not apply to the object" \
    users_cannot_write 'O:BAD:(A;OICIIO;FA;;;WD)'
check "parser: an inherited read and execute entry" \
    inherits_user_read 'O:BAD:AI(A;ID;FA;;;SY)(A;ID;0x1200a9;;;BU)'
check "parser: not inherited is not inherited" fails inherits_user_read 'O:BAD:(A;;0x1200a9;;;BU)'

new_prefix en
need "launcher file built" install_launcher

# --- does this Wine keep security descriptors?
# A folder of our own gets the working folder's descriptor through the same
# call the launcher makes; what comes back says whether the owner, the
# protection and the entries can be seen at all.
mkdir -p "$C/acl-probe"
need "qxacl sets a descriptor" acl --set 'C:\acl-probe' "$WANT_SDDL"
probe=$(acl 'C:\acl-probe') || true
one_sddl_line() { [[ $1 =~ ^O:[^[:space:]]+D:[^[:space:]]*$ ]]; }
need "qxacl prints one SDDL line" one_sddl_line "$probe"
stored=1
secured "$probe" 2>/dev/null || stored=0
rc=0
err=$(wine "$QX_ACL" 'C:\no-such-folder' 2>&1 >/dev/null) || rc=$?
check "qxacl fails on a missing path" test "$rc" -ne 0
check "qxacl names the failed call and its error" grep -q 'GetNamedSecurityInfoA failed with error 2 ' <<<"$err"

# run_setup WHAT: one launcher run on the clean path, to its end.
run_setup() {
    local what=$1 rc=0
    spawn setup "$QX_SETUP"
    wait_exit "$PID_setup" 90 || rc=$?
    check_eq "$what: exit code 0" 0 "$rc"
    check "$what: Exit main logged" log_has "Exit main"
    check "$what: the working folder was not refused" log_lacks "install failed with Err 351"
    check "$what: children ran" ran_children
    check "$what: Ostrevan.exe unpacked intact" cmp -s "$QX_WINE_BIN/Ostrevan.exe" "$C/tmp/QorexSetup0/Ostrevan.exe"
}

# check_folder WHAT: the working folder's and an unpacked file's descriptors.
check_folder() {
    local what=$1 dir file
    dir=$(acl "$WORKDIR") || true
    file=$(acl "$WORKDIR\\Ostrevan.exe") || true
    echo "$what: working folder $dir"
    echo "$what: unpacked file  $file"
    check "$what: no user may write to the working folder" users_cannot_write "$dir"
    check "$what: no user may write to an unpacked file" users_cannot_write "$file"
    if ((stored)); then
        check "$what: working folder owned by Administrators, protected, SY/BA full, BU read+execute, inheritable" \
            secured "$dir"
        check "$what: the unpacked file inherits read and execute for Users" inherits_user_read "$file"
    fi
}

# First run: the launcher creates the folder.
test ! -e "$C/tmp/QorexSetup0" || bad "the working folder exists before the first run"
run_setup "new folder"
check_folder "new folder"

# Second run: the folder is there already, open to everyone.
reset_run
mkdir -p "$C/tmp/QorexSetup0"
need "folder open to Everyone beforehand" acl --set "$WORKDIR" 'D:P(A;OICI;FA;;;WD)'
before=$(acl "$WORKDIR") || true
echo "existing folder before the run: $before"
need "Everyone may write to it before the run" fails users_cannot_write "$before"
run_setup "existing folder"
check_folder "existing folder"

if ((!stored)) && ((QX_FAILED == 0)); then
    echo "$QX_RUN: $QX_PASSED passed; owner, protection and entries not checked"
    skip "this Wine keeps no security descriptor for a file: after SetNamedSecurityInfoA with" \
        "$WANT_SDDL, GetNamedSecurityInfoA returns $probe (derived from the Unix owner and mode" \
        "bits; a Wine that stores descriptors in the user.wine.sd extended attribute shows them)"
fi
finish
