#!/usr/bin/env bash
# qorexkit pack / list / unpack / build on real files, as an administrator would.
source "$(dirname "$0")/lib.sh"

mkdir src
head -c 300000 /dev/urandom > src/Ostrevan.exe
printf 'setup\r\n' > src/QorexSetup.exe
: > src/empty.dat

"$KIT" pack c.qpk src/Ostrevan.exe src/QorexSetup.exe
"$KIT" pack c.qpk src/empty.dat --append --end
listing=$("$KIT" list c.qpk)
expected=$(printf '300000\tOstrevan.exe\n7\tQorexSetup.exe\n0\tempty.dat\n0\t^Qorex_end^\t(end entry)')
[[ $listing == "$expected" ]] || fail "list gave: $listing"

"$KIT" unpack c.qpk out
for f in Ostrevan.exe QorexSetup.exe empty.dat; do cmp src/$f out/$f || fail "$f differs"; done
[[ ! -e out/^Qorex_end^ ]] || fail "end entry made a file"

# A launcher file: stub, zeros to 307200, container; a signature appended later is never read.
head -c 5000 /dev/urandom > stub.bin
"$KIT" build --stub stub.bin --out Setup.bin src/Ostrevan.exe src/QorexSetup.exe
cmp -n 5000 stub.bin Setup.bin || fail "stub not at the start"
[[ $(head -c 307200 Setup.bin | tail -c 302200 | tr -d '\0' | wc -c) -eq 0 ]] || fail "padding not zero"
printf 'SIGNATURE' >> Setup.bin
"$KIT" list Setup.bin | grep -q $'^0\t^Qorex_end^' || fail "no end entry"
"$KIT" unpack Setup.bin out2
cmp src/Ostrevan.exe out2/Ostrevan.exe || fail "build payload differs"

# Errors: one line with the launcher's code and meaning, non-zero exit.
expect_fail "error 152" "$KIT" pack x.qpk src/missing.exe
expect_fail "error 153" "$KIT" pack nosuch.qpk src/empty.dat --append
expect_fail "error 160" "$KIT" unpack src/Ostrevan.exe out3 --offset 0
expect_fail "error 155" "$KIT" unpack c.qpk out3 --offset 999999
head -c 307201 /dev/zero > big.stub
expect_fail "longer than the payload offset" "$KIT" build --stub big.stub --out x.bin src/empty.dat
expect_fail "unknown command" "$KIT" frobnicate
expect_fail "--offset needs a number" "$KIT" list c.qpk --offset abc
head -c 40 c.qpk > cut.qpk
expect_fail "error 163" "$KIT" unpack cut.qpk out4
# Entries named "." or " ", or empty, stand for the folder itself: refused with
# 161 (the empty name with 165, the launcher's code for it ever since) and the
# folder unpacked into stays, empty.
for name in '.' ' ' ''; do
    perl -e 'sub neg { map { chr((256 - ord) % 256) } split //, $_[0] }
             print neg("^-=Qorex=-^ Tolv "), pack("VV", length $ARGV[0], 4), neg($ARGV[0]), neg("data");' "$name" > dot.qpk
    rm -rf empty && mkdir empty
    expect_fail "error $([[ -n $name ]] && echo 161 || echo 165)" "$KIT" unpack dot.qpk empty
    [[ -d empty ]] || fail "unpacking an entry named '$name' removed the folder"
    [[ -z $(ls -A empty) ]] || fail "unpacking an entry named '$name' left: $(ls -A empty)"
done
# A file too short for the default offset: 155 says so, not its three causes.
printf 'hello' > five.bin
expect_fail "error 155: the offset 307200 is not below the file's size of 5 bytes (the file does not begin with a container" "$KIT" list five.bin
expect_fail "error 155: the offset 307200 is not below the file's size of 5 bytes" "$KIT" unpack five.bin out5
expect_fail "error 155: the offset 9 is not below the file's size of 5 bytes (five.bin)" "$KIT" list five.bin --offset 9
# An unknown command for help points to the command list.
rc=0; err=$("$KIT" help bogus 2>&1 >/dev/null) || rc=$?
[[ $rc -eq 2 && $err == "qorexkit help: unknown command 'bogus' (see 'qorexkit help')" ]] || fail "help bogus: $rc $err"
# pack, build and unpack write no module log unless --log asks for one.
rm -rf "$QOREX_WINROOT"
"$KIT" pack nolog.qpk src/QorexSetup.exe && "$KIT" unpack nolog.qpk out6 && "$KIT" list nolog.qpk >/dev/null ||
  fail "pack/unpack without --log"
[[ ! -e $QOREX_WINROOT/c/QorexLog ]] || fail "a log without --log: $(ls "$QOREX_WINROOT/c/QorexLog")"
"$KIT" pack --log logged.qpk src/QorexSetup.exe && "$KIT" unpack logged.qpk out7 --log || fail "pack/unpack with --log"
ls "$QOREX_WINROOT"/c/QorexLog/stp_UtlPack*.log "$QOREX_WINROOT"/c/QorexLog/stp_UtlFile*.log >/dev/null ||
  fail "no module logs with --log"
# A folder that already holds something is refused before anything is
# written: an entry "sub\\file" would be written through a link "sub" in it,
# to a file outside the folder.
mkdir -p outside && echo "keep me" > outside/file
rm -rf held && mkdir held && ln -s "$PWD/outside" held/sub
perl -e 'sub neg { map { chr((256 - ord) % 256) } split //, $_[0] }
         print neg("^-=Qorex=-^ Tolv "), pack("VV", 8, 6), neg("sub\\file"), neg("forged");' > sub.qpk
expect_fail "folder held is not empty" "$KIT" unpack sub.qpk held
[[ $(cat outside/file) == "keep me" ]] || fail "unpacking wrote through a link in the folder: $(cat outside/file)"
[[ $(ls -A held) == sub ]] || fail "the refused folder changed: $(ls -A held)"
"$KIT" help | grep -q "unpack" || fail "help lists no commands"
"$KIT" pack --help | grep -q -- "--append" || fail "pack help"
echo "qorexkit pack/list/unpack/build: ok"
