#!/usr/bin/env bash
# qorexkit.exe of the Windows build, run under Wine with Windows paths: it
# packs, lists, unpacks and checks like the Linux qorexkit, refuses a payload
# without a program, and a launcher file it builds is byte for byte the one the
# Linux qorexkit builds from the same files.
source "$(dirname "$0")/lib.sh"

[[ -f $QX_MINGW/qorexkit.exe ]] || skip "$QX_MINGW/qorexkit.exe is not built"
new_prefix en
wkit() { wine "$QX_MINGW/qorexkit.exe" "$@"; }

srcdir=$QX_WORK/files
mkdir -p "$srcdir"
printf 'readme\r\n' >"$srcdir/readme.txt"
head -c 100000 /dev/urandom >"$srcdir/data.bin"
: >"$srcdir/empty.cfg"
cp "$QX_WINE_BIN/Ostrevan.exe" "$QX_WINE_BIN/QorexSetup.exe" "$srcdir/"
stub=$QX_WINE_BIN/qxsample.exe
W=$(winpath "$QX_WORK")

need "qorexkit.exe build" wkit build --stub "$(winpath "$stub")" --out "$W\\built.exe" \
    "$W\\files\\readme.txt" "$W\\files\\data.bin" "$W\\files\\empty.cfg" \
    "$W\\files\\Ostrevan.exe" "$W\\files\\QorexSetup.exe"
check "the stub, then zero bytes up to offset 307200" cmp -s -n 307200 "$QX_WORK/built.exe" <(cat "$stub" /dev/zero)
listing=$(wkit list "$W\\built.exe" | tr -d '\r') || true
check "listing names each file with its length" \
    grep -qx $'100000\tdata.bin' <<<"$listing"
check "listing shows the empty file" grep -qx $'0\tempty.cfg' <<<"$listing"
need "qorexkit.exe unpack" wkit unpack "$W\\built.exe" "$W\\out"
for f in readme.txt data.bin empty.cfg; do
    check "$f unpacked identical" cmp -s "$srcdir/$f" "$QX_WORK/out/$f"
done
# An entry named "." stands for the folder itself: refused with 161; the
# folder unpacked into stays, empty (no file of the entry's data in its place).
perl -e 'sub neg { map { chr((256 - ord) % 256) } split //, $_[0] }
         print neg("^-=Qorex=-^ Tolv "), pack("VV", 1, 4), neg("."), neg("data");' >"$QX_WORK/dot.qpk"
mkdir -p "$QX_WORK/dotdir"
err=$(wkit unpack "$W\\dot.qpk" "$W\\dotdir" 2>&1 >/dev/null | tr -d '\r') && rc=0 || rc=$?
check_eq "an entry named '.' is refused" 1 "$rc"
check "with the reader's code 161" grep -q '^qorexkit unpack: error 161: ' <<<"$err"
check "the folder unpacked into stays a folder" test -d "$QX_WORK/dotdir"
check_eq "and stays empty" "" "$(ls -A "$QX_WORK/dotdir" 2>/dev/null)"
check "a missing file is refused" eval '! wkit unpack "$W\\nothing.exe" "$W\\out2" 2>/dev/null'
check "a payload without QorexSetup.exe is refused" eval \
    '! wkit build --stub "$(winpath "$stub")" --out "$W\\refused.exe" "$W\\files\\Ostrevan.exe" 2>/dev/null'
check_eq "nothing written for it, not even a temporary file" "" "$(cd "$QX_WORK" && ls -d refused.exe* 2>/dev/null)"

# check: the same report as the Linux qorexkit's, exit 0; a cut copy fails.
report=$(wkit check "$W\\built.exe" | tr -d '\r') && rc=0 || rc=$?
check_eq "qorexkit.exe check passes" 0 "$rc"
check "its report ends with the result" grep -q '^result: *ok: the launcher unpacks 5 files' <<<"$report"
head -c 307300 "$QX_WORK/built.exe" >"$QX_WORK/cut.exe"
err=$(wkit check "$W\\cut.exe" 2>&1 >/dev/null | tr -d '\r') && rc=0 || rc=$?
check_eq "a cut file fails the check" 1 "$rc"
check "with the reader's code (an entry runs past the end)" grep -q '^qorexkit check: error 163: ' <<<"$err"

if [[ -n $QX_NATIVE && -x $QX_NATIVE/qorexkit ]]; then
    (cd "$srcdir" && "$QX_NATIVE/qorexkit" build --stub "$stub" --out "$QX_WORK/native.exe" \
        readme.txt data.bin empty.cfg Ostrevan.exe QorexSetup.exe >/dev/null)
    check "same launcher file from the Linux qorexkit" cmp "$QX_WORK/built.exe" "$QX_WORK/native.exe"
    check_eq "same check report from the Linux qorexkit" "$(sed 1d <<<"$report")" \
        "$("$QX_NATIVE/qorexkit" check "$QX_WORK/native.exe" | sed 1d)"
    check_eq "same listing from the Linux qorexkit" "$listing" "$("$QX_NATIVE/qorexkit" list "$QX_WORK/native.exe")"
else
    echo "(no Linux qorexkit in QX_NATIVE: the comparison with it is left out)"
fi

finish
