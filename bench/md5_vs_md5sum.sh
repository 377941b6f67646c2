#!/usr/bin/env bash
# Compares our Md5Digest with GNU md5sum on the same 256 MiB, in one run on
# one machine. Builds nothing: give the built bench program.
#
#   bench/md5_vs_md5sum.sh [BENCH_MD5]   (default: build/native/bench/bench_md5)
#
# bench_md5 digests the bytes in memory; md5sum reads the same bytes from a
# file in the page cache (warmed first), so its figure includes read(2).
# MB/s are 10^6 bytes per second, best of RUNS (default 5) for both.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-$here/../build/native/bench/bench_md5}
runs=${RUNS:-5}
[[ -x "$bench" ]] || { echo "md5_vs_md5sum: no bench program at $bench (build the native preset first)" >&2; exit 1; }
command -v md5sum >/dev/null || { echo "md5_vs_md5sum: md5sum not found (coreutils)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data=$work/data.bin
"$bench" --write-data "$data"
bytes=$(stat -c %s "$data")

report=$("$bench" --runs "$runs")
ours=$(grep '^md5 ' <<<"$report")
our_best=$(sed -n 's/.* best_s=\([0-9.]*\).*/\1/p' <<<"$ours")
our_digest=$(sed -n 's/.* digest=\([0-9a-f]*\).*/\1/p' <<<"$ours")

md5sum "$data" >/dev/null  # into the page cache
best=""
sum_digest=""
for ((i = 0; i < runs; i++)); do
    t0=$(date +%s.%N)
    sum_digest=$(md5sum "$data" | cut -d' ' -f1)
    t1=$(date +%s.%N)
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
    if [[ -z "$best" ]] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
done

if [[ "$our_digest" != "$sum_digest" ]]; then
    echo "md5_vs_md5sum: DIGESTS DIFFER: Md5Digest $our_digest, md5sum $sum_digest" >&2
    exit 1
fi

awk -v n="$bytes" -v ours="$our_best" -v theirs="$best" -v d="$our_digest" -v cpu="$(nproc)" \
    -v ver="$(md5sum --version | head -1)" 'BEGIN {
    o = n / ours / 1e6; t = n / theirs / 1e6
    printf "data:      %d bytes, digest %s (both agree)\n", n, d
    printf "Md5Digest: %8.1f MB/s  (best of runs, in memory)\n", o
    printf "md5sum:    %8.1f MB/s  (best of runs, page cache; %s)\n", t, ver
    printf "ratio Md5Digest / md5sum: %.2f\n", o / t
}'
grep '^pwdencrypt ' <<<"$report"
