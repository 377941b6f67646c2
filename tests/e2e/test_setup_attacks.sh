#!/usr/bin/env bash
# A user who is not an administrator against the launcher, which runs as root:
# the real user nobody plants files, folders and symbolic links in C:\tmp and
# c:\QorexLog before a run, and tries to replace, rename and write things
# while the helper program runs; swaps the launcher's own file in a folder of
# his while the password dialog waits; and points the environment the
# launcher inherits (CommonProgramFiles, SystemRoot) at folders of his. Drive
# C: lets every user make folders in it and nobody rename another's, as on
# Windows.
#
# Whatever the attack, the launcher starts only the payload's own programs,
# exactly as unpacked, or refuses and says why; what lies outside its folders
# (a victim folder of root's) keeps its content and modes. A folder of
# nobody's is never used: it is moved aside whole. Hard links and handles
# held open are shown under Wine (tests/wine/test_setup_attacks.sh): here
# nobody may not link root's files. As on Windows (the stand-in's model), a
# descriptor open inside a folder keeps it from being renamed, and one open on
# a file keeps its name taken after a plain deletion until it closes. None of his attempts keeps root from
# installing: the run goes on in a fresh folder of root's and says so.
source "$(dirname "$0")/launcher_lib.sh"

need_nobody

LAUNCHER=$WORK/Setup
make_launcher "$LAUNCHER" Ostrevan.exe QorexSetup.exe data.txt
VICTIM=$WORK/victim
ATTACKER=$WORK/attacker.sh
# Run as root it leaves a mark that nobody could not have made.
printf '#!/bin/sh\necho "$0 ran" >> %s/pwned\n' "$WORK" > "$ATTACKER"
chmod 755 "$ATTACKER"
C=$QOREX_WINROOT/c
TMPDIR_=$C/tmp
WORKDIR=$C/tmp/QorexSetup0
LOGDIR=$C/QorexLog
# Shorter waits, yet the launcher's wait for the helper (600 polls) still
# lasts a minute and more, longer than any attack takes on a busy machine.
export QOREX_TEST_SLEEP_DIVISOR=4

fresh() {
  new_machine
  chmod 755 "$QOREX_WINROOT"
  mkdir -p "$C" && chmod 1777 "$C"
  rm -rf "$VICTIM" "$WORK/pwned" "$WORK/go" "$WORK/attempts"
  mkdir -p "$VICTIM/sub"
  echo secret > "$VICTIM/secret.txt"
  echo "read-only" > "$VICTIM/ro.txt" && chmod 444 "$VICTIM/ro.txt"
  echo inner > "$VICTIM/sub/inner.txt"
}
victim_state() { (cd "$VICTIM" && find . -printf '%p %m %s\n' | sort && find . -type f -exec md5sum {} + | sort); }

# attempt WHAT COMMAND...: one move of the attacker's as nobody; its outcome
# is recorded, not asserted (the defence is judged by what follows).
attempt() {
  local what=$1; shift
  if as_nobody "$@" 2>/dev/null; then echo "$what: done"; else echo "$what: refused"; fi >> "$WORK/attempts"
}

# --- the attacks: before_X runs before the launcher, during_X while the helper runs

