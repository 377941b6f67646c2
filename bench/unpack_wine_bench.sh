#!/usr/bin/env bash
# The whole unpack of the Windows build under Wine: qorexkit.exe unpack of a
# container of 64 files of 4 MiB, by two builds of qorexkit.exe, against
# copy4k_win.exe (the same files through one 4096-byte buffer with ReadFile and
# WriteFile) and against starting a program that does nothing (Wine's own cost
# of a start). Interleaved rounds, each round in a different order, medians of
# the wall time and of the command's own processor time (user + system, without
# the wineserver's); wineserver and every command pinned to one core. Prints
# ratios only.
#   bash bench/unpack_wine_bench.sh OLD_QOREXKIT_EXE [ROUNDS]
# The new qorexkit.exe and copy4k_win.exe come from build/mingw, the container
# is made by build/native/qorexkit; the work folder is build/unpack-bench.
set -euo pipefail
cd "$(dirname "$0")/.."
old=$(realpath "${1:?usage: unpack_wine_bench.sh OLD_QOREXKIT_EXE [ROUNDS]}")
rounds=${2:-7}
new=$PWD/build/mingw/qorexkit.exe
copy=$PWD/build/mingw/bench/copy4k_win.exe
kit=$PWD/build/native/qorexkit
for f in "$old" "$new" "$copy" "$kit"; do [[ -x $f ]] || { echo "missing $f: build the native and mingw presets" >&2; exit 1; }; done
cpu=${QX_BENCH_CPU:-1}

work=$PWD/build/unpack-bench
export WINEPREFIX=$PWD/build/wineprefix-bench WINEARCH=win32 WINEDEBUG=-all
[[ -f $WINEPREFIX/system.reg ]] || { wineboot -i >/dev/null 2>&1; wineserver -w; }
winpath() { echo "Z:${1//\//\\}"; }

mkdir -p "$work/src"
if [[ ! -f $work/a.qpk ]]; then
  for i in $(seq 64); do head -c 4194304 /dev/urandom > "$work/src/f$i.bin"; done
  (cd "$work/src" && "$kit" pack "$work/a.qpk" $(ls) >/dev/null)
fi
files=()
for f in "$work"/src/*.bin; do files+=("$(winpath "$f")"); done

wineserver -k 2>/dev/null || true
wineserver -w
taskset -c "$cpu" wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT

run() {  # kind: one try, its times in $work/time
  local t=(/usr/bin/time -f '%e %U %S' -o "$work/time" taskset -c "$cpu" wine)
  case $1 in
    old) "${t[@]}" "$old" unpack "$(winpath "$work/a.qpk")" "$(winpath "$work/out")" ;;
    new) "${t[@]}" "$new" unpack "$(winpath "$work/a.qpk")" "$(winpath "$work/out")" ;;
    copy) "${t[@]}" "$copy" "$(winpath "$work/out")" "${files[@]}" ;;
    start) "${t[@]}" "$copy" "$(winpath "$work/out")" 2>/dev/null || [[ $? == 2 ]] ;;  # usage error: starts and stops
  esac
}

kinds=(old new copy start)
declare -A wall cpu
mkdir -p "$work/out"
run copy >/dev/null  # warm-up: Wine's own files and the sources in the page cache
for r in $(seq "$rounds"); do
  for k in $(seq 0 3); do
    kind=${kinds[$(((k + r) % 4))]}
    rm -rf "$work/out" "$WINEPREFIX/drive_c/QorexLog"
    mkdir -p "$work/out"
    sync
    run "$kind" >/dev/null
    read -r e u s < <(tail -1 "$work/time")
    wall[$kind]+="$e "
    cpu[$kind]+="$(echo "$u + $s" | bc -l) "
    if [[ $kind != start ]]; then cmp -s "$work/src/f64.bin" "$work/out/f64.bin" || { echo "$kind: wrong output" >&2; exit 1; }; fi
  done
done
rm -rf "$work/out"
for k in "${kinds[@]}"; do echo "$k wall: ${wall[$k]}"; echo "$k processor: ${cpu[$k]}"; done > "$work/times.txt"

median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
declare -A mw mc
for k in "${kinds[@]}"; do
  mw[$k]=$(echo "${wall[$k]}" | median)
  mc[$k]=$(echo "${cpu[$k]}" | median)
done
ratio() { echo "($1) / ($2)" | bc -l | xargs printf '%.2f'; }
# The median of the rounds' own ratios (each round's two times side by side).
paired() {  # LIST_A LIST_B
  paste -d/ <(echo "$1" | tr ' ' '\n' | grep .) <(echo "$2" | tr ' ' '\n' | grep .) |
    awk -F/ '$2 > 0 { print $1 / $2 }' | median | xargs printf '%.2f'
}
row() {
  echo "| $1 | $2 | $(ratio "${mw[$3]}" "${mw[$4]}") ($(paired "${wall[$3]}" "${wall[$4]}")) |" \
       "$(ratio "${mc[$3]}" "${mc[$4]}") ($(paired "${cpu[$3]}" "${cpu[$4]}")) |"
}
echo "unpack of 64 files of 4 MiB under $(wine --version), $rounds interleaved rounds, median, pinned to CPU $cpu"
echo
echo "Each try's seconds: $work/times.txt"
echo "Ratio of the medians (in brackets: the median of the rounds' own ratios)."
echo
echo "| time of | / time of | wall | processor |"
echo "|---|---|---|---|"
row "old unpack" "new unpack" old new
row "new unpack" "copy4k_win" new copy
row "old unpack" "copy4k_win" old copy
row "start of a program that does nothing" "new unpack" start new
