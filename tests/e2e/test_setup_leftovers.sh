#!/usr/bin/env bash
# Folders a run made for itself alone, when the working folder or C:\tmp
# could not be had, go when it ends; one that cannot go then (on Windows, a
# file someone holds open inside; here an armed failure of the deletion)
# stays, and the next run removes it before it chooses its own folder. It
# takes only folders of the administrators' own: a folder of nobody's under
# such a name stays as it is, and a link under such a name is not followed,
# even to a folder that would pass for the administrators' own.
source "$(dirname "$0")/launcher_lib.sh"

need_nobody

LAUNCHER=$WORK/Setup
make_launcher "$LAUNCHER" Ostrevan.exe QorexSetup.exe data.txt
C=$QOREX_WINROOT/c
WORKDIR=$C/tmp/QorexSetup0
VICTIM=$WORK/victim

fresh() {
  new_machine
  chmod 755 "$QOREX_WINROOT"
  mkdir -p "$C" && chmod 1777 "$C"
  # A folder of root's made as the launcher makes its own (0775): emptied if
  # a link to it were followed.
  rm -rf "$VICTIM" && mkdir -p "$VICTIM/sub" && chmod 775 "$VICTIM" "$VICTIM/sub"
  echo secret > "$VICTIM/secret.txt"
  echo inner > "$VICTIM/sub/inner.txt"
}
victim_state() { (cd "$VICTIM" && find . -printf '%p %m %u %s\n' | sort && find . -type f -exec md5sum {} + | sort); }

# installed: the run installed from its payload.
installed() {
  [[ $(children_log) == $'start Ostrevan.exe -setUpdInfo\nend Ostrevan.exe\nstart QorexSetup.exe\nend QorexSetup.exe' ]] ||
    fail "$1: children: $(children_log)"
  ! setup_log | grep -q 'install failed' || fail "$1: $(setup_log | grep 'install failed')"
  rm -f "$C/children.log"
}

# The launcher's folders of root's beside C:\tmp\QorexSetup0: none is left.
expect_nothing_left() {
  local left
  left=$(cd "$C" && find . -maxdepth 2 \( -name 'tmp.*' -o -name 'QorexSetup[1-9]*' -o -name 'QorexSetup0.*' \) \
    -user 0 | sort)
  [[ -z $left ]] || fail "$1: left behind: $left"
}

