#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/*_fuzz.cpp) with clang and runs
# each for a bounded time: QEL_FUZZ_SECONDS (default 60) apiece.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${QEL_FUZZ_SECONDS:-60}
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQEL_FUZZ=ON -DQEL_SANITIZE=address,undefined -DQEL_BUILD_TESTS=OFF
cmake --build build/fuzz -j"$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for source in tests/fuzz/*_fuzz.cpp; do
  name=$(basename "$source" .cpp)
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  options=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1)
  # A dictionary serves every target whose name contains its own.
  for dict in tests/fuzz/*.dict; do
    [[ -f $dict && $name == *"$(basename "$dict" .dict)"* ]] && options+=(-dict="$dict")
  done
  # Inputs that once showed a fault start every run; libFuzzer only reads
  # the folders after the first.
  seeds=()
  [[ -d tests/fuzz/corpus/$name ]] && seeds=("tests/fuzz/corpus/$name")
  echo "fuzzing $name for ${seconds}s"
  "build/fuzz/$name" "${options[@]}" "$corpus" "${seeds[@]}"
done
