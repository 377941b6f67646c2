# Shared helpers of the launcher's end-to-end scripts: launcher files built the
# way an administrator builds them, each run in a fresh machine root.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

CHILD=$QX_BIN/tests/qx_child
# The launcher file's program image: this build's Setup, stripped. Where that
# does not fit before the payload offset (the sanitizer build), the small
# stub that starts this build's Setup with the launcher file as its own file
# (tests/support/setup_stub.c): QOREX_TEST_MODULE and QOREX_TEST_IMAGE name
# the launcher file, so the path the launcher reports and the running image
# it holds and checks are the launcher file, as with Setup itself.
STUB=$WORK/Setup.stub
strip -o "$STUB" "$QX_BIN/Setup"
if (( $(stat -c %s "$STUB") > 307200 )); then
  strip -o "$STUB" "$QX_BIN/tests/qx_setup_stub"
  (( $(stat -c %s "$STUB") <= 307200 )) || fail "the setup stub does not fit before the payload offset"
  # A copy beside the launcher file: the scripts that run it as another user
  # open $WORK to that user, while the build folder may lie in a folder only
  # its owner can reach (a clone under /root).
  cp "$QX_BIN/Setup" "$WORK/Setup.image"
  export QX_SETUP_STUB_TARGET=$WORK/Setup.image
fi
export QOREX_TEST_CLOCK="2026-12-08 03:24:42"   # Tuesday: logs are *2026120802.log
export QX_CHILD_MS=${QX_CHILD_MS:-300}
STAMP=2026120802
ENGLISH=1033
CHINESE=2052

# make_payload FILE-NAME...: the files of a payload in $WORK/payload, their
# paths in PAYLOAD; programs (*.exe) are copies of the child, other names
# small data files.
make_payload() {
  rm -rf "$WORK/payload" && mkdir -p "$WORK/payload"
  PAYLOAD=()
  for name in "$@"; do
    if [[ $name == *.exe ]]; then cp "$CHILD" "$WORK/payload/$name"
    else printf 'data of %s\r\n' "$name" > "$WORK/payload/$name"; fi
    PAYLOAD+=("$WORK/payload/$name")
  done
}

# make_launcher OUT FILE-NAME...: a launcher file whose payload holds these names.
make_launcher() {
  local out=$1; shift
  make_payload "$@"
  "$KIT" build --stub "$STUB" --out "$out" "${PAYLOAD[@]}"
}

# assemble_launcher OUT FILE-NAME...: the same file put together by hand (stub,
# zeros up to 307200, a container from the plain writer closed by an end
# entry), for payloads that qorexkit build refuses, such as one without a program.
assemble_launcher() {
  local out=$1; shift
  make_payload "$@"
  "$KIT" pack "$WORK/payload.qpk" "${PAYLOAD[@]}" --end
  { cat "$STUB"; head -c $((307200 - $(stat -c %s "$STUB"))) /dev/zero; cat "$WORK/payload.qpk"; } > "$out"
  chmod +x "$out"
}

# A fresh machine: no logs, no working folder, no installed client.
new_machine() {
  rm -rf "$QOREX_WINROOT"
  mkdir -p "$QOREX_WINROOT"
}

# run_setup LAUNCHER [INPUT]: runs the launcher as a user would, with INPUT as
# what is typed at the password prompt; its exit code must be 0. The terminal
# output lands in $WORK/screen.
run_setup() {
  local launcher=$1 input=${2-}
  local rc=0
  printf '%b' "$input" | "$launcher" > "$WORK/screen" 2>&1 || rc=$?
  [[ $rc -eq 0 ]] || fail "Setup exited with $rc:"$'\n'"$(cat "$WORK/screen")"
}

# The texts of the setup log's lines (time stamp and thread removed).
setup_log() {
  local f=$QOREX_WINROOT/c/QorexLog/setup$STAMP.log
  [[ -f $f ]] || return 0
  tr -d '\r' < "$f" | sed -E 's/^\[[^]]*\] \[[0-9a-f]+\] //'
}

module_log() {
  local f=$QOREX_WINROOT/c/QorexLog/stp_$1$STAMP.log
  [[ -f $f ]] || return 0
  tr -d '\r' < "$f" | sed -E 's/^\[[^]]*\] \[0x[0-9a-f]+\] //'
}

