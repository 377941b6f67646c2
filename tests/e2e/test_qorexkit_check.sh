#!/usr/bin/env bash
# qorexkit check on launcher files, good and bad: exit 0 with a report when the
# launcher would unpack its payload and start both programs; otherwise exit 1
# and one line on standard error naming the first problem, the reader's own
# error code where it has one. It never writes anything. The stub's facts (a
# 32-bit GUI program, requireAdministrator, its version) are read from the
# Windows build's programs; without that build those checks are skipped (77)
# after the others.
source "$(dirname "$0")/lib.sh"

mkdir src case
printf 'helper' > src/Ostrevan.exe
printf 'inner setup' > src/QorexSetup.exe
printf 'readme\r\n' > src/readme.txt
printf 'x' > 'src/a?b.txt'
printf 'y' > case/README.TXT
{ head -c 4999 /dev/urandom; printf 'S'; } > stub.bin   # its last byte is not zero
"$KIT" build --stub stub.bin --out good.exe src/Ostrevan.exe src/QorexSetup.exe src/readme.txt

neg() { perl -0777 -pe 's/(.)/chr((256 - ord $1) % 256)/gse'; }
# raw_entry NAME [DATA]: one entry as the container stores it; NAME may hold
# escapes such as \x00 or \\, which perl reads.
raw_entry() {
    perl -e 'my $n = eval "\"$ARGV[0]\""; my $d = $ARGV[1];
             print pack("VV", length $n, length $d);
             print map { chr((256 - ord) % 256) } split //, $n . $d;' "$1" "${2-abc}"
}
end_entry() { raw_entry '^Qorex_end^' ''; }
# launcher_of OUT: stub, zeros up to 307200, then standard input.
launcher_of() { { cat stub.bin; head -c $((307200 - 5000)) /dev/zero; cat; } > "$1"; }
# container FILE...: a container of the files from the plain writer, without end entry.
container() { rm -f c.qpk; "$KIT" pack c.qpk "$@" >/dev/null; cat c.qpk; }

# The good file passes; its report names the parts.
report=$("$KIT" check good.exe) || fail "the good launcher fails: $report"
grep -qx 'payload: *3 entries, 25 bytes of data, at 307200' <<<"$report" || fail "payload line: $report"
grep -qx 'Ostrevan.exe: *found, 6 bytes' <<<"$report" || fail "helper line: $report"
grep -qx 'QorexSetup.exe: *found, 11 bytes' <<<"$report" || fail "inner setup line: $report"
grep -qx 'end entry: *at 307302, the payload ends at 307321, the end of the file' <<<"$report" || fail "end entry line: $report"
grep -qx 'signature: *none (the stub is not a PE image)' <<<"$report" || fail "signature line: $report"
grep -qx 'result: *ok: the launcher unpacks 3 files and starts Ostrevan.exe and QorexSetup.exe' <<<"$report" ||
    fail "result line: $report"
echo "ok: a good launcher file passes"

# The bad files, each made from the good one or put together here.
size=$(stat -c %s good.exe)
mkdir folder.exe
: > empty.exe
head -c 307200 good.exe > stub-only.exe
head -c 307205 good.exe > cut-marker.exe
cp good.exe bad-marker.exe && printf '\x00' | dd of=bad-marker.exe bs=1 seek=307203 conv=notrunc status=none
{ head -c 307200 good.exe; printf '\x00'; tail -c +307201 good.exe; } > shifted.exe
head -c 307219 good.exe > cut-header.exe        # two bytes into the first entry's name length
head -c 307223 good.exe > cut-length.exe        # inside its data length
head -c 307240 good.exe > cut-data.exe          # inside its data
head -c $((size - 5)) good.exe > cut-end.exe    # inside the end entry
container src/Ostrevan.exe src/QorexSetup.exe | launcher_of no-end.exe
{ container src/QorexSetup.exe src/readme.txt; end_entry; } | launcher_of no-helper.exe
{ container src/Ostrevan.exe src/readme.txt; end_entry; } | launcher_of no-setup.exe
{ container src/Ostrevan.exe src/QorexSetup.exe; raw_entry '..\\evil.txt'; end_entry; } | launcher_of unsafe.exe
{ container src/Ostrevan.exe src/QorexSetup.exe; raw_entry 'C:\\evil.txt'; end_entry; } | launcher_of drive.exe
{ container src/Ostrevan.exe src/QorexSetup.exe; raw_entry "$(printf 'n%.0s' {1..65})"; end_entry; } | launcher_of long.exe
{ container src/Ostrevan.exe src/QorexSetup.exe; raw_entry 'a\x00b.txt'; end_entry; } | launcher_of zero.exe
{ container src/Ostrevan.exe src/QorexSetup.exe src/readme.txt case/README.TXT; end_entry; } | launcher_of twice.exe
{ container src/Ostrevan.exe src/QorexSetup.exe src/readme.txt src/readme.txt; end_entry; } | launcher_of exact-twice.exe
{ container src/Ostrevan.exe src/QorexSetup.exe; raw_entry '\xE9.txt' one; raw_entry '\xC9.txt' two; end_entry; } |
    launcher_of latin1-twice.exe
{ container src/Ostrevan.exe src/QorexSetup.exe; raw_entry 'readme.txt.'; raw_entry 'blank.txt '; end_entry; } |
    launcher_of trailing.exe
{ container src/QorexSetup.exe; raw_entry 'Ostrevan.exe.' helper; end_entry; } | launcher_of helper-dot.exe
{ container src/Ostrevan.exe src/QorexSetup.exe 'src/a?b.txt'; end_entry; } | launcher_of windows-name.exe
{ container src/Ostrevan.exe src/QorexSetup.exe; raw_entry 'sub\\file.txt'; end_entry; } | launcher_of subfolder.exe
{ container src/Ostrevan.exe src/QorexSetup.exe; raw_entry '.'; end_entry; } | launcher_of dot.exe
{ container src/Ostrevan.exe src/QorexSetup.exe; raw_entry ''; end_entry; } | launcher_of empty-name.exe
# The end entry before the inner setup: nothing after it is read.
{ container src/Ostrevan.exe; end_entry; raw_entry 'QorexSetup.exe'; } | launcher_of early-end.exe
cp good.exe huge.exe && truncate -s 4G huge.exe

