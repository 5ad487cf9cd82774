#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the program (it opens the current year by default), writes
# a sample installation into a temporary folder and runs the year opening on it:
# in the window when there is a display, in the console front end otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup-debian.sh
build=${BUILD_DIR:-build-sample}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRIAPERTURA_BUILD_TESTS=OFF
# Only what it runs: the window and the console front end (no benchmarks, manual pages or package).
cmake --build "$build" -j "$(nproc)" --target riapertura riapertura-cli

sample=$(mktemp -d /tmp/riapertura-sample-XXXXXX)
"$build/src/riapertura-cli" sample "$sample"
export RIAPERTURA_CONFIG="$sample/riapertura.ini"
echo "Installazione di esempio: $sample (impostazioni: $RIAPERTURA_CONFIG)"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$build/src/riapertura" ]; then
    exec "$build/src/riapertura"
fi
echo "Nessuno schermo: si usa il programma da terminale."
exec "$build/src/riapertura-cli" run --yes