before_planted() {  # nobody's own C:\tmp and working folder, full of traps
  as_nobody mkdir -p "$WORKDIR"
  as_nobody chmod 777 "$TMPDIR_" "$WORKDIR"
  as_nobody cp "$ATTACKER" "$WORKDIR/QorexSetup.exe"
  as_nobody ln -s "$VICTIM/secret.txt" "$WORKDIR/Ostrevan.exe"
  as_nobody ln -s "$VICTIM/ro.txt" "$WORKDIR/data.txt"
  as_nobody ln -s "$VICTIM" "$WORKDIR/ZRP"
  as_nobody mkdir -p "$WORKDIR/sub"
  as_nobody ln -s "$VICTIM/sub" "$WORKDIR/sub/deeper"
}
before_workdir_link() { as_nobody mkdir -p "$TMPDIR_"; as_nobody ln -s "$VICTIM" "$WORKDIR"; }
before_tmp_link() { as_nobody ln -s "$VICTIM" "$TMPDIR_"; }
before_logdir_link() { as_nobody ln -s "$VICTIM" "$LOGDIR"; }
before_log_links() {  # today's file and files of the weekly clean-up as links
  as_nobody mkdir -p "$LOGDIR"
  as_nobody chmod 777 "$LOGDIR"
  as_nobody ln -s "$VICTIM/secret.txt" "$LOGDIR/setup${STAMP}.log"
  as_nobody ln -s "$VICTIM/ro.txt" "$LOGDIR/stp_UtlFile2026120102.log"
  as_nobody ln -s "$VICTIM/secret.txt" "$LOGDIR/setup2026120102.log"
  as_nobody ln -s "$VICTIM/sub" "$LOGDIR/setup2026112402.log"
}
before_own_tmp() { as_nobody mkdir -p "$TMPDIR_"; }
before_held_workdir() {  # nobody's working folder, kept open by a process of his
  as_nobody mkdir -p "$WORKDIR"
  as_nobody chmod 777 "$TMPDIR_" "$WORKDIR"
  # The signals between this script and nobody's process, in a folder he may write.
  rm -rf "$SIG" && mkdir -p "$SIG" && chown nobody "$SIG"
  # The system's interpreter: one in root's home is not nobody's to run.
  as_nobody /usr/bin/python3 -c '
import os, sys, time
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)
open(sys.argv[4], "w").close()
for _ in range(2400):
    if os.path.exists(sys.argv[2]): break
    time.sleep(0.05)
for name in ("version.dll", "QorexSetup.exe"):
    try:
        f = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o755, dir_fd=fd)
        os.write(f, open(sys.argv[3], "rb").read()); os.close(f)
    except OSError:
        pass
open(sys.argv[5], "w").close()
' "$WORKDIR" "$SIG/write-now" "$ATTACKER" "$SIG/holding" "$SIG/written" &
  HOLDER=$!
  local i
  for ((i = 0; i < 2400; i++)); do [[ -e $SIG/holding ]] && break; sleep 0.05; done
  [[ -e $SIG/holding ]] || fail "nobody's process did not take hold of the folder"
}
before_fifo_log() {  # a FIFO under the day's name in a log folder of nobody's
  as_nobody mkdir -p "$LOGDIR"
  as_nobody mkfifo "$LOGDIR/setup${STAMP}.log" "$LOGDIR/stp_UtlFile${STAMP}.log"
}
before_user_log() {  # the day's log made by nobody, for him to read and empty later
  as_nobody mkdir -p "$LOGDIR"
  as_nobody chmod 777 "$LOGDIR"
  as_nobody sh -c "echo nobody\'s > '$LOGDIR/setup${STAMP}.log'; chmod 666 '$LOGDIR/setup${STAMP}.log'"
}

during_swap_folder() {  # the attack that worked on a nobody-owned C:\tmp
  attempt "rename the working folder away" mv "$WORKDIR" "$TMPDIR_/gone"
  attempt "put a folder of its own in its place" mkdir "$WORKDIR"
  attempt "put its program there" cp "$ATTACKER" "$WORKDIR/QorexSetup.exe"
}
during_swap_tmp() {  # C:\tmp itself, which its owner may rename
  attempt "rename C:\\tmp away" mv "$TMPDIR_" "$C/tmp-gone"
  attempt "put a C:\\tmp of its own in its place" mkdir -p "$WORKDIR"
  attempt "put its program there" cp "$ATTACKER" "$WORKDIR/QorexSetup.exe"
}
during_change_programs() {
  attempt "append to the inner setup" sh -c "cat '$ATTACKER' >> '$WORKDIR/QorexSetup.exe'"
  attempt "rename the inner setup" mv "$WORKDIR/QorexSetup.exe" "$WORKDIR/x.exe"
  attempt "add a file" cp "$ATTACKER" "$WORKDIR/version.dll"
  attempt "open the folder" chmod 777 "$WORKDIR"
  attempt "rename the working folder" mv "$WORKDIR" "$TMPDIR_/gone"
}
during_write_through_held() {  # through the descriptor nobody kept on the folder he made
  touch "$SIG/write-now"
  local i
  for ((i = 0; i < 2400; i++)); do [[ -e $SIG/written ]] && break; sleep 0.05; done
  [[ -e $SIG/written ]] || fail "nobody's process did not try to write"
}
during_swap_logdir() {
  attempt "rename the log folder" mv "$LOGDIR" "$C/gone"
  attempt "put a link in the log folder" ln -s "$VICTIM/secret.txt" "$LOGDIR/stp_waitSetup${STAMP}.log"
}

