#!/usr/bin/env bash
# Runs every fuzz target for a bounded time from its seed corpus (fuzz/corpus),
# prints how many inputs each tried, and fails on any finding.
#   bash scripts/fuzz.sh [SECONDS_PER_TARGET]     (default 10)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

out=build/fuzz/runs
rm -rf "$out" && mkdir -p "$out"
status=0
for target in container base64 digest reg ini pe logs; do
  work=$out/$target
  mkdir -p "$work/corpus"
  cp fuzz/corpus/$target/* "$work/corpus/"
  # New inputs go to the scratch corpus; the committed seeds stay as they are.
  if (cd "$work" && "$OLDPWD/build/fuzz/fuzz/fuzz_$target" corpus -max_total_time="$seconds" \
        -print_final_stats=1 -close_fd_mask=2 -max_len=8192 > log.txt 2>&1); then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/log.txt" | grep -o '[0-9]*$' || echo '?')
    printf 'fuzz_%-10s ok   %10s inputs in %ss\n' "$target" "$runs" "$seconds"
  else
    printf 'fuzz_%-10s FAILED: see %s (reproducer: %s)\n' "$target" "$work/log.txt" "$(ls "$work"/crash-* "$work"/leak-* "$work"/timeout-* 2>/dev/null | head -1)"
    status=1
  fi
done
exit $status
