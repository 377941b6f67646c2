#!/usr/bin/env bash
# qorexkit logs over a fleet of machine log folders, against grep -c '' over
# the same files, and its peak memory for 1,000 machines and for the fleet.
#
#   bench/logs_bench.sh [MACHINES] [ROUNDS]    (defaults 10000 and 5)
#   KEEP=1 bench/logs_bench.sh ...             keeps the fleet and names its folder
#
# The fleet is made from the lines of real runs of the Linux launcher (built
# with the native preset): one run per kind (installed with and without the
# password prompt, failed with 355 and with 351, no password, no space) in a
# sandbox machine root, then copied MACHINES times for a week each with other
# times and thread numbers (bench/logs_fleet.py). The two commands then run in
# turn, ROUNDS times each, on a warm page cache; the figures are medians.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${QX_BIN:-$here/../build/native}
machines=${1:-10000}
rounds=${2:-5}
kit=$bin/qorexkit
for f in "$kit" "$bin/Setup" "$bin/tests/qx_child"; do
  [[ -x $f ]] || { echo "logs_bench: $f is missing (build the native preset first)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/qx-logs-bench-XXXXXX")
if [[ ${KEEP:-0} == 1 ]]; then trap 'echo "fleet kept: $work/fleet"' EXIT; else trap 'rm -rf "$work"' EXIT; fi
# The children run 300 ms: the launcher sees its inner setup run, as on a real install.
export QOREX_WINROOT=$work/machine QOREX_TEST_CLOCK="2026-12-08 03:24:42" QX_CHILD_MS=300