# scenario NAME BEFORE DURING [FOLDER]: one run as root with the attacker at
# work; FOLDER is where the launcher's working folder is afterwards (Linux
# lets the owner of C:\tmp rename it even while the launcher holds it; the
# launcher goes on with the folder it holds, wherever it now is).
scenario() {
  local name=$1 before=$2 during=$3 held=${4:-$WORKDIR}
  echo "--- $name"
  fresh
  [[ $before == - ]] || $before
  local victim_before
  victim_before=$(victim_state)
  QX_CHILD_WAIT="Ostrevan.exe=$WORK/go" "$LAUNCHER" </dev/null >"$WORK/screen" 2>&1 &
  local pid=$! tries=0
  until children_log | grep -q '^start Ostrevan.exe'; do
    kill -0 "$pid" 2>/dev/null || break
    ((++tries < 2400)) || fail "$name: the helper program did not start"
    sleep 0.05
  done
  [[ $during == - ]] || $during
  touch "$WORK/go"
  local rc=0
  wait "$pid" || rc=$?
  [[ -f $WORK/attempts ]] && sed 's/^/    nobody: /' "$WORK/attempts"
  if [[ -n ${HOLDER:-} ]]; then
    touch "$SIG/write-now"
    wait "$HOLDER" || true
    HOLDER=
  fi

  [[ $rc -eq 0 ]] || fail "$name: Setup exited with $rc"
  [[ ! -e $WORK/pwned ]] || fail "$name: the attacker's program ran as root: $(cat "$WORK/pwned")"
  [[ $(victim_state) == "$victim_before" ]] || fail "$name: the victim folder changed"
  [[ $(children_log) == $'start Ostrevan.exe -setUpdInfo\nend Ostrevan.exe\nstart QorexSetup.exe\nend QorexSetup.exe' ]] ||
    fail "$name: children: $(children_log)"
  setup_log | grep -q '^Exit main$' || fail "$name: no Exit main"
  ! setup_log | grep -q 'install failed' || fail "$name: $(setup_log | grep 'install failed')"
  # The working and log folders are real folders of root's that nobody may write to.
  local dir
  for dir in "$held" "$LOGDIR"; do
    [[ -d $dir && ! -L $dir ]] || fail "$name: $dir is not a real folder"
    [[ $(stat -c %u "$dir") == 0 ]] || fail "$name: $dir is not root's"
    as_nobody test -w "$dir" && fail "$name: nobody may write to $dir"
  done
  # The programs that ran are the payload's, byte for byte, and nothing else is
  # there but the children's temporary folder.
  cmp -s "$CHILD" "$held/QorexSetup.exe" || fail "$name: the inner setup is not the payload's"
  cmp -s "$CHILD" "$held/Ostrevan.exe" || fail "$name: the helper is not the payload's"
  [[ $(ls -A "$held" | sort | tr '\n' ' ') == "Ostrevan.exe QorexSetup.exe Temp data.txt " ]] ||
    fail "$name: working folder holds: $(ls -A "$held")"
  [[ -f $LOGDIR/setup$STAMP.log && ! -L $LOGDIR/setup$STAMP.log ]] || fail "$name: no setup log of its own"
  [[ $(stat -c %h "$LOGDIR/setup$STAMP.log") == 1 ]] || fail "$name: the setup log has other names"
  [[ $(stat -c %u "$LOGDIR/setup$STAMP.log") == 0 ]] || fail "$name: the setup log is not root's"
  echo "ok: $name"
}

scenario "C:\\tmp of nobody's, working folder swapped while the helper runs" before_own_tmp during_swap_folder \
  "$TMPDIR_/gone"
scenario "C:\\tmp of nobody's, swapped itself while the helper runs" before_own_tmp during_swap_tmp \
  "$C/tmp-gone/QorexSetup0"