# One row per file: the file | text the error line must hold.
rows=(
    "missing.exe|error 152: the file does not exist (missing.exe)"
    "folder.exe|folder.exe is not a plain file"
    "empty.exe|error 352: the launcher refuses its own file when it is not longer than 307200 bytes, where its payload begins (the file is 0 bytes)"
    "stub-only.exe|error 352: the launcher refuses its own file when it is not longer than 307200 bytes, where its payload begins (the file is 307200 bytes)"
    "huge.exe|error 352: the launcher refuses its own file when it is 4 GiB or more (the file is 4294967296 bytes)"
    "empty-name.exe|error 165: a destination file cannot be created (entry 3, an empty name: it names the working folder itself)"
    "cut-marker.exe|error 159: the start marker cannot be read in full (payload at 307200)"
    "bad-marker.exe|error 160: no container start marker at this offset (payload at 307200)"
    "shifted.exe|error 160: no container start marker at this offset (payload at 307200)"
    "cut-header.exe|error 161: bad entry name (unreadable, longer than 64 bytes, too long for the folder, or unsafe) (entry 1)"
    "cut-length.exe|error 162: the data length of an entry cannot be read (entry 1)"
    "cut-data.exe|error 163: an entry runs past the end of the file (entry 1)"
    "cut-end.exe|error 163: an entry runs past the end of the file (entry 4)"
    "no-helper.exe|Ostrevan.exe is not in the payload: the launcher would stop with error 355"
    "no-setup.exe|QorexSetup.exe is not in the payload: the launcher would stop with error 356"
    "early-end.exe|QorexSetup.exe is not in the payload: the launcher would stop with error 356"
    "unsafe.exe|error 161: bad entry name (unreadable, longer than 64 bytes, too long for the folder, or unsafe) (entry 3 '..\\evil.txt')"
    "drive.exe|(entry 3 'C:\\evil.txt')"
    "long.exe|error 161: bad entry name (unreadable, longer than 64 bytes, too long for the folder, or unsafe) (entry 3)"
    "zero.exe|error 161: bad entry name (unreadable, longer than 64 bytes, too long for the folder, or unsafe) (entry 3 'a\\x00b.txt')"
    "dot.exe|error 161: bad entry name (unreadable, longer than 64 bytes, too long for the folder, or unsafe) (entry 3 '.')"
    "windows-name.exe|entry 3 'a?b.txt': a character that Windows does not allow in a file name"
    "subfolder.exe|entry 3 'sub\\file.txt': a folder in the name: the launcher makes no folders"
)
rm -rf "$QOREX_WINROOT"  # the logs of qorexkit pack and build above
for row in "${rows[@]}"; do
    IFS='|' read -r file want <<<"$row"
    before=$(ls -lA --time-style=+%s.%N)
    rc=0
    err=$("$KIT" check "$file" 2>&1 >/dev/null) || rc=$?
    [[ $rc -eq 1 ]] || fail "$file: exit $rc, expected 1 ($err)"
    [[ $(printf '%s\n' "$err" | wc -l) -eq 1 ]] || fail "$file: expected one line, got: $err"
    [[ $err == "qorexkit check: "*"$want"* ]] || fail "$file: expected '$want' in: $err"
    [[ $(ls -lA --time-style=+%s.%N) == "$before" ]] || fail "$file: the folder changed: $(diff <(echo "$before") <(ls -lA --time-style=+%s.%N))"
    echo "ok: $file fails: ${err#qorexkit check: }"
