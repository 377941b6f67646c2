#!/usr/bin/env bash
# Demo: builds a launcher file the way an administrator does (qorexkit build)
# with a payload of two small programs, Ostrevan.exe and QorexSetup.exe, and
# runs it twice in a sandbox machine root: once on a clean machine, once over a
# protected installed client of an older version, where it asks for the
# uninstall password. Shows what the children did and the logs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --demo
cmake --preset native >/dev/null
cmake --build --preset native --target Setup qorexkit qx_child >/dev/null

bin=$PWD/build/native
kit=$bin/qorexkit
work=$(mktemp -d /tmp/qorex-demo-XXXXXX)
export QOREX_WINROOT=$work/machine
bold() { printf '\n\033[1m%s\033[0m\n' "$*"; }
show_log() {  # file under c:\QorexLog
  for f in "$QOREX_WINROOT"/c/QorexLog/$1; do
    [[ -f $f ]] || continue
    echo "-- c:\\QorexLog\\$(basename "$f")"
    tr -d '\r' < "$f" | sed 's/^/   /'
  done
}

bold "1. Build the launcher file"
strip -o "$work/Setup.stub" "$bin/Setup"
mkdir -p "$work/payload"
cp "$bin/tests/qx_child" "$work/payload/Ostrevan.exe"
cp "$bin/tests/qx_child" "$work/payload/QorexSetup.exe"
printf 'Qorex client installation files would be here.\r\n' > "$work/payload/readme.txt"
"$kit" build --stub "$work/Setup.stub" --out "$work/Setup" \
  "$work/payload/Ostrevan.exe" "$work/payload/QorexSetup.exe" "$work/payload/readme.txt"
echo "qorexkit build --stub Setup --out Setup Ostrevan.exe QorexSetup.exe readme.txt"
echo "launcher file: $(stat -c %s "$work/Setup") bytes; its payload (qorexkit list):"
"$kit" list "$work/Setup" | sed 's/^/   /'

bold "2. Run it on a clean machine (sandbox: $QOREX_WINROOT)"
"$work/Setup"
echo "unpacked into C:\\tmp\\QorexSetup0: $(ls "$QOREX_WINROOT/c/tmp/QorexSetup0" | tr '\n' ' ')"
echo "what the children did (c:\\children.log):"
tr -d '\r' < "$QOREX_WINROOT/c/children.log" | sed 's/^/   /'
show_log 'setup*.log'
show_log 'stp_UtlFile*.log' | head -12
echo "   ..."

bold "3. Run it over a protected client of an older version"
rm -rf "$QOREX_WINROOT"
password="qorex-demo"
text=$("$kit" encrypt-password "$password")
store="$QOREX_WINROOT/c/Program Files/Common Files/Qorex/Velmarsh/reginfo"
mkdir -p "$store"
printf '[Functions]\r\nUninstall=1\r\nInstall=%s\r\n' "$text" > "$store/QorexCustom.ini"
"$kit" make-vrf custom "$store" >/dev/null
cat > "$QOREX_WINROOT/registry.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{8E7F1C22-3A45-4B96-8C10-F0E1D2C3B4A5}]
"DisplayVersion"="5.01.0123"
REG
echo "installed client 5.01.0123, protected; its customization file holds the stored text $text"
echo
echo ">>> The uninstall password is: $password   (three tries; Ctrl-D cancels)"
if [[ -t 0 ]]; then
  "$work/Setup"
else
  echo "(standard input is not a terminal: typing one wrong password, then the right one)"
  printf 'not-it\n%s\n' "$password" | "$work/Setup"
fi
show_log 'setup*.log'
show_log 'stp_setup*.log'

bold "4. What an administrator reads from the logs: qorexkit logs"
"$kit" logs "$QOREX_WINROOT/c/QorexLog" | sed 's/^/   /'
echo
echo "(sandbox left in $work)"