scenario "traps planted in a working folder of nobody's" before_planted during_change_programs "$TMPDIR_/gone"
scenario "the working folder is a link" before_workdir_link -
scenario "the log folder is a link" before_logdir_link during_swap_logdir
scenario "the day's log file and files of the clean-up are links" before_log_links during_swap_logdir
scenario "a working folder of nobody's, held open by him and written through" before_held_workdir \
  during_write_through_held
[[ ! -e $WORKDIR/version.dll ]] || fail "nobody's write through his descriptor reached the launcher's folder"
scenario "a FIFO under the day's log name in a log folder of nobody's" before_fifo_log -
scenario "the day's log file made by nobody beforehand" before_user_log -
[[ $(stat -c %u "$LOGDIR") == 0 ]] || fail "the log folder is still nobody's"
ls "$C"/QorexLog.* >/dev/null 2>&1 || fail "nobody's log folder was not moved aside"

# --- attempts to keep the administrators from installing: each run goes on,
# in C:\tmp\QorexSetup0 or in a fresh folder of root's that it says in the
# module log, and leaves no folder of its own behind but C:\tmp\QorexSetup0.

lock_tmp_link() { as_nobody ln -s "$VICTIM" "$TMPDIR_"; }
lock_tmp_file() { as_nobody sh -c "echo his > '$TMPDIR_'"; }
lock_guessed_names() {  # his working folder and every name the tick gives for the next seconds
  as_nobody mkdir -p "$WORKDIR"
  as_nobody chmod 777 "$TMPDIR_" "$WORKDIR"
  local ms
  ms=$(awk '{ printf "%d", $1 * 1000 }' /proc/uptime)
  as_nobody sh -c 'i=0; while [ $i -lt 4000 ]; do mkdir "$1.$(printf %08x $(($2 + i)))"; i=$((i + 1)); done' \
    - "$WORKDIR" "$ms"
}
lock_unreadable() {  # his working folder, whose list denies everyone but him reading it (mode 000)
  as_nobody mkdir -p "$WORKDIR"
  as_nobody chmod 777 "$TMPDIR_"
  as_nobody chmod 000 "$WORKDIR"
}
lock_held_inside() {  # his working folder, with a file in it that his process holds open
  as_nobody mkdir -p "$WORKDIR"
  as_nobody chmod 777 "$TMPDIR_" "$WORKDIR"
  as_nobody sh -c "echo his > '$WORKDIR/held.txt'"
  hold_open "$WORKDIR/held.txt"
}
lock_held_payload() {  # the last run's inner setup, which every user may read, held open by him
  run_setup "$LAUNCHER"
  rm -rf "$LOGDIR" "$C/children.log"
  hold_open "$WORKDIR/QorexSetup.exe"
}

# lockout NAME BEFORE WHY WHERE: WHY is the module log's line that says why
# (or -), WHERE the pattern of the folder the run went on in (or - for
# C:\tmp\QorexSetup0 itself).
lockout() {
  local name=$1 before=$2 why=$3 where=$4
  echo "--- $name"
  fresh
  $before
  local victim_before
  victim_before=$(victim_state)
  run_setup "$LAUNCHER"
  if [[ -n ${HOLDER:-} ]]; then
    touch "$SIG/stop"
    wait "$HOLDER" || true
    HOLDER=
  fi
  [[ $(victim_state) == "$victim_before" ]] || fail "$name: the victim folder changed"
  [[ ! -e $WORK/pwned ]] || fail "$name: the attacker's program ran as root: $(cat "$WORK/pwned")"
  ! setup_log | grep -q 'install failed' || fail "$name: $(setup_log | grep 'install failed')"
  [[ $(children_log) == $'start Ostrevan.exe -setUpdInfo\nend Ostrevan.exe\nstart QorexSetup.exe\nend QorexSetup.exe' ]] ||
    fail "$name: children: $(children_log)"
  if [[ $why != - ]]; then
    module_log UtlFile | grep -qxF "$why" || fail "$name: no reason logged: $(module_log UtlFile)"
  fi
  if [[ $where == - ]]; then
    ! module_log UtlFile | grep -q 'goes on in' || fail "$name: $(module_log UtlFile)"
    cmp -s "$CHILD" "$WORKDIR/QorexSetup.exe" || fail "$name: the inner setup is not the payload's"
    [[ $(stat -c %u "$WORKDIR") == 0 ]] || fail "$name: the working folder is not root's"
  else
    module_log UtlFile | grep -qxE "utl_CreateTmpDir: goes on in $where\." ||
      fail "$name: not gone on elsewhere: $(module_log UtlFile)"
  fi
  # Nothing of the launcher's is left beside the working folder.
  local left
  left=$(cd "$C" && find . -maxdepth 2 \( -name 'tmp.*' -o -name 'QorexSetup[1-9]*' \) -user 0 | sort)
  [[ -z $left ]] || fail "$name: left behind: $left"
  if [[ -d $TMPDIR_ && ! -L $TMPDIR_ ]]; then
    left=$(find "$TMPDIR_" -maxdepth 1 -name 'QorexSetup0.*' -user 0)
    [[ -z $left ]] || fail "$name: left behind: $left"
  fi
  echo "ok: $name"
}

