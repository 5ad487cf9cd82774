#!/usr/bin/env bash
# Times the import of Jet archives: a tree holding nwind.mdb ten times (COPIES=n for another
# count), imported by `riapertura-cli import` built in Release; prints the command's summary
# totals, the wall time and the peak memory (GNU time).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRIAPERTURA_BUILD_TESTS=OFF \
      -DRIAPERTURA_BUILD_WINDOW=OFF >/dev/null
cmake --build "$build" --target riapertura-cli -j "${JOBS:-2}"

work=$(mktemp -d "${TMPDIR:-/tmp}/riapertura-import-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
for i in $(seq 1 "${COPIES:-10}"); do
    mkdir -p "$work/old_c/dati/esercizi/Azienda_$i/2023"
    cp tests/data/jet/nwind.mdb "$work/old_c/dati/esercizi/Azienda_$i/2023/dati.mdb"
done
RIAPERTURA_CONFIG="$work/none.ini" /usr/bin/time -v -o "$work/time.txt" \
    "$build/src/riapertura-cli" import "$work/old_c" --to "$work/new_c" --yes >"$work/summary.txt"
tail -1 "$work/summary.txt"
grep -E "Elapsed \(wall clock\)|Maximum resident set size" "$work/time.txt"
