#!/usr/bin/env bash
# qorexkit build refuses what the launcher would fail on: exit status 1, one
# line naming the problem, and no output file (nor a temporary one) left
# behind; an OUT that was there stays as it was. What it accepts it builds the
# same way every time, and qorexkit check passes it.
source "$(dirname "$0")/lib.sh"

mkdir src case
head -c 20000 /dev/urandom > src/Ostrevan.exe
head -c 30000 /dev/urandom > src/QorexSetup.exe
printf 'readme\r\n' > src/readme.txt
head -c 5000 /dev/urandom > stub.bin
long=$(printf 'n%.0s' {1..61}).txt   # 65 bytes
for name in 'a?b.txt' 'tab	in.txt' 'NUL.txt' 'com1' 'trailing.' 'blank ' '^Qorex_end^' 'back\slash' 'ads:stream' '...' "$long"; do
    printf 'x' > "src/$name"
done
printf 'y' > case/OSTREVAN.EXE
printf 'z' > case/README.TXT
printf 'e' > src/$'\xE9'.txt
printf 'E' > case/$'\xC9'.txt
printf 'y' > src/$'\xFF'.txt
printf 'Y' > case/$'\x9F'.txt
printf 'g' > src/$'\xA6\xC1'.txt   # GBK: Greek small alpha
printf 'G' > case/$'\xA6\xA1'.txt  # GBK: Greek capital alpha
mkdir src/folder
P=(src/Ostrevan.exe src/QorexSetup.exe)
p="src/Ostrevan.exe;src/QorexSetup.exe"

# One row per refusal: what | the FILEs, separated by ';' | text the error line must hold.
refusals=(
    "no helper program|src/QorexSetup.exe;src/readme.txt|no Ostrevan.exe among the FILEs: the launcher would stop with error 355"
    "no inner setup|src/Ostrevan.exe|no QorexSetup.exe among the FILEs: the launcher would stop with error 356"
    "a program twice, in other letter case|$p;case/OSTREVAN.EXE|'Ostrevan.exe' and 'OSTREVAN.EXE' are one file on Windows"
    "a data file twice, in other letter case|$p;src/readme.txt;case/README.TXT|'readme.txt' and 'README.TXT' are one file on Windows"
    "a data file twice, in other Latin-1 letter case|$p;src/"$'\xE9'".txt;case/"$'\xC9'".txt|are one file on Windows (letter case does not count)"
    "a data file twice, in other Windows-1252 letter case|$p;src/"$'\xFF'".txt;case/"$'\x9F'".txt|are one file on Windows (letter case does not count)"
    "a data file twice, in other GBK letter case|$p;src/"$'\xA6\xC1'".txt;case/"$'\xA6\xA1'".txt|are one file on Windows (letter case does not count)"
    "name longer than 64 bytes|$p;src/$long|longer than 64 bytes, the reader refuses it"
    "unsafe name (stream colon)|$p;src/ads:stream|unsafe (it leads out of the working folder)"
    "unsafe name (dots only)|$p;src/...|unsafe (it leads out of the working folder)"
    "the end entry's name|$p;src/^Qorex_end^|the end entry's name"
    "a backslash (a folder on Windows)|$p;src/back\\slash|a folder in the name"
    "a character Windows refuses|$p;src/a?b.txt|a character that Windows does not allow"
    "a control character|$p;src/tab	in.txt|src/tab\\x09in.txt: a character that Windows does not allow"
    "a trailing dot|$p;src/trailing.|ends in a dot or a blank"
    "a trailing blank|$p;src/blank |ends in a dot or a blank"
    "a device name with an extension|$p;src/NUL.txt|a device name on Windows"
    "a device name|$p;src/com1|a device name on Windows"
    "a missing file|$p;src/missing.dat|error 152: the file does not exist (src/missing.dat)"
    "a folder|$p;src/folder|src/folder is not a plain file"
)
for row in "${refusals[@]}"; do
    IFS='|' read -r what files want <<<"$row"
    IFS=';' read -r -a args <<<"$files"
    rc=0
    err=$("$KIT" build --stub stub.bin --out out.exe "${args[@]}" 2>&1 >/dev/null) || rc=$?
    [[ $rc -eq 1 ]] || fail "$what: exit $rc, expected 1 ($err)"
    [[ $(printf '%s\n' "$err" | wc -l) -eq 1 ]] || fail "$what: expected one line, got: $err"
    [[ $err == "qorexkit build: "*"$want"* ]] || fail "$what: expected '$want' in: $err"
    [[ -z $(ls -d out.exe* 2>/dev/null) ]] || fail "$what: left $(ls -d out.exe*)"
    echo "ok: refused: $what"
done

# A launcher file of 4 GiB or more (sparse files, nothing written): exactly
# 2^32 bytes is refused already.
fixed=$((307200 + 17 + (8 + 12 + 20000) + (8 + 14 + 30000) + (8 + 7) + (8 + 11)))
truncate -s $((4294967296 - fixed)) big.bin
expect_fail "the launcher file would be 4294967296 bytes, 4 GiB or more" "$KIT" build --stub stub.bin --out out.exe "${P[@]}" big.bin
truncate -s 5G big.bin
expect_fail "4 GiB or more, which the launcher cannot read (error 352)" "$KIT" build --stub stub.bin --out out.exe "${P[@]}" big.bin
[[ -z $(ls -d out.exe* 2>/dev/null) ]] || fail "4 GiB: left $(ls -d out.exe*)"
rm big.bin
echo "ok: refused: 4 GiB or more"

# An OUT that was there before a refusal stays as it was.
printf 'an earlier launcher' > keep.exe
"$KIT" build --stub stub.bin --out keep.exe src/Ostrevan.exe 2>/dev/null && fail "built without QorexSetup.exe"
[[ $(cat keep.exe) == 'an earlier launcher' ]] || fail "the earlier OUT was changed"
[[ $(ls -d keep.exe*) == keep.exe ]] || fail "temporary files left beside keep.exe"

# Accepted: the programs in any letter case; the same bytes every time, from
# any folder; an OUT that was there is replaced; check passes it.
mv src/Ostrevan.exe src/ostrevan.EXE
"$KIT" build --stub stub.bin --out one.exe src/ostrevan.EXE src/QorexSetup.exe src/readme.txt ||
    fail "programs in other letter case refused"
(cd src && "$KIT" build --stub ../stub.bin --out "$WORK/two.exe" ostrevan.EXE QorexSetup.exe readme.txt) ||
    fail "second build"
cmp one.exe two.exe || fail "two builds of the same files differ"
"$KIT" build --stub stub.bin --out keep.exe src/ostrevan.EXE src/QorexSetup.exe src/readme.txt
cmp one.exe keep.exe || fail "an existing OUT was not replaced by the build"
[[ $(ls -d one.exe* keep.exe*) == $'keep.exe\none.exe' ]] || fail "temporary files left: $(ls)"
"$KIT" check one.exe > report.txt || fail "check refuses what build made: $(cat report.txt)"
grep -q "^Ostrevan.exe: *found as 'ostrevan.EXE', 20000 bytes" report.txt || fail "check report: $(cat report.txt)"
echo "qorexkit build: ok"
