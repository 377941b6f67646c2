#!/usr/bin/env bash
# Setup.exe as the Windows build links it: a 32-bit GUI program whose import
# table names only DLLs that Windows always loads from the system folder (its
# KnownDLLs), so that no DLL placed beside the launcher is loaded in their
# stead; version.dll and dbghelp.dll, which are not such DLLs, are loaded at
# run time by full path and so must not be imported. Its resources hold the
# manifest (requireAdministrator, common controls 6.0.0.0, the Windows versions
# it supports, DPI awareness) and the password dialog 134; it is terminal-server
# aware, and the file stays below the offset where the payload begins.
# It runs on a processor without SSE2: the one function built for SSE2 (the
# negation) is called only when the system says the processor has it.
#
# Reads the file with the MinGW binutils; exits 77 (skipped) when the Windows
# build or those tools are missing.
set -u
: "${QX_SRC:?QX_SRC must name the source folder}"
MINGW=${QX_MINGW:-$QX_SRC/build/mingw}
SETUP=$MINGW/Setup.exe
SAMPLE=$MINGW/wine/qxsample.exe
OBJDUMP=i686-w64-mingw32-objdump
WINDRES=i686-w64-mingw32-windres

[[ -f $SETUP ]] || { echo "SKIP: $SETUP is not built (cmake --preset mingw && cmake --build --preset mingw)"; exit 77; }
for tool in "$OBJDUMP" "$WINDRES"; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done

fail=0
ok() { echo "ok: $*"; }
bad() { echo "FAIL: $*"; fail=1; }
# check NAME COMMAND...: the command must succeed.
check() {
    local name=$1
    shift
    if "$@"; then ok "$name"; else bad "$name"; fi
}
# check_eq NAME EXPECTED ACTUAL
check_eq() {
    if [[ $3 == "$2" ]]; then ok "$1"; else bad "$1: expected '$2', got '$3'"; fi
}

# DLLs that Windows maps from the system folder whatever the program's folder
# holds: the KnownDLLs of Windows 7 to 11 (HKLM\SYSTEM\CurrentControlSet\
# Control\Session Manager\KnownDLLs, all versions together), and ntdll.dll,
# which every process has loaded before its imports are resolved.
KNOWN_DLLS=" advapi32 clbcatq combase comdlg32 coml2 difxapi gdi32 gdiplus imagehlp imm32 kernel32
    lpk msctf msvcrt normaliz nsi ole32 oleaut32 psapi rpcrt4 sechost setupapi shcore shell32
    shlwapi user32 usp10 wldap32 ws2_32 ntdll "
