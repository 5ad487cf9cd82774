#!/usr/bin/env bash
# Fuzzes the import of Jet/Access files: builds the libFuzzer target with clang
# (RIAPERTURA_FUZZ=ON, address and undefined-behaviour sanitizers) and runs it, seeded with the
# Jet corpus of the tests, for FUZZ_SECONDS (default 1800). A crash, a sanitizer report, a
# time-out or memory beyond the limit is kept as an input file under FUZZ_DIR/findings
# (default build-fuzz/fuzz-run) and the run goes on; libFuzzer's log is FUZZ_DIR/fuzz.log.
# Needs clang and its libFuzzer runtime (Debian: clang, libclang-rt-dev); CI does not run it.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DRIAPERTURA_FUZZ=ON -DRIAPERTURA_BUILD_TESTS=OFF -DRIAPERTURA_BUILD_WINDOW=OFF >/dev/null
cmake --build "$build" --target import_fuzz -j "${JOBS:-2}"

run=${FUZZ_DIR:-$build/fuzz-run}
mkdir -p "$run/corpus" "$run/seeds" "$run/findings"
tar -xJf tests/data/jet/corpus.tar.xz -C "$run/seeds"
cp tests/data/jet/*.mdb "$run/seeds/"
# The library's own warnings go to the standard streams of each input's run: closed (mask 3).
"$build/fuzz/import_fuzz" "$run/corpus" "$run/seeds" -max_total_time="${FUZZ_SECONDS:-1800}" \
    -timeout=20 -rss_limit_mb=2048 -max_len=4194304 -close_fd_mask=3 -fork=1 -ignore_crashes=1 \
    -ignore_timeouts=1 -ignore_ooms=1 -artifact_prefix="$run/findings/" -print_final_stats=1 \
    2>&1 | tee "$run/fuzz.log"