# stays_line PATTERN: the UtlFile log says a folder stays; sets STAYED to it.
stays_line() {
  local line
  line=$(module_log UtlFile | grep -xE "utl_CreateTmpDir: ($1) stays for a later run, err 32\.") ||
    fail "no folder stays: $(module_log UtlFile)"
  STAYED=${line#utl_CreateTmpDir: }
  STAYED=${STAYED% stays for a later run, err 32.}
}
host_path() { local p=${1//\\//}; echo "$C/${p#C:/}"; }

echo "--- a numbered working folder that could not go at the end of its run"
fresh
# nobody's working folder, with a file his process holds open inside: it
# cannot be moved aside, and the run goes on in C:\tmp\QorexSetup<number>.
mkdir -p "$C/tmp" && chmod 1777 "$C/tmp"
as_nobody mkdir -p "$WORKDIR"
as_nobody sh -c "echo his > '$WORKDIR/held.txt'"
hold_open "$WORKDIR/held.txt"
QOREX_TEST_FAIL='SetFileInformationByHandle:-1:32:0:\QorexSetup' run_setup "$LAUNCHER"
touch "$SIG/stop"
wait "$HOLDER" || true
installed "first run"
stays_line 'C:\\tmp\\QorexSetup[1-9][0-9]*'
LEFT=$(host_path "$STAYED")
[[ -d $LEFT && $(stat -c '%u %a' "$LEFT") == "0 775" ]] || fail "$STAYED is not a folder of root's"
[[ -f $LEFT/QorexSetup.exe ]] || fail "$STAYED lost its files: the deletion was not stopped"
rm -f "$C/QorexLog"/stp_UtlFile*.log
run_setup "$LAUNCHER"
installed "second run"
[[ ! -e $LEFT ]] || fail "$STAYED was not removed by the next run"
! module_log UtlFile | grep -q 'stays for a later run' || fail "second run: $(module_log UtlFile)"
cmp -s "$CHILD" "$WORKDIR/QorexSetup.exe" || fail "second run: not installed from C:\\tmp\\QorexSetup0"
expect_nothing_left "second run"
echo "ok: a numbered working folder that could not go at the end of its run"

echo "--- a C:\\tmp for one run that could not go at the end of its run"
fresh
# C:\tmp is nobody's file: each run goes on in C:\tmp.<16 hex digits>\QorexSetup0.
as_nobody sh -c "echo his > '$C/tmp'"
QOREX_TEST_FAIL='SetFileInformationByHandle:-1:32:0:\tmp.' run_setup "$LAUNCHER"
installed "first run"
stays_line 'C:\\tmp\.[0-9a-f]{16}'
LEFT=$(host_path "$STAYED")
[[ -d $LEFT && $(stat -c '%u %a' "$LEFT") == "0 775" ]] || fail "$STAYED is not a folder of root's"
[[ -f $LEFT/QorexSetup0/QorexSetup.exe ]] || fail "$STAYED lost its files: the deletion was not stopped"
rm -f "$C/QorexLog"/stp_UtlFile*.log
run_setup "$LAUNCHER"
installed "second run"
[[ ! -e $LEFT ]] || fail "$STAYED was not removed by the next run"
module_log UtlFile | grep -qxE 'utl_CreateTmpDir: goes on in C:\\tmp\.[0-9a-f]{16}\\QorexSetup0\.' ||
  fail "second run: $(module_log UtlFile)"
! module_log UtlFile | grep -q 'stays for a later run' || fail "second run: $(module_log UtlFile)"
[[ $(cat "$C/tmp") == his ]] || fail "C:\\tmp, nobody's file, was changed"
expect_nothing_left "second run"
echo "ok: a C:\\tmp for one run that could not go at the end of its run"

echo "--- folders and links of nobody's under the leftovers' names"
fresh
mkdir -p "$C/tmp" && chmod 1777 "$C/tmp"
as_nobody mkdir -p "$C/tmp/QorexSetup2381051863" "$C/tmp.0123456789abcdef/QorexSetup0"
as_nobody chmod 775 "$C/tmp/QorexSetup2381051863" "$C/tmp.0123456789abcdef"
as_nobody sh -c "echo his > '$C/tmp/QorexSetup2381051863/his.txt'"
as_nobody sh -c "echo his > '$C/tmp.0123456789abcdef/QorexSetup0/his.txt'"
as_nobody ln -s "$VICTIM" "$C/tmp/QorexSetup17"
as_nobody ln -s "$VICTIM" "$C/tmp.00000000000000ab"
# Links of root's, to a folder that is root's as the launcher makes its own.
ln -s "$VICTIM" "$C/tmp/QorexSetup19"
ln -s "$VICTIM" "$C/tmp.00000000000000cd"
mine() { (cd "$C" && find tmp/QorexSetup2381051863 tmp/QorexSetup17 tmp/QorexSetup19 tmp.0123456789abcdef \
  tmp.00000000000000ab tmp.00000000000000cd -printf '%p %m %u %l\n' | sort); }
before=$(mine)
victim_before=$(victim_state)
run_setup "$LAUNCHER"
installed "the run"
[[ $(mine) == "$before" ]] || fail "nobody's folders or the links changed:"$'\n'"$(mine)"
[[ $(victim_state) == "$victim_before" ]] || fail "a link was followed: the victim folder changed"
! module_log UtlFile | grep -q 'stays for a later run' || fail "$(module_log UtlFile)"
echo "ok: folders and links of nobody's under the leftovers' names"

echo "leftovers of earlier runs: ok"
