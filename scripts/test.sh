#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds everything and runs the whole test suite; then builds
# the core again under ThreadSanitizer and runs its tests there.
#
# Environment: BUILD_DIR (default build-test; the sanitizer's build goes to BUILD_DIR-tsan),
# JOBS (default: the processors this process may use).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

./scripts/setup-debian.sh
build=${BUILD_DIR:-build-test}
jobs=${JOBS:-$(nproc)}

# Every warning is an error here, and the standard library checks its own preconditions.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
    -DCMAKE_CXX_FLAGS=-D_GLIBCXX_ASSERTIONS
cmake --build "$build" -j "$jobs"
(cd "$build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" --timeout 600)

# The core without the window, under ThreadSanitizer, the handles' thread checks on: a data race
# or a lock-order inversion fails the test that meets it. tests/tsan.supp says why it is as it is.
tsan=$build-tsan
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRIAPERTURA_TSAN=ON -DRIAPERTURA_BUILD_WINDOW=OFF
cmake --build "$tsan" -j "$jobs" --target riapertura_tests
cd "$tsan"
TSAN_OPTIONS="suppressions=$repo/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1" \
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" --timeout 900
