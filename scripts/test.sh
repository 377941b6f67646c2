#!/usr/bin/env bash
# Builds and runs every test: the Windows (MinGW) build, the Linux build with
# its tests (the Windows build's under Wine among them), the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, and each fuzz target for a
# bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
step() { printf '\n==== %s\n' "$*"; }

# The Windows build first: the native tests include its scenarios under Wine.
step "Windows build (MinGW i686)"
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$jobs"
ls -l build/mingw/*.exe

step "native build and tests"
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
ctest --preset native -j "$jobs" -LE '^(wine|wow64)$'

# The Windows build's scenarios: each runs once; one that fails fails the run.
step "the Windows build under Wine: 32-bit Windows (wine) and 64-bit Windows under WOW64 (wow64)"
ctest --preset native -j "$jobs" -L '^(wine|wow64)$'

step "sanitizer build and tests (ASan + UBSan)"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan -j "$jobs"

step "fuzz targets, ten seconds each"
bash scripts/fuzz.sh 10

step "all tests passed"