KNOWN_DLLS=${KNOWN_DLLS//$'\n'/ }

# imports PE: the DLLs its import table names, lower case, one a line.
imports() {
    "$OBJDUMP" -p "$1" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' | tr -d '\r' | tr '[:upper:]' '[:lower:]'
}

# unknown_imports PE: the imported DLLs that are not KnownDLLs, one a line.
unknown_imports() {
    local dll
    while read -r dll; do
        [[ -n $dll ]] || continue
        [[ $KNOWN_DLLS == *" ${dll%.dll} "* ]] || echo "$dll"
    done <<<"$(imports "$1")"
}

# imports_dll PE DLL: the import table names DLL.
imports_dll() {
    grep -qx "$2" <<<"$(imports "$1")"
}
# lacks_import PE DLL: it does not.
lacks_import() {
    ! imports_dll "$@"
}

# --- the import table
dlls=$(imports "$SETUP")
echo "imports of $SETUP:"
while read -r dll; do echo "  $dll"; done <<<"$dlls"
check "it imports at all (the table was read)" grep -qx 'kernel32.dll' <<<"$dlls"
check_eq "every imported DLL is a KnownDLL" "" "$(unknown_imports "$SETUP" | tr '\n' ' ')"
for dll in version.dll dbghelp.dll; do
    check "$dll not imported" lacks_import "$SETUP" "$dll"
done

# The same reading of the sample program, which imports version.dll and
# dbghelp.dll the ordinary way, finds them: the checks above can see such an
# import.
if [[ -f $SAMPLE ]]; then
    check "control: the sample's version.dll import is seen" imports_dll "$SAMPLE" version.dll
    check "control: the sample's dbghelp.dll import is seen" imports_dll "$SAMPLE" dbghelp.dll
    check_eq "control: both are reported as not KnownDLLs" "dbghelp.dll version.dll" \
        "$(unknown_imports "$SAMPLE" | sort | tr '\n' ' ' | sed 's/ $//')"
else
    echo "(no $SAMPLE: the control with a program that imports them is not run)"
fi

# --- 32-bit GUI program
headers=$("$OBJDUMP" -p "$SETUP" | tr -d '\r')
check "PE32 for i386" grep -q 'file format pei-i386' <<<"$headers"
check "optional header magic 010b (PE32)" grep -qE '^Magic[[:space:]]+010b' <<<"$headers"
check "subsystem 2 (Windows GUI)" grep -qE '^Subsystem[[:space:]]+0*2[[:space:]]' <<<"$headers"
check "architecture i386" grep -q '^architecture: i386' <<<"$("$OBJDUMP" -f "$SETUP")"
# A terminal server gives a program that says it is aware of it the system's
# own view, with no per-user copies of the Windows folder or its ini files.
check "terminal-server aware (IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE)" \
    grep -q 'TERMINAL_SERVICE_AWARE' <<<"$headers"

# --- resources, as windres writes them back as a script
rc=$("$WINDRES" -i "$SETUP" -O rc 2>&1 | tr -d '\r')
# The manifest: the strings of resource 1 of type 24, quotes undoubled, joined.
manifest=$(awk '/^1 24 / { on = 1; next } on && /^END/ { exit } on && /^  "/ { print }' <<<"$rc" |
    sed -e 's/^  "//' -e 's/\\n"$//' -e 's/"$//' -e 's/""/"/g' | tr '\n' ' ' | tr -s ' ')
check "manifest resource (1, RT_MANIFEST) present" grep -q '<assembly ' <<<"$manifest"
check "manifest asks for requireAdministrator" \
    grep -qE '<requestedExecutionLevel[^>]* level="requireAdministrator"' <<<"$manifest"
check "manifest depends on Microsoft.Windows.Common-Controls 6.0.0.0" \
    grep -qE '<assemblyIdentity[^>]* name="Microsoft\.Windows\.Common-Controls" version="6\.0\.0\.0"' <<<"$manifest"
# The Windows versions it was tested for (7, 8, 8.1, 10 and 11), so that none
# runs it in a compatibility mode; DPI-aware, so the dialog is drawn sharp at
# 150 % and 200 % rather than stretched as a bitmap.
for os in 35138b9a-5d96-4fbd-8e2d-a2440225f93a 4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 \
          1f676c76-80e1-4239-95bb-83d0f6d0da78 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
    check "manifest names supportedOS {$os}" grep -qE "<supportedOS Id=\"\{$os\}\"" <<<"$manifest"
done
check "manifest: dpiAware true/PM" grep -qE '<dpiAware[^>]*>true/PM</dpiAware>' <<<"$manifest"
check "manifest: dpiAwareness PerMonitorV2" grep -qE '<dpiAwareness[^>]*>PerMonitorV2, PerMonitor</dpiAwareness>' <<<"$manifest"
dialog=$(awk '/^134 DIALOG/ { on = 1 } on { print } on && /^END/ { exit }' <<<"$rc")
check "dialog 134 present" grep -q '^134 DIALOG' <<<"$dialog"
for id in 1001 1002 1 2; do
    check "dialog 134 has control $id" grep -qE "^  CONTROL \"[^\"]*\", $id, " <<<"$dialog"
done

# --- the processor: SSE2 only where the system was asked first
xmm_total=$("$OBJDUMP" -d "$SETUP" | grep -c '%xmm')
container_obj=$MINGW/CMakeFiles/qxpack.dir/pack/container.cpp.obj
xmm_negate=$("$OBJDUMP" -d "$container_obj" 2>/dev/null | awk '/>:$/ { f = $2 } /%xmm/ && f ~ /NegateSse2/' | wc -l)
echo "instructions on xmm registers: $xmm_total in Setup.exe, $xmm_negate in the SSE2 negation"
check "SSE2 code only in the negation" test "$xmm_negate" -gt 0 -a "$xmm_total" -eq "$xmm_negate"
check "the processor is asked for SSE2 (IsProcessorFeaturePresent imported)" \
    grep -q 'IsProcessorFeaturePresent' <<<"$("$OBJDUMP" -p "$SETUP")"

# --- size: the payload starts at a fixed offset of the launcher file
offset=$(sed -n 's/^#define QX_PAYLOAD_OFFSET \([0-9]*\)u\{0,1\}$/\1/p' "$QX_SRC/pack/container.h")
size=$(stat -c %s "$SETUP")
echo "size of $SETUP: $size bytes (payload offset ${offset:-unknown})"
check "payload offset read from pack/container.h" test -n "$offset"
check "Setup.exe is smaller than the payload offset" test "$size" -lt "${offset:-0}"

exit $fail
