#!/usr/bin/env bash
# Builds the library into build/release: build/release/libqel_backend_s3.so.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEL_BUILD_TESTS=OFF
cmake --build build/release -j"$(nproc)"
echo "built $(pwd)/build/release/libqel_backend_s3.so"
