#!/usr/bin/env bash
# Container throughput against cp -r, tar and a plain 4096-byte-buffer copy, and
# the reader's peak memory for a small and a large payload.
#   bash bench/container_bench.sh [BUILD_DIR]     (default build/native)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
kit=$PWD/$build/qorexkit
copy4k=$PWD/$build/bench/copy4k
[[ -x $kit && -x $copy4k ]] || { echo "build first: cmake --build --preset native" >&2; exit 1; }
work=$(mktemp -d /tmp/qx-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
export QOREX_WINROOT=$work/machine
reps=5

# best_of CMD...: the shortest wall time of $reps runs, in seconds; `prep`
# (a function, if set) runs before each try, untimed.
best_of() {
  local best=
  for _ in $(seq $reps); do
    [[ -n ${prep:-} ]] && $prep
    local t0 t1
    t0=$(date +%s.%N); "$@" >/dev/null; t1=$(date +%s.%N)
    best=$(echo "$t1 - $t0" | bc -l | awk -v b="$best" '{ if (b == "" || $1 < b) print $1; else print b }')
  done
  echo "$best"
}

make_set() {  # name count size
  mkdir -p "$work/$1"
  for i in $(seq "$2"); do head -c "$3" /dev/urandom > "$work/$1/f$i.bin"; done
}

run_set() {  # name count size-label
  local name=$1 count=$2 label=$3 src=$work/$1 bytes
  bytes=$(du -sb "$src" | cut -f1)
  local files=("$src"/*)
  (cd "$src" && tar cf "$work/$name.tar" .)
  (cd "$src" && "$kit" pack "$work/$name.qpk" $(ls) >/dev/null)

  clean() { rm -rf "$work/out"; mkdir -p "$work/out"; rm -rf "$QOREX_WINROOT/c/QorexLog"; }
  prep=clean
  local t_unpack t_tar_x t_cp t_copy4k t_pack t_tar_c
  t_unpack=$(best_of "$kit" unpack --log "$work/$name.qpk" "$work/out")
  t_tar_x=$(best_of tar xf "$work/$name.tar" -C "$work/out")
  t_cp=$(best_of cp -r "$src/." "$work/out")
  t_copy4k=$(best_of "$copy4k" "$work/out" "${files[@]}")
  packit() { cd "$src" && "$kit" pack --log "$work/p.qpk" $(ls); }
  t_pack=$(best_of packit)
  t_tar_c=$(best_of tar cf "$work/p.tar" -C "$src" .)
  prep=

  rate() { echo "$bytes / $1 / 1000000" | bc -l | xargs printf '%.0f'; }
  frate() { echo "$count / $1" | bc -l | xargs printf '%.0f'; }
  ratio() { echo "$2 / $1" | bc -l | xargs printf '%.2f'; }
  echo
  echo "### $label ($count files, $((bytes / 1048576)) MiB)"
  echo
  echo "| operation | time (s) | MB/s | files/s | qorexkit speed / this speed |"
  echo "|---|---|---|---|---|"
  printf '| qorexkit unpack | %.3f | %s | %s | 1.00 |\n' "$t_unpack" "$(rate $t_unpack)" "$(frate $t_unpack)"
  printf '| tar -xf | %.3f | %s | %s | %s |\n' "$t_tar_x" "$(rate $t_tar_x)" "$(frate $t_tar_x)" "$(ratio $t_unpack $t_tar_x)"
  printf '| cp -r | %.3f | %s | %s | %s |\n' "$t_cp" "$(rate $t_cp)" "$(frate $t_cp)" "$(ratio $t_unpack $t_cp)"
  printf '| 4096-byte copy | %.3f | %s | %s | %s |\n' "$t_copy4k" "$(rate $t_copy4k)" "$(frate $t_copy4k)" "$(ratio $t_unpack $t_copy4k)"
  printf '| qorexkit pack | %.3f | %s | %s | |\n' "$t_pack" "$(rate $t_pack)" "$(frate $t_pack)"
  printf '| tar -cf | %.3f | %s | %s | %s (of pack) |\n' "$t_tar_c" "$(rate $t_tar_c)" "$(frate $t_tar_c)" "$(ratio $t_pack $t_tar_c)"
  echo
  echo "unpack throughput as a share of the 4096-byte copy: $(ratio $t_unpack $t_copy4k);" \
       "unpack files/s as a share of tar -xf: $(ratio $t_unpack $t_tar_x)"
}

peak_rss() {  # MiB of payload
  rm -rf "$work/rss" "$work/rss.qpk" "$work/rss-out"; mkdir -p "$work/rss" "$work/rss-out"
  head -c "$(($1 * 1048576))" /dev/zero > "$work/rss/payload.bin"
  (cd "$work/rss" && "$kit" pack "$work/rss.qpk" payload.bin >/dev/null)
  /usr/bin/time -f '%M' "$kit" unpack "$work/rss.qpk" "$work/rss-out" 2>&1 >/dev/null | tail -1
}

echo "# Container benchmark ($(date -u +%Y-%m-%d), $(nproc) cores, best of $reps, warm page cache)"
make_set a 64 4194304
run_set a 64 "(a) 256 MiB in 64 files of 4 MiB"
rm -rf "$work/a" "$work/a.tar" "$work/a.qpk" "$work/p.qpk" "$work/p.tar"
make_set b 2000 8192
run_set b 2000 "(b) 2000 files of 8 KiB"
echo
echo "### Reader peak memory (maximum resident set of qorexkit unpack)"
echo
echo "| payload | peak RSS (KiB) |"
echo "|---|---|"
echo "| 16 MiB | $(peak_rss 16) |"
echo "| 1 GiB | $(peak_rss 1024) |"
