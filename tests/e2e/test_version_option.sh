#!/usr/bin/env bash
# QOREX_VERSION: a malformed value stops the configure step with one clear
# message; a good one reaches the generated version header and, in the Windows
# build, the version resources of Setup.exe and qorexkit.exe, where
# `qorexkit version` reads it. Exits 77 (skipped) after the other checks when
# the MinGW tools are missing.
set -u
: "${QX_SRC:?QX_SRC must name the source folder}"
: "${QX_BIN:?QX_BIN must name the build folder}"
KIT=$QX_BIN/qorexkit
WORK=$(mktemp -d /tmp/qx-e2e-veropt-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
export QOREX_WINROOT=$WORK/winroot
fail=0
ok() { echo "ok: $*"; }
bad() { echo "FAIL: $*"; fail=1; }
check_eq() {  # check_eq NAME EXPECTED ACTUAL
    if [[ $3 == "$2" ]]; then ok "$1"; else bad "$1: expected [$2], got [$3]"; fi
}

# Malformed values: the configure step of a scratch build folder stops with the message.
bad_values=("5.3.100" "5.3.100.0.1" "5.3.100.65536" "70000.0.0.0" "5.3.1000000.0" "a.b.c.d"
            "" "5..3.0" " 5.3.100.0" "5.3.100.0x" "5.3.-1.0" "5,3,100,0")
for v in "${bad_values[@]}"; do
    rc=0
    out=$(cmake -S "$QX_SRC" -B "$WORK/bad" -G Ninja -DQOREX_VERSION="$v" 2>&1) || rc=$?
    if [[ $rc -ne 0 && $out == *"QOREX_VERSION must be four numbers 0..65535 separated by dots"* &&
          $out == *"got '$v'"* ]]; then
        ok "'$v' stops the configure step"
    else
        bad "'$v': exit $rc, output: $out"
    fi
    rm -rf "$WORK/bad"
done

# Good values as the build takes them: leading zeros dropped (windres would read 010 as octal).
for pair in "5.3.100.0=5.3.100.0" "05.03.0100.00=5.3.100.0" "0.0.0.0=0.0.0.0" "65535.65535.65535.65535=65535.65535.65535.65535"; do
    check_eq "'${pair%%=*}' is taken" "${pair#*=}" \
        "$(cmake -DQOREX_VERSION="${pair%%=*}" -P "$QX_SRC/cmake/QorexVersion.cmake" 2>&1)"
done

# The Linux build: the generated header, which the stand-in and `qorexkit --version` use.
# First the default, then the value given to the same build folder.
native_text() { sed -n 's/^#define QX_VERSION_TEXT "\(.*\)"/\1/p' "$WORK/native/generated/qx_version.h"; }
if cmake -S "$QX_SRC" -B "$WORK/native" -G Ninja -DBUILD_TESTING=OFF >/dev/null 2>&1; then
    check_eq "Linux build: the default" "5.2.456.7" "$(native_text)"
else
    bad "Linux build without QOREX_VERSION does not configure"
fi
if cmake -S "$QX_SRC" -B "$WORK/native" -DQOREX_VERSION=5.3.100.0 >/dev/null 2>&1; then
    check_eq "Linux build: the value given" "5.3.100.0" "$(native_text)"
else
    bad "Linux build with QOREX_VERSION=5.3.100.0 does not configure"
fi

# The Windows build: Setup.exe and qorexkit.exe carry the version in their resources.
if ! command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 || ! command -v i686-w64-mingw32-windres >/dev/null 2>&1; then
    echo "SKIP: the MinGW i686 tools are missing; the Windows build's resources not checked"
    [[ $fail == 0 ]] && exit 77
    exit 1
fi
win=$WORK/mingw
if cmake -S "$QX_SRC" -B "$win" -G Ninja --toolchain "$QX_SRC/cmake/mingw-i686.cmake" \
        -DCMAKE_BUILD_TYPE=MinSizeRel -DQOREX_VERSION=5.3.100.0 >"$WORK/win-configure.out" 2>&1 &&
    cmake --build "$win" -j2 --target Setup qorexkit >"$WORK/win-build.out" 2>&1; then
    for exe in Setup.exe qorexkit.exe; do
        check_eq "$exe: file version" "5.3.100.0" "$("$KIT" version "$win/$exe" 2>&1)"
        # The text form in StringFileInfo (UTF-16).
        check_eq "$exe: FileVersion text" "5.3.100.0" \
            "$(strings -a -el "$win/$exe" | grep -A1 -x FileVersion | sed -n 2p)"
    done
    check_eq "Setup.exe: manifest assembly version" 1 \
        "$(grep -c 'name="Qorex.Setup" version="5.3.100.0"' <(strings -a "$win/Setup.exe"))"
else
    bad "Windows build with QOREX_VERSION=5.3.100.0: $(tail -n 5 "$WORK/win-configure.out" "$WORK/win-build.out")"
fi
exit $fail
