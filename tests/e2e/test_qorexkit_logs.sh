#!/usr/bin/env bash
# qorexkit logs on the logs of real launcher runs: one machine root per
# outcome, collected into a fleet folder as an administrator would.
source "$(dirname "$0")/launcher_lib.sh"

FLEET=$WORK/fleet
mkdir -p "$FLEET"
make_launcher "$WORK/Setup" Ostrevan.exe QorexSetup.exe data.bin

# collect NAME: the machine's log folder into the fleet under NAME.
collect() {
  mkdir -p "$FLEET/$1"
  cp "$QOREX_WINROOT"/c/QorexLog/* "$FLEET/$1/"
}

# json_check FILE PYTHON: FILE holds one JSON object per line; PYTHON sees them
# as runs (the objects of type "run") and summary (the last one) and asserts.
json_check() {
  python3 - "$1" "$2" <<'PY' || fail "JSON check failed: $2"$'\n'"$(cat "$1")"
import json, sys
objs = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
runs = [o for o in objs if o["type"] == "run"]
summary = objs[-1]
assert summary["type"] == "summary" and all(o["type"] == "run" for o in objs[:-1])
def by(machine):
    return [r for r in runs if r["machine"] == machine]
exec(sys.argv[2])
PY
}

# installed: an upgrade of a protected client, the password given.
new_machine
protected_client secret
run_setup "$WORK/Setup" 'secret\n'
"$KIT" logs "$QOREX_WINROOT/c/QorexLog" > "$WORK/out" || fail "logs: exit $?"
# A log folder at a drive's root of a collected machine (<machine>/c/QorexLog)
# is named after the folder above the drive.
grep -q "^machine  setup${STAMP}.log  2026-12-08 03:24:42 .. 2026-12-08 03:24:42  installed$" "$WORK/out" ||
  fail "no installed run:"$'\n'"$(cat "$WORK/out")"
grep -q "upgrade: 5.01.0123 installed, 5.02.0456 in the launcher" "$WORK/out" || fail "versions: $(cat "$WORK/out")"
grep -q "password: asked and given" "$WORK/out" || fail "password: $(cat "$WORK/out")"
"$KIT" logs --json "$QOREX_WINROOT/c/QorexLog" > "$WORK/out.json" || fail "logs --json: exit $?"
json_check "$WORK/out.json" '
r, = runs
assert r["machine"] == "machine" and r["outcome"] == "installed" and r["code"] is None, r
assert r["version_note"] is None, r
assert r["from_version"] == "5.01.0123" and r["to_version"] == "5.02.0456" and r["password"] == "given", r
assert r["files"] == 3 and r["bytes"] > 0 and r["helper_seconds"] == 0 and r["setup_seconds"] == 0, r
assert summary["runs"] == 1 and summary["outcomes"]["installed"] == 1 and summary["not_installed"] == [], summary
'
collect pc-installed

# failed: a payload without the helper program (355), then, on another
# machine, a working folder that cannot be made (351).
assemble_launcher "$WORK/nohelper" QorexSetup.exe data.bin
new_machine
run_setup "$WORK/nohelper"
collect pc-355
new_machine
QOREX_TEST_FAIL=NtCreateFile:-1:5:0:tmp run_setup "$WORK/Setup"
collect pc-351

# no-password: three wrong passwords on one machine; the prompt cancelled by
# the end of input on another, after an earlier installed run.
new_machine
protected_client secret
run_setup "$WORK/Setup" 'one\ntwo\nthree\n'
collect pc-wrong
new_machine
run_setup "$WORK/Setup"
protected_client secret
run_setup "$WORK/Setup" ''
collect pc-cancelled

# no-space: 49 MB free.
new_machine
QOREX_TEST_FREE_BYTES=52428799 run_setup "$WORK/Setup"
collect pc-full

# unfinished: refused while a customization update runs (a real process
# started as KorvalUpdater.exe on this machine).
start_updater
new_machine
run_setup "$WORK/Setup"
kill $UPDATER && wait $UPDATER 2>/dev/null || true
collect pc-updating

# A machine with a run on Monday that failed and one on Tuesday that installed;
# its Tuesday setup log also got a cut line and GBK bytes.
new_machine
QOREX_TEST_CLOCK="2026-12-07 23:00:00" run_setup "$WORK/nohelper"
run_setup "$WORK/Setup"
printf '[2026-12-08 03:24:4\r\n\xd3\xc3\xbb\xa7 junk\r\n' >> "$QOREX_WINROOT/c/QorexLog/setup$STAMP.log"
collect pc-twodays

"$KIT" logs --json "$FLEET" > "$WORK/fleet.json" || fail "fleet: exit $?"
json_check "$WORK/fleet.json" '
machines = [r["machine"] for r in runs]
assert machines == sorted(machines), machines
r, = by("pc-355")
assert r["outcome"] == "failed" and r["code"] == 355 and "Ostrevan.exe" in r["meaning"], r
r, = by("pc-351")
assert r["outcome"] == "failed" and r["code"] == 351 and r["reason"].startswith("utl_CreateTmpDir: "), r
r, = by("pc-wrong")
assert r["outcome"] == "no-password" and r["password"] == "not-given" and r["files"] == 0, r
a, b = by("pc-cancelled")
assert a["outcome"] == "installed" and a["password"] == "not-asked", a
assert b["outcome"] == "no-password" and b["password"] == "not-given", b
r, = by("pc-full")
assert r["outcome"] == "no-space" and r["free_mb"] == 49, r
r, = by("pc-updating")
assert r["outcome"] == "unfinished" and "cannot tell" in r["reason"], r
a, b = by("pc-twodays")
assert a["outcome"] == "failed" and a["start"] == "2026-12-07 23:00:00" and a["file"] == "setup2026120701.log", a
assert b["outcome"] == "installed", b
assert summary["machines"] == 8 and summary["runs"] == 10, summary
assert summary["outcomes"] == {"installed": 3, "failed": 3, "no-password": 2, "no-space": 1, "refused": 0,
                               "setup-not-seen": 0, "unfinished": 1}, summary
assert [(f["code"], f["runs"]) for f in summary["failures"]] == [(351, 1), (355, 2)], summary
assert [m["machine"] for m in summary["not_installed"]] == ["pc-351", "pc-355", "pc-cancelled", "pc-full", "pc-updating", "pc-wrong"], summary
assert summary["unreadable_lines"] == 2 and summary["unreadable_paths"] == 0, summary
'

# The same as text: a block per run and the summary.
"$KIT" logs "$FLEET" > "$WORK/fleet.txt" || fail "fleet text: exit $?"
grep -q "^pc-355  setup${STAMP}.log  .*  failed: Err 355, the helper program Ostrevan.exe" "$WORK/fleet.txt" ||
  fail "text: $(cat "$WORK/fleet.txt")"
grep -q "^    reason: utl_CreateTmpDir: " "$WORK/fleet.txt" || fail "351 reason: $(cat "$WORK/fleet.txt")"
grep -q "^summary: 10 runs on 8 machines (" "$WORK/fleet.txt" || fail "summary: $(cat "$WORK/fleet.txt")"
grep -q "^    Err 355  2 runs  " "$WORK/fleet.txt" || fail "failures by code: $(cat "$WORK/fleet.txt")"

# --since: Monday's run is left out.
"$KIT" logs --json --since 2026-12-08 "$FLEET/pc-twodays" > "$WORK/since.json" || fail "since: exit $?"
json_check "$WORK/since.json" '
r, = runs
assert r["outcome"] == "installed" and summary["runs"] == 1, runs
assert r["machine"] == "fleet", r   # a log folder given directly: named after its parent
'

# A log folder in a machine's folder is named after the machine.
mkdir -p "$WORK/copied/pc-9"
cp -r "$FLEET/pc-full" "$WORK/copied/pc-9/QorexLog"
"$KIT" logs "$WORK/copied/pc-9/QorexLog" | grep -q "^pc-9  .*  no-space$" || fail "machine name from the parent"

# Exit status: 1 when a PATH cannot be read (the rest still reported), 2 for usage errors.
rc=0
"$KIT" logs "$WORK/missing" "$FLEET/pc-full" > "$WORK/out" 2> "$WORK/err" || rc=$?
[[ $rc -eq 1 ]] || fail "a missing folder: exit $rc"
[[ $(wc -l < "$WORK/err") -eq 1 ]] && grep -q "missing" "$WORK/err" || fail "error lines: $(cat "$WORK/err")"
grep -q "no-space" "$WORK/out" || fail "the readable folder was not reported"
rc=0; "$KIT" logs "$WORK/Setup" > /dev/null 2>&1 || rc=$?
[[ $rc -eq 1 ]] || fail "a file as PATH: exit $rc"
for args in "" "--since 2026-13-01 $FLEET" "--since" "--bogus $FLEET"; do
  rc=0; "$KIT" logs $args > /dev/null 2>&1 || rc=$?
  [[ $rc -eq 2 ]] || fail "usage '$args': exit $rc"
done
"$KIT" logs --help | grep -q "^usage: qorexkit logs \[--json\] \[--since YYYY-MM-DD\] PATH" || fail "help"
"$KIT" help | grep -q "^  logs " || fail "not in the command list"
# One run: "1 run on 1 machine", singular.
"$KIT" logs "$FLEET/pc-full" | grep -q "^summary: 1 run on 1 machine (1 log file)$" || fail "singular summary"

# A cut launcher file: the reason says what ran past what.
head -c $(( $(stat -c %s "$WORK/Setup") - 100 )) "$WORK/Setup" > "$WORK/cut" && chmod +x "$WORK/cut"
new_machine
run_setup "$WORK/cut"
"$KIT" logs --json "$QOREX_WINROOT/c/QorexLog" > "$WORK/cut.json" || fail "cut: exit $?"
json_check "$WORK/cut.json" '
r, = runs
assert r["outcome"] == "failed" and r["code"] == 163, r
assert "of the container, past the container\x27s length of " in r["reason"], r
'

# Five runs on one machine whose logs are spread over QorexLog and four
# folders beside it (moved aside, or fallback folders; letter case does not
# count): one machine, five runs. A day's lines split over two folders are one
# history.
new_machine
for suffix in 1a2b 3C4D 5e6f 7A8b; do
  run_setup "$WORK/Setup"
  mv "$QOREX_WINROOT/c/QorexLog" "$QOREX_WINROOT/c/QorexLog.$suffix"
done
mv "$QOREX_WINROOT/c/QorexLog.7A8b" "$QOREX_WINROOT/c/qorexlog.7A8b"
run_setup "$WORK/Setup"
"$KIT" logs "$QOREX_WINROOT/c/QorexLog" > "$WORK/spread.txt" || fail "spread: exit $?"
grep -q "^summary: 5 runs on 1 machine (" "$WORK/spread.txt" || fail "spread: $(cat "$WORK/spread.txt")"
[[ $(grep -c "  installed$" "$WORK/spread.txt") -eq 5 ]] || fail "spread runs: $(cat "$WORK/spread.txt")"
grep -q "^machine  QorexLog.3C4D/setup${STAMP}.log  " "$WORK/spread.txt" || fail "spread labels: $(cat "$WORK/spread.txt")"
for p in "$QOREX_WINROOT/c" "$QOREX_WINROOT/c/QorexLog.1a2b"; do
  "$KIT" logs "$p" | grep -q "^summary: 5 runs on 1 machine (" || fail "spread from $p"
done
mkdir -p "$WORK/fleet3" && cp -r "$QOREX_WINROOT" "$WORK/fleet3/pc-spread"
"$KIT" logs "$WORK/fleet3" | grep -q "^summary: 5 runs on 1 machine (" || fail "spread in a fleet"
# The last run's last two setup lines moved into another folder's file.
f=$QOREX_WINROOT/c/QorexLog/setup$STAMP.log
mkdir "$QOREX_WINROOT/c/QorexLog.9999"
tail -n 2 "$f" > "$QOREX_WINROOT/c/QorexLog.9999/setup$STAMP.log"
head -n -2 "$f" > "$f.new" && mv "$f.new" "$f"
"$KIT" logs --json "$QOREX_WINROOT/c/QorexLog" > "$WORK/split.json" || fail "split: exit $?"
json_check "$WORK/split.json" '
assert len(runs) == 5 and all(r["outcome"] == "installed" and not r["partial"] for r in runs), runs
'

# Hostile logs. A FIFO under a log file's name is skipped and named, without
# waiting for a writer (timeout would end a hang with 124); the other runs are
# still reported. Control characters and direction overrides in lines and in
# names are escaped on both streams; a machine named "pc\" is joined right.
H=$WORK/hostile
mkdir -p "$H/pc\\" "$H/pc"$'\e]0;x\a' "$H/pc-fifo"
cp "$FLEET/pc-full/"* "$H/pc\\/"
cp "$FLEET/pc-355/"* "$H/pc"$'\e]0;x\a/'
mkfifo "$H/pc"$'\e]0;x\a/stp_waitCpd'$STAMP.log "$H/pc-fifo/setup${STAMP}.log"
printf '[2026-12-08 03:24:43] [77] \xc2\x9b31mred \xe2\x80\xaeexe.txt \x1b[2J\r\n[2026-12-08 03:24:43] [77] install failed with Err 352.\r\n' >> "$H/pc\\/setup$STAMP.log"
rc=0
timeout 60 "$KIT" logs "$H" > "$WORK/h.out" 2> "$WORK/h.err" || rc=$?
[[ $rc -eq 1 ]] || fail "hostile: exit $rc (124: it hung)"$'\n'"$(cat "$WORK/h.err")"
[[ $(wc -l < "$WORK/h.err") -eq 2 ]] || fail "hostile stderr: $(cat -v "$WORK/h.err")"
grep -q 'pc-fifo/setup'$STAMP'.log: not a plain file, skipped$' "$WORK/h.err" || fail "fifo: $(cat -v "$WORK/h.err")"
grep -qF 'pc\x1b]0;x\x07/stp_waitCpd'$STAMP'.log: not a plain file, skipped' "$WORK/h.err" ||
  fail "escaped name: $(cat -v "$WORK/h.err")"
for stream in "$WORK/h.out" "$WORK/h.err"; do
  ! LC_ALL=C grep -qP '[\x00-\x09\x0b-\x1f\x7f]|\xc2[\x80-\x9f]|\xe2\x80[\x8e\x8f\xa8-\xae]|\xe2\x81[\xa6-\xa9]' "$stream" ||
    fail "raw control characters in $stream: $(cat -v "$stream")"
done
grep -q '^pc\\  setup'$STAMP'.log  .*  no-space$' "$WORK/h.out" || fail "pc\\: $(cat -v "$WORK/h.out")"
grep -qF 'pc\x1b]0;x\x07  setup' "$WORK/h.out" || fail "escaped machine: $(cat -v "$WORK/h.out")"
grep -qF 'reason: \u009b31mred \u202eexe.txt \x1b[2J' "$WORK/h.out" || fail "escaped line: $(cat -v "$WORK/h.out")"
rc=0; "$KIT" logs --json "$H" 2>/dev/null > "$WORK/h.json" || rc=$?
[[ $rc -eq 1 ]] || fail "hostile json: exit $rc"
json_check "$WORK/h.json" '
assert sorted(r["machine"] for r in runs) == ["pc\x1b]0;x\x07", "pc\\", "pc\\"], runs
a, b = by("pc\\")
assert a["outcome"] == "no-space" and b["outcome"] == "failed", runs
assert b["reason"] == "\x9b31mred \u202eexe.txt \x1b[2J", b
assert "\x9b" not in open(sys.argv[1], encoding="utf-8").read().replace("\\u009b", ""), "raw C1 in JSON"
assert summary["unreadable_paths"] == 2, summary
'
echo "qorexkit logs: ok"