# --- Real runs of the launcher, one per kind
strip -o "$work/stub" "$bin/Setup"
mkdir -p "$work/payload"
cp "$bin/tests/qx_child" "$work/payload/Ostrevan.exe"
cp "$bin/tests/qx_child" "$work/payload/QorexSetup.exe"
head -c 200000 /dev/urandom > "$work/payload/data.bin"
"$kit" build --stub "$work/stub" --out "$work/Setup" "$work/payload"/{Ostrevan.exe,QorexSetup.exe,data.bin}
"$kit" pack "$work/nohelper.qpk" "$work/payload"/{QorexSetup.exe,data.bin} --end
{ cat "$work/stub"; head -c $((307200 - $(stat -c %s "$work/stub"))) /dev/zero; cat "$work/nohelper.qpk"; } > "$work/nohelper"
chmod +x "$work/nohelper"
protected() {
  cat > "$QOREX_WINROOT/registry.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Qorex]
"Uninstall"=dword:00000001
"UninstallPwd"="$("$kit" encrypt-password secret)"

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{8E7F1C22-3A45-4B96-8C10-F0E1D2C3B4A5}]
"DisplayVersion"="5.01.0123"
REG
}
# run KIND [ENV...] [-- INPUT] : one launcher run on a fresh machine, its logs kept as template KIND.
run() {
  local kind=$1 launcher=$work/Setup input="" ; shift
  rm -rf "$QOREX_WINROOT" && mkdir -p "$QOREX_WINROOT"
  local envs=()
  while (( $# )); do
    case $1 in
      --) input=$2; shift 2 ;;
      nohelper) launcher=$work/nohelper; shift ;;
      protected) protected; shift ;;
      *) envs+=("$1"); shift ;;
    esac
  done
  printf '%b' "$input" | env "${envs[@]}" "$launcher" > /dev/null 2>&1
  mkdir -p "$work/templates/$kind" && cp "$QOREX_WINROOT"/c/QorexLog/* "$work/templates/$kind/"
}
run installed-upgrade protected -- 'secret\n'
run installed
run failed-355 nohelper
run failed-351 QOREX_TEST_FAIL=NtCreateFile:-1:5:0:QorexSetup0
run no-password protected -- ''
run no-space QOREX_TEST_FREE_BYTES=52428799

# --- The fleet
echo "writing $machines machine folders, a week each ..."
expected=$(python3 "$here/logs_fleet.py" "$work/templates" "$work/fleet" "$machines")
files=$(find "$work/fleet" -type f | wc -l)
bytes=$(du -sb "$work/fleet" | cut -f1)
lines=$(grep -rc '' "$work/fleet" | awk -F: '{ n += $NF } END { print n }')
echo "fleet: $machines machines, $files files, $lines lines, $bytes bytes; written: $expected"

# The report must agree with what was written.
"$kit" logs --json "$work/fleet" | tail -1 > "$work/summary.json"
python3 - "$work/summary.json" "$expected" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
want = dict(kv.split("=") for kv in sys.argv[2].split()[2:])
got = {k: v for k, v in s["outcomes"].items() if v}
assert s["runs"] == int(sys.argv[2].split()[1]) and got == {k: int(v) for k, v in want.items()}, (s["runs"], got, want)
print("report agrees: %d runs, %s" % (s["runs"], got))
PY

# --- Time: the two in turn, medians
seconds() { local t0 t1; t0=$(date +%s.%N); "$@" > /dev/null; t1=$(date +%s.%N); echo "$t1 - $t0" | bc -l; }
"$kit" logs --json "$work/fleet" > /dev/null; grep -rc '' "$work/fleet" > /dev/null   # warm the page cache
ours=() theirs=() ratios=()
for ((i = 0; i < rounds; i++)); do
  a=$(seconds "$kit" logs --json "$work/fleet")
  b=$(seconds grep -rc '' "$work/fleet")
  ours+=("$a") theirs+=("$b") ratios+=("$(echo "$a / $b" | bc -l)")
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf 'qorexkit logs --json: %.3f s (median of %d)\n' "$(median "${ours[@]}")" "$rounds"
printf "grep -rc '':          %.3f s\n" "$(median "${theirs[@]}")"
printf 'time ratio qorexkit logs / grep (median of the pairs): %.2f  (speed: %.2f of grep)\n' \
  "$(median "${ratios[@]}")" "$(echo "1 / $(median "${ratios[@]}")" | bc -l)"

# --- Peak memory: 1,000 machines and the whole fleet
peak() {
  if [[ -x /usr/bin/time ]]; then
    /usr/bin/time -f %M "$@" 2>&1 > /dev/null | tail -1
  else
    python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=False)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)' "$@"
  fi
}
mkdir -p "$work/fleet-1000"
for d in $(ls "$work/fleet" | head -1000); do ln -s "$work/fleet/$d" "$work/fleet-1000/$d"; done
echo "peak RSS, $(ls "$work/fleet-1000" | wc -l) machines: $(peak "$kit" logs --json "$work/fleet-1000") KiB"
echo "peak RSS, $machines machines: $(peak "$kit" logs --json "$work/fleet") KiB"
echo "peak RSS of grep -rc '' over the fleet: $(peak grep -rc '' "$work/fleet") KiB"

# One machine whose day's files hold 1 GiB: a machine's whole week of runs
# over and over, in one day's setup log and module logs.
big=$work/big/pc-big
mkdir -p "$big"
for s in setup stp_setup stp_UtlFile; do
  cat "$work"/fleet/pc-0000*/"$s"*.log 2>/dev/null | sed -E 's/^\[2026-12-[0-9]{2} /[2026-12-08 /' > "$big/$s.part" || true
done
while (( $(cat "$big"/*.part | wc -c) < (1 << 30) )); do
  for p in "$big"/*.part; do cat "$p" "$p" > "$p.2" && mv "$p.2" "$p"; done
done
for s in setup stp_setup stp_UtlFile; do mv "$big/$s.part" "$big/${s}2026120802.log"; done
t0=$(date +%s.%N)
echo "one machine, $(du -sb "$big" | cut -f1) bytes in one day's files: peak RSS $(peak "$kit" logs --json "$big") KiB," \
  "$(echo "$(date +%s.%N) - $t0" | bc -l | xargs printf '%.1f') s"
rm -rf "$work/big"