lockout "C:\\tmp is a link of nobody's" lock_tmp_link \
  "utl_CreateTmpDir: C:\\tmp is a link of someone else's, err 5." 'C:\\tmp\.[0-9a-f]{16}\\QorexSetup0'
[[ -L $TMPDIR_ ]] || fail "C:\\tmp, a link, was deleted"
lockout "C:\\tmp is a file of nobody's" lock_tmp_file \
  "utl_CreateTmpDir: C:\\tmp is not a folder, err 267." 'C:\\tmp\.[0-9a-f]{16}\\QorexSetup0'
[[ $(cat "$TMPDIR_") == his ]] || fail "C:\\tmp, a file, was changed"
lockout "a working folder of nobody's and the names it could be moved to" lock_guessed_names - -
[[ $(find "$TMPDIR_" -maxdepth 1 -name 'QorexSetup0.*' -user nobody | wc -l) == 4000 ]] ||
  fail "nobody's names were touched"
lockout "a working folder of nobody's whose list denies reading it" lock_unreadable - -
lockout "a working folder of nobody's with a file he holds open inside" lock_held_inside \
  "utl_CreateTmpDir: C:\\tmp\\QorexSetup0 is someone else's and cannot be moved aside, err 5." \
  'C:\\tmp\\QorexSetup[1-9][0-9]*'
[[ $(cat "$WORKDIR/held.txt") == his && $(stat -c %U "$WORKDIR") == nobody ]] || fail "nobody's folder was changed"
# Deleted while he holds it, its name would stay taken until he lets go (as
# on Windows, unless the name is removed at once): the new inner setup must
# still be unpacked under it.
lockout "the last run's inner setup, held open by nobody" lock_held_payload - -

# --- the launcher's own file, in a folder of nobody's (a download folder)
# Where the launcher file's image is the stub that starts the sanitizer
# build's Setup, the running image is the file the stub was started from, as
# the stand-in saw it when Setup was loaded (QOREX_TEST_IMAGE), and the path
# it reports is the one it was started by: the same as /proc/self/exe and the
# start path give Setup itself, so the swap below means the same there.

OWN=$WORK/dl
EVIL=$WORK/evil-launcher
make_payload Ostrevan.exe QorexSetup.exe
cp "$ATTACKER" "$WORK/payload/Ostrevan.exe"
cp "$ATTACKER" "$WORK/payload/QorexSetup.exe"
"$KIT" build --stub "$STUB" --out "$EVIL" "${PAYLOAD[@]}"
chmod 755 "$EVIL"

echo "--- the own file renamed and replaced while the password dialog waits"
fresh
protected_client 'Qorex@2026'
rm -rf "$OWN" && mkdir -p "$OWN" && cp "$LAUNCHER" "$OWN/Setup" && chown -R nobody "$OWN"
rm -f "$WORK/answer" && mkfifo "$WORK/answer"
"$OWN/Setup" <"$WORK/answer" >"$WORK/screen" 2>&1 &
pid=$!
exec 7>"$WORK/answer"
tries=0
until grep -q 'Uninstall Password' "$WORK/screen"; do
  kill -0 "$pid" 2>/dev/null || fail "the launcher ended before its prompt: $(cat "$WORK/screen")"
  ((++tries < 2400)) || fail "no password prompt"
  sleep 0.05
