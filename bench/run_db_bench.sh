#!/usr/bin/env bash
# Builds the database-layer benchmark in Release and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRIAPERTURA_BUILD_TESTS=OFF \
      -DRIAPERTURA_BUILD_WINDOW=OFF >/dev/null
cmake --build "$build" --target db_layer_bench -j "${JOBS:-2}"
"$build/bench/db_layer_bench"