children_log() {
  [[ -f $QOREX_WINROOT/c/children.log ]] || return 0
  tr -d '\r' < "$QOREX_WINROOT/c/children.log"
}

# expect_setup_log LINE...: the setup log holds exactly these lines; a line
# ending in '*' matches by its start.
expect_setup_log() {
  local got
  mapfile -t got < <(setup_log)
  [[ ${#got[@]} -eq $# ]] || fail "setup log has ${#got[@]} lines, expected $#:"$'\n'"$(setup_log)"
  local i=0
  for want in "$@"; do
    if [[ $want == *'*' ]]; then [[ ${got[$i]} == "${want%\*}"* ]] || fail "line $i: '${got[$i]}' vs '$want'"
    else [[ ${got[$i]} == "$want" ]] || fail "line $i: '${got[$i]}' vs '$want'"; fi
    i=$((i + 1))
  done
}

screen_has() { grep -qF -- "$1" "$WORK/screen" || fail "screen lacks '$1':"$'\n'"$(cat "$WORK/screen")"; }
screen_lacks() { ! grep -qF -- "$1" "$WORK/screen" || fail "screen shows '$1'"; }

# An installed client of an older version, protected by the password $1.
protected_client() {
  local text
  text=$("$KIT" encrypt-password -- "$1")
  cat > "$QOREX_WINROOT/registry.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorex]
"Uninstall"=dword:00000001
"UninstallPwd"="$text"

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{8E7F1C22-3A45-4B96-8C10-F0E1D2C3B4A5}]
"DisplayVersion"="5.01.0123"
REG
}

# need_nobody: scripts that act as the real user nobody skip unless they can;
# $WORK is opened to him and as_nobody runs a command as him.
need_nobody() {
  if [[ $(id -u) -ne 0 ]]; then
    echo "SKIP: acting as the user nobody needs root"
    exit 77
  fi
  command -v setpriv >/dev/null || { echo "SKIP: setpriv (util-linux) is not installed"; exit 77; }
  chmod 755 "$WORK"
}
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"; }

# hold_open FILE: a process of nobody's holds FILE open for reading (sharing
# everything, deletion too) until $SIG/stop appears; sets HOLDER.
SIG=$WORK/signals
hold_open() {
  rm -rf "$SIG" && mkdir -p "$SIG" && chown nobody "$SIG"
  as_nobody /usr/bin/python3 -c '
import os, sys, time
f = open(sys.argv[1])
open(sys.argv[2], "w").close()
while not os.path.exists(sys.argv[3]): time.sleep(0.05)
' "$1" "$SIG/holding" "$SIG/stop" &
  HOLDER=$!
  local i
  for ((i = 0; i < 2400; i++)); do [[ -e $SIG/holding ]] && break; sleep 0.05; done
  [[ -e $SIG/holding ]] || fail "nobody's process did not take hold of $1"
}

# first_launcher_at_prompt: a launcher of $WORK/Setup on a protected client
# waits at its password prompt, its keys on descriptor 3 (close it to cancel);
# sets FIRST.
first_launcher_at_prompt() {
  protected_client secret
  rm -f "$WORK/keys" && mkfifo "$WORK/keys"
  "$WORK/Setup" < "$WORK/keys" > "$WORK/first-screen" 2>&1 &
  FIRST=$!
  exec 3> "$WORK/keys"
  for _ in $(seq 300); do grep -q "Uninstall Password" "$WORK/first-screen" && return 0; sleep 0.1; done
  fail "the first launcher shows no prompt"
}

# start_updater: a real process started as KorvalUpdater.exe, listed under
# the kernel's cut name, killed when the script ends. It is ready once it has
# said so on its output, which it does after its line in the machine's
# children.log: a new_machine after this call then never races that write.
start_updater() {
  mkdir -p "$WORK/bin" && cp "$CHILD" "$WORK/bin/KorvalUpdater.exe"
  QX_CHILD_MS=120000 "$WORK/bin/KorvalUpdater.exe" > "$WORK/updater-screen" &
  UPDATER=$!
  trap 'kill $UPDATER 2>/dev/null || true; rm -rf "$WORK"' EXIT
  for _ in $(seq 300); do grep -q "started" "$WORK/updater-screen" && break; sleep 0.1; done
  [[ $(cat /proc/$UPDATER/comm 2>/dev/null) == KorvalUpdater.e ]] || fail "KorvalUpdater.exe did not start"
}
