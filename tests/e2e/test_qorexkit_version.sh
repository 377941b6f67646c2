#!/usr/bin/env bash
# qorexkit version: versions of real PE files built here with the MinGW tools,
# of the running program itself, and the one-line failures.
# Exits 77 (skipped) after the other checks when the MinGW tools are missing.
set -u
KIT="$(cd "${QX_BIN:?}" && pwd)/qorexkit"
WORK=$(mktemp -d /tmp/qx-e2e-version-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
export QOREX_WINROOT="$WORK/winroot"
fail=0
check() {  # check NAME EXPECTED ACTUAL
    if [ "$2" != "$3" ]; then
        echo "FAIL: $1: expected [$2], got [$3]"
        fail=1
    else
        echo "ok: $1"
    fi
}

built=$(sed -n 's/^#define QX_VERSION_TEXT "\(.*\)"/\1/p' "$QX_BIN/generated/qx_version.h")

# The tool's own file reports the version it was built with.
out=$("$KIT" version "$KIT" 2>&1); rc=$?
check "own version" "0 $built" "$rc $out"

# Not a PE file; a missing file; no argument.
printf 'plain text\n' > "$WORK/notes.txt"
err=$("$KIT" version "$WORK/notes.txt" 2>&1 >/dev/null); rc=$?
check "text file exit" 1 "$rc"
case "$err" in *"stage 1 (GetFileVersionInfoSizeA) failed: system error 193"*) check "text file message" ok ok ;;
  *) check "text file message" "stage 1 ... 193" "$err" ;; esac
check "text file one line" 1 "$(printf '%s\n' "$err" | wc -l)"

err=$(cd "$WORK" && "$KIT" version notes.txt 2>&1 >/dev/null)
case "$err" in *"system error 193"*) check "relative path is found" ok ok ;;
  *) check "relative path is found" "system error 193" "$err" ;; esac

err=$("$KIT" version "$WORK/missing.exe" 2>&1 >/dev/null); rc=$?
check "missing file exit" 1 "$rc"
case "$err" in *"system error 2:"*) check "missing file message" ok ok ;;
  *) check "missing file message" "system error 2" "$err" ;; esac

"$KIT" version >/dev/null 2>&1; rc=$?
check "usage exit" 2 "$rc"

# Real PE files from the MinGW tools: one with a version resource, one without.
CC=""
for c in i686-w64-mingw32-gcc i686-w64-mingw32-gcc-posix; do
    command -v "$c" >/dev/null 2>&1 && { CC=$c; break; }
done
RC=$(command -v i686-w64-mingw32-windres || true)
if [ -z "$CC" ] || [ -z "$RC" ]; then
    echo "SKIP: the MinGW i686 compiler or windres is missing; PE files not checked"
    [ $fail = 0 ] && exit 77
    exit 1
fi
cat > "$WORK/tiny.c" <<'C'
int main(void) { return 0; }
C
cat > "$WORK/tiny.rc" <<'RC'
1 VERSIONINFO
FILEVERSION 5,2,456,7
PRODUCTVERSION 9,8,7,6
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904b0"
    BEGIN
      VALUE "FileVersion", "5.2.456.7"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
RC
"$RC" "$WORK/tiny.rc" -O coff -o "$WORK/tiny.res.o" || { echo "FAIL: windres"; exit 1; }
"$CC" -Os -s -o "$WORK/tiny.exe" "$WORK/tiny.c" "$WORK/tiny.res.o" || { echo "FAIL: compile"; exit 1; }
"$CC" -Os -s -o "$WORK/bare.exe" "$WORK/tiny.c" || { echo "FAIL: compile"; exit 1; }

out=$("$KIT" version "$WORK/tiny.exe" 2>&1); rc=$?
check "PE with version resource" "0 5.2.456.7" "$rc $out"

err=$("$KIT" version "$WORK/bare.exe" 2>&1 >/dev/null); rc=$?
check "PE without version resource exit" 1 "$rc"
case "$err" in *"stage 1 (GetFileVersionInfoSizeA) failed: system error 1813"*) check "PE without version message" ok ok ;;
  *) check "PE without version message" "stage 1 ... 1813" "$err" ;; esac

# A damaged copy: cut inside the resource section (its file offset from objdump).
OBJDUMP=$(command -v i686-w64-mingw32-objdump || true)
if [ -n "$OBJDUMP" ]; then
    rsrc=$("$OBJDUMP" -h "$WORK/tiny.exe" | awk '$2 == ".rsrc" { print $6 }')
    if [ -n "$rsrc" ]; then
        head -c $((16#$rsrc + 40)) "$WORK/tiny.exe" > "$WORK/cut.exe"
        err=$("$KIT" version "$WORK/cut.exe" 2>&1 >/dev/null); rc=$?
        check "truncated PE exit" 1 "$rc"
        case "$err" in *"system error 193"*) check "truncated PE message" ok ok ;;
          *) check "truncated PE message" "system error 193" "$err" ;; esac
    else
        echo "FAIL: no .rsrc section in tiny.exe"
        fail=1
    fi
fi

exit $fail
