#!/usr/bin/env bash
# Time of undoing a year opening on the large installation of the scale benchmark.
#
#   bench/run_restore_bench.sh
#
# Builds the console in Release, writes the large installation (1 company: 50,000
# articles, 1,000,000 stock and 300,000 accounting movements, 50,000 due dates, 100
# causals), runs the year opening on it once (which takes the safety copy), then times
# `riapertura-cli restore --yes` RUNS times (wall time and peak memory, /usr/bin/time)
# against a plain `cp -r` of the same copy, alternating; prints the medians.
#
# Environment: RUNS (default 5), BUILD_DIR (default build-bench), WORK (default a
# folder under /tmp, removed at the end unless KEEP_WORK=1), SCALE=n divides every size by n.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

runs=${RUNS:-5}
build=${BUILD_DIR:-build-bench}
work=${WORK:-/tmp/riapertura-restore-bench}
d=${SCALE:-1}

command -v /usr/bin/time >/dev/null || { echo "run_restore_bench: /usr/bin/time is needed" >&2; exit 2; }
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRIAPERTURA_BUILD_TESTS=OFF \
      -DRIAPERTURA_BUILD_WINDOW=OFF >/dev/null
cmake --build "$build" --target riapertura-cli -j "${JOBS:-2}" >/dev/null
cli="$repo/$build/src/riapertura-cli"
new_year=$(date +%Y) # the year a run opens by default: today's

rm -rf "$work"
mkdir -p "$work"
[ "${KEEP_WORK:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT
say() { echo "$*" >&2; }

inst="$work/large"
say "writing the large installation"
"$cli" sample "$inst" --companies 1 --articles $((50000 / d)) --stock-movements $((1000000 / d)) \
    --accounting-movements $((300000 / d)) --due-dates $((50000 / d)) --causals 88 >/dev/null
export RIAPERTURA_CONFIG="$inst/riapertura.ini"
say "running the year opening once (it takes the safety copy)"
RIAPERTURA_TODAY="$new_year-03-05" "$cli" run --yes >"$work/run.out"
root="$inst/drive_c/Program files/Tavrel Soluzioni Drunesa"
copy="$root/Copia_dati_0503$new_year"
size=$(du -sm "$copy" | cut -f1)

seconds() { awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; printf "%.3f", s }' "$1"; }
peak_mb() { awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$1"; }
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

restore_times="" restore_peaks="" copy_times=""
time_restore() {
    sync
    /usr/bin/time -v -o "$work/time.txt" "$cli" restore --yes >"$work/restore.out"
    restore_times+=" $(seconds "$work/time.txt")"
    restore_peaks+=" $(peak_mb "$work/time.txt")"
    say "  restore: $(seconds "$work/time.txt")s, peak $(peak_mb "$work/time.txt") MB"
    rm -rf "$root"/dati_prima_del_ripristino_*
}
time_copy() {
    sync
    /usr/bin/time -v -o "$work/time.txt" cp -r "$copy" "$work/plain-copy"
    copy_times+=" $(seconds "$work/time.txt")"
    say "  cp -r:   $(seconds "$work/time.txt")s"
    rm -rf "$work/plain-copy"
}
for ((i = 1; i <= runs; i++)); do
    if ((i % 2)); then time_restore; time_copy; else time_copy; time_restore; fi
done

echo
echo "Restore of the large installation ($size MB of safety copy): median of $runs runs, $(nproc) cores"
printf '%-26s %s\n' "riapertura-cli restore" "$(median <<<"$restore_times") s, peak $(median <<<"$restore_peaks") MB"
printf '%-26s %s\n' "cp -r of the same copy" "$(median <<<"$copy_times") s"
sed -n '/^Ripristino eseguito/,$p' "$work/restore.out"