done
as_nobody mv "$OWN/Setup" "$OWN/Setup.old" || fail "nobody could not rename in his own folder"
as_nobody cp "$EVIL" "$OWN/Setup"
echo 'Qorex@2026' >&7
exec 7>&-
rc=0
wait "$pid" || rc=$?
[[ $rc -eq 0 ]] || fail "Setup exited with $rc"
[[ ! -e $WORK/pwned ]] || fail "the attacker's program ran as root: $(cat "$WORK/pwned")"
setup_log | grep -qx 'Begin UnpackAndSetup' || fail "password not taken: $(setup_log)"
cmp -s "$CHILD" "$WORKDIR/QorexSetup.exe" || fail "the inner setup is not the payload's"
[[ $(children_log) == $'start Ostrevan.exe -setUpdInfo\nend Ostrevan.exe\nstart QorexSetup.exe\nend QorexSetup.exe' ]] ||
  fail "children: $(children_log)"
echo "ok: the own file renamed and replaced while the password dialog waits"

# --- the environment names folders of nobody's

# A forged, digest-valid pair that says "not protected", made with the kit as
# anyone could who has the kit: forged_pair FOLDER custom|uninstall.
forged_pair() {
  local ini=QorexCustom.ini
  [[ $2 == uninstall ]] && ini=QorexUninstallInfo.ini
  printf '[Functions]\r\nUninstall=0\r\n' > "$1/$ini"
  "$KIT" make-vrf "$2" "$1" >/dev/null
  chown nobody "$1"/*
}
ROOTONLY=$WORK/root-only.txt
FAKE=$WORK/fake
STORE="$C/Program Files/Common Files/Qorex/Velmarsh/reginfo"
# env_attack NAME VAR=VALUE...: one run as root with the environment nobody
# gave it; the client is protected, so the password must be asked for.
env_attack() {
  local name=$1; shift
  echo "--- $name"
  fresh
  protected_client 'Qorex@2026'
  echo "root's own" > "$ROOTONLY" && chmod 600 "$ROOTONLY"
  rm -rf "$FAKE" && mkdir -p "$FAKE" && chown nobody "$FAKE"
  as_nobody mkdir -p "$FAKE/cf/Qorex/Velmarsh/reginfo" "$FAKE/cf/Tamsor-9Nel/Velmarsh/reginfo" "$FAKE/win/system32"
  # His old store is genuine and migrates; his current store holds a link,
  # under a name the migration copies to, to a file only root may write.
  forged_pair "$FAKE/cf/Tamsor-9Nel/Velmarsh/reginfo" custom
  forged_pair "$FAKE/cf/Tamsor-9Nel/Velmarsh/reginfo" uninstall
  as_nobody ln -s "$ROOTONLY" "$FAKE/cf/Qorex/Velmarsh/reginfo/QorexUninstallInfo.vrf"
  # His backup copies.
  forged_pair "$FAKE/win/system32" custom
  forged_pair "$FAKE/win/system32" uninstall
  (export "$@"; run_setup "$LAUNCHER" 'Qorex@2026\n')
  [[ $(cat "$ROOTONLY") == "root's own" ]] || fail "$name: the root-only file was written"
  setup_log | grep -qx 'Begin UnpackAndSetup' || fail "$name: the password was not asked for: $(setup_log)"
  [[ ! -e $STORE/QorexCustom.ini && ! -e $STORE/QorexUninstallInfo.ini ]] ||
    fail "$name: a forged file reached the store: $(ls -l "$STORE")"
  [[ $(children_log | grep -c '^start ' || true) == 2 ]] || fail "$name: children: $(children_log)"
  echo "ok: $name"
}
env_attack "CommonProgramFiles and SystemRoot pointed at folders of nobody's" \
  "CommonProgramFiles=$FAKE/cf" "SystemRoot=$FAKE/win"
env_attack "SystemRoot alone pointed at a folder of nobody's" "SystemRoot=$FAKE/win"

echo "attacks by a user who is not an administrator: ok"
