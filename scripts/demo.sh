#!/usr/bin/env bash
# Demo: packs a small sample folder into a payload container, lists it, unpacks
# it with the launcher's reader into a sandbox machine root, and shows the log
# lines the reader and writer wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --demo
cmake --preset native >/dev/null
cmake --build --preset native --target qorexkit >/dev/null

kit=$PWD/build/native/qorexkit
work=$(mktemp -d /tmp/qorex-demo-XXXXXX)
export QOREX_WINROOT=$work/machine
mkdir -p "$work/sample"
printf 'QorexSetup payload demo\r\n' > "$work/sample/readme.txt"
head -c 100000 /dev/urandom > "$work/sample/data.bin"
: > "$work/sample/empty.cfg"

echo "== qorexkit pack (sample folder -> container, closed by an end entry)"
(cd "$work/sample" && "$kit" pack "$work/payload.qpk" readme.txt data.bin empty.cfg --end)
echo "== qorexkit list"
"$kit" list "$work/payload.qpk"
echo "== qorexkit unpack"
"$kit" unpack "$work/payload.qpk" "$work/unpacked"
for f in readme.txt data.bin empty.cfg; do
  cmp -s "$work/sample/$f" "$work/unpacked/$f" && echo "   $f: identical"
done
echo "== log files in the sandbox's c:\\QorexLog"
for log in "$QOREX_WINROOT"/c/QorexLog/*.log; do
  echo "-- $(basename "$log")"
  tr -d '\r' < "$log" | sed 's/^/   /'
done
echo "(sandbox: $work)"
