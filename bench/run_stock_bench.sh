#!/usr/bin/env bash
# Builds the stock carry-over benchmark in Release and runs it.
#   bench/run_stock_bench.sh [ARTICLES] [MOVEMENTS] [WORK_FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRIAPERTURA_BUILD_TESTS=OFF \
      -DRIAPERTURA_BUILD_WINDOW=OFF >/dev/null
cmake --build "$build" --target stock_bench -j "${JOBS:-2}"
"$build/bench/stock_bench" "$@"