done
# What the launcher handles is a warning, not a failure: exit 0, the report
# says what happens. One row per file: the file | the warning line it must hold.
warnings=(
    "no-end.exe|warning: *no end entry: whatever is appended to the file (a signature) would be read as entries"
    "twice.exe|warning: *entries 3 and 4 ('readme.txt', 'README.TXT') are one file on Windows: the last one is kept"
    "exact-twice.exe|warning: *entries 3 and 4 ('readme.txt', 'readme.txt') are one file on Windows: the last one is kept"
    "latin1-twice.exe|warning: *entries 3 and 4 ('"$'\xE9'".txt', '"$'\xC9'".txt') are one file on Windows: the last one is kept"
    "trailing.exe|warning: *entry 3 'readme.txt.' is unpacked as 'readme.txt': Windows drops a trailing dot or blank"
    "helper-dot.exe|warning: *entry 2 'Ostrevan.exe.' is unpacked as 'Ostrevan.exe': Windows drops a trailing dot or blank"
)
for row in "${warnings[@]}"; do
    IFS='|' read -r file want <<<"$row"
    rc=0
    report=$("$KIT" check "$file" 2>&1) || rc=$?
    [[ $rc -eq 0 ]] || fail "$file: exit $rc, expected 0 ($report)"
    LC_ALL=C grep -qx "$want" <<<"$report" || fail "$file: expected '$want' in: $report"
    grep -q '^result: *ok: ' <<<"$report" || fail "$file: no result line: $report"
    echo "ok: $file passes with a warning"
done
grep -qx 'warning: *entry 4 .blank.txt . is unpacked as .blank.txt.: Windows drops a trailing dot or blank' \
    <<<"$("$KIT" check trailing.exe)" || fail "trailing.exe: the blank is not named"
grep -qx "Ostrevan.exe: *found as 'Ostrevan.exe.', 6 bytes" <<<"$("$KIT" check helper-dot.exe)" ||
    fail "helper-dot.exe: the helper is not found: $("$KIT" check helper-dot.exe)"
[[ ! -e $QOREX_WINROOT ]] || fail "check wrote into the machine root: $(find "$QOREX_WINROOT")"
"$KIT" check >/dev/null 2>&1 && fail "check without a file"
"$KIT" check --help | grep -q requireAdministrator || fail "check --help"

# The stub's facts, from the Windows build's programs.
MINGW=${QX_MINGW:-$QX_SRC/build/mingw}
if [[ ! -f $MINGW/Setup.exe || ! -f $MINGW/wine/Ostrevan.exe ]]; then
    echo "SKIP: no Windows build in $MINGW: the stub's facts are not checked"
    exit 77
fi
"$KIT" build --stub "$MINGW/Setup.exe" --out setup.exe src/Ostrevan.exe src/QorexSetup.exe
report=$("$KIT" check setup.exe) || fail "launcher of Setup.exe fails: $report"
setup_size=$(stat -c %s "$MINGW/Setup.exe")
grep -qx "stub: *$setup_size bytes (the PE image's headers and sections)" <<<"$report" || fail "stub line: $report"
grep -qx '32-bit GUI: *yes (PE32, machine 0x14c (i386), subsystem 2 (Windows GUI))' <<<"$report" || fail "kind: $report"
grep -qx 'manifest: *requireAdministrator' <<<"$report" || fail "manifest: $report"
grep -qx "version: *$("$KIT" version "$MINGW/Setup.exe")" <<<"$report" || fail "version: $report"
grep -qx 'signature: *none' <<<"$report" || fail "signature: $report"
echo "ok: Setup.exe as the stub: 32-bit GUI, requireAdministrator, its version"
# A console program without manifest or version resource as the stub: reported, not a failure of the payload.
"$KIT" build --stub "$MINGW/wine/Ostrevan.exe" --out console.exe src/Ostrevan.exe src/QorexSetup.exe
report=$("$KIT" check console.exe) || fail "launcher of a console stub fails: $report"
grep -q '^32-bit GUI: *no (PE32, machine 0x14c (i386), subsystem 3 (console))' <<<"$report" || fail "kind: $report"
grep -qx 'manifest: *none (no RT_MANIFEST resource 1)' <<<"$report" || fail "manifest: $report"
grep -qx 'version: *none (no readable version resource)' <<<"$report" || fail "version: $report"
echo "ok: a console stub is reported as no GUI program, without manifest or version"
echo "qorexkit check: ok"
