#!/usr/bin/env bash
# The scale benchmark: the whole year opening on large installations, against the
# set-based reference (bench/scale/reference.sh) that produces the same end state.
#
#   bench/run_scale_bench.sh
#
# Builds in Release, writes three sample installations with `riapertura-cli sample`
#   large  1 company: 50,000 articles, 1,000,000 stock and 300,000 accounting
#          movements, 50,000 due dates, 100 causals with their document tables
#   half   the large one at half size (how time grows)
#   wide   10 companies of 5,000 articles, 100,000 stock and 30,000 accounting movements
# and times, on a fresh copy each time, `riapertura-cli run --yes` (wall time and
# peak memory, /usr/bin/time) and the reference, alternating, in RUNS rounds that
# each time every installation once; the medians go into the table. The first run
# of each installation is checked against the reference's result
# (bench/scale/compare.sh). Then the window runs
# on the large installation (offscreen), each time just after a console run that it
# is compared with (window / console), and reports the longest stretch in which
# its event loop did not run; and once more on a small installation (long) whose
# first article has a description of 20 MB (LONG_MB), which the event list and the
# progress line must show without stalling. The floor (bench/scale/floor.sh: the
# archive copied twice, one scan of each movement table, the grouped stock sum and
# an insert of as many rows as the run writes, by plain sqlite3) is timed in the same
# rounds on fresh copies of large and wide. Prints one table.
#
# Environment: RUNS (default 5), WINDOW_RUNS (default 3), BUILD_DIR (default
# build-scale-bench), WORK (default a folder under /tmp, removed at the end unless
# KEEP_WORK=1), REUSE_SAMPLES=1 keeps samples already in WORK, ONLY="large wide half long",
# SCALE=n divides every size by n.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

runs=${RUNS:-5}
window_runs=${WINDOW_RUNS:-3}
build=${BUILD_DIR:-build-scale-bench}
only=${ONLY:-large wide half long}
long_mb=${LONG_MB:-20}
work=${WORK:-/tmp/riapertura-scale-bench}

scripts/setup-debian.sh
for tool in sqlite3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "run_scale_bench: $tool is needed" >&2; exit 2; }
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target riapertura-cli window_stall_bench -j "${JOBS:-2}" >/dev/null
cli="$repo/$build/src/riapertura-cli"
window_bench="$repo/$build/bench/window_stall_bench"

new_year=$(date +%Y) # the year a run opens by default: today's
closing_year=$((new_year - 1))
today="$new_year-03-05"
day="0503$new_year"

mkdir -p "$work"
[ "${KEEP_WORK:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT
log="$work/bench.log"
: >"$log"
say() { echo "$*" >&2; echo "$(date +%T) $*" >>"$log"; }

# Companies, articles, stock movements, accounting movements, due dates; every
# company has 100 causals (12 fixed cases and 88 ordinary ones). SCALE=n divides
# the sizes by n for a quick try of the benchmark itself.
sizes() { # companies articles stock accounting due
    local d=${SCALE:-1}
    echo "--companies $1 --articles $(($2 / d)) --stock-movements $(($3 / d)) --accounting-movements $(($4 / d))" \
         "--due-dates $(($5 / d)) --causals 88"
}
declare -A sample_args=(
    [large]=$(sizes 1 50000 1000000 300000 50000)
    [half]=$(sizes 1 25000 500000 150000 25000)
    [wide]=$(sizes 10 5000 100000 30000 5000)
    [long]="--companies 1 --articles 2000 --stock-movements 20000 --accounting-movements 2000 --due-dates 100 --causals 10"
)

write_sample() {
    local name=$1 dir="$work/samples/$1"
    if [ "${REUSE_SAMPLES:-0}" = 1 ] && [ -f "$dir/riapertura.ini" ]; then
        return
    fi
    rm -rf "$dir"
    say "writing the $name installation (${sample_args[$name]})"
    # shellcheck disable=SC2086
    "$cli" sample "$dir" ${sample_args[$name]} >>"$log"
}

# A fresh copy of a sample, its settings pointing at the copy, on disk before timing.
fresh_copy() {
    local name=$1 dest=$2
    rm -rf "$dest"
    cp -r "$work/samples/$name" "$dest"
    sed -i "s#^C=.*#C=$dest/drive_c#" "$dest/riapertura.ini"
    sync
}

# "seconds kilobytes" from a /usr/bin/time -v report.
time_figures() {
    awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i] }
                /Maximum resident set size/ { kb = $2 }
                END { printf "%.3f %d\n", s, kb }' "$1"
}

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A run_times ref_times run_rss checked window_times window_stalls floor_times

# For the floor: per company of a run's end state, its folder and the rows that run
# wrote (opening stock movements, accounting movements, articles rebuilt).
rows_written() { # installation -> lines "FOLDER|STOCK|ACCOUNTING|ARTICLES"
    local data="$1/drive_c/Program files/Tavrel Soluzioni Drunesa/Dati" new closing folder
    while IFS= read -r new; do
        folder=${new#"$data/"}
        folder=${folder%"/$new_year/dati.mdb"}
        closing="$data/$folder/$closing_year/dati.mdb"
        echo "$folder|$(sqlite3 -readonly "$new" "SELECT count(*) FROM MOV_MAG")|$(sqlite3 -readonly "$new" \
            "SELECT count(*) FROM MOV_CONT")|$(sqlite3 -readonly "$closing" "SELECT count(*) FROM ANAG_ART")"
    done < <(find "$data" -path "*/$new_year/dati.mdb" | LC_ALL=C sort)
}

time_floor() {
    local name=$1 dest=$2
    /usr/bin/time -v -o "$work/time.txt" bash "$repo/bench/scale/floor.sh" "$dest" "$closing_year" \
        "$work/rows-$name.txt" >>"$log" 2>&1 || { say "the floor failed on $name (see $log)"; exit 1; }
    read -r secs _ < <(time_figures "$work/time.txt")
    floor_times[$name]+=" $secs"
    say "  floor      $name: ${secs}s"
}

time_run() { # name copy -> appends to run_times/run_rss
    local name=$1 dest=$2
    local status=0
    RIAPERTURA_CONFIG="$dest/riapertura.ini" RIAPERTURA_TODAY=$today \
        /usr/bin/time -v -o "$work/time.txt" "$cli" run --yes >"$work/run-$name.out" 2>"$work/run-$name.err" ||
        status=$?
    if [ "$status" != 0 ]; then
        say "riapertura-cli run on $name ended with status $status:"
        tail -5 "$work/run-$name.out" >&2
        exit 1
    fi
    read -r secs kb < <(time_figures "$work/time.txt")
    run_times[$name]+=" $secs"
    run_rss[$name]+=" $kb"
    say "  run        $name: ${secs}s, peak ${kb} kB"
}

time_reference() {
    local name=$1 dest=$2
    /usr/bin/time -v -o "$work/time.txt" bash "$repo/bench/scale/reference.sh" "$dest" "$day" "$closing_year" \
        >>"$log" 2>&1 || { say "the reference failed on $name (see $log)"; exit 1; }
    read -r secs _ < <(time_figures "$work/time.txt")
    ref_times[$name]+=" $secs"
    say "  reference  $name: ${secs}s"
}

for name in $only; do
    write_sample "$name"
done

# Round after round, each installation is timed once by the run and the reference (in
# alternating order, so that neither always meets a warmer cache) and, on large and wide, by
# the floor. The machine's speed drifts over the minutes of the benchmark: figures that are
# compared with each other (run / reference, run / floor, half / full) come from the same rounds.
say "timing $runs rounds"
for ((i = 1; i <= runs; i++)); do
    for name in $only; do
        [ "$name" = long ] && continue # timed by the window alone, below
        if ((i % 2)); then
            fresh_copy "$name" "$work/run"; time_run "$name" "$work/run"
            fresh_copy "$name" "$work/ref"; time_reference "$name" "$work/ref"
        else
            fresh_copy "$name" "$work/ref"; time_reference "$name" "$work/ref"
            fresh_copy "$name" "$work/run"; time_run "$name" "$work/run"
        fi
        if [ -z "${checked[$name]:-}" ]; then
            if bash "$repo/bench/scale/compare.sh" "$work/run" "$work/ref" 2>>"$log"; then
                checked[$name]="equal"
            else
                checked[$name]="DIFFERENT"
                say "  the run's end state on $name differs from the reference's (see $log)"
            fi
            say "  end state  $name: ${checked[$name]}"
            rows_written "$work/run" >"$work/rows-$name.txt"
        fi
        rm -rf "$work/run" "$work/ref"
        [ "$name" = half ] && continue # the floor is compared on large and wide
        fresh_copy "$name" "$work/floor"; time_floor "$name" "$work/floor"
        rm -rf "$work/floor"
    done
done

if [[ " $only " == *" large "* ]]; then
    say "timing the window on large ($window_runs runs, each beside a console run)"
    for ((i = 1; i <= window_runs; i++)); do
        # The window is compared with a console run made just before it: the machine's speed
        # drifts over the minutes of the benchmark.
        fresh_copy large "$work/run"; time_run console "$work/run"; rm -rf "$work/run"
        fresh_copy large "$work/win"
        out=$(QT_QPA_PLATFORM=offscreen RIAPERTURA_CONFIG="$work/win/riapertura.ini" RIAPERTURA_TODAY=$today \
            /usr/bin/time -v -o "$work/time.txt" "$window_bench" 2>>"$log") ||
            { say "the window run failed: $out"; exit 1; }
        read -r secs _ < <(time_figures "$work/time.txt")
        stall=$(sed -n 's/.*stall_ms=\([0-9.]*\).*/\1/p' <<<"$out")
        window_times[large]+=" $secs"
        window_stalls[large]+=" $stall"
        say "  window     large: ${secs}s, longest stall ${stall} ms ($out)"
        rm -rf "$work/win"
    done
fi

# The first article of the closing archive gets a description of LONG_MB megabytes.
long_description() {
    local archive
    archive=$(find "$1/drive_c" -path "*/$closing_year/dati.mdb" | head -1)
    [ -n "$archive" ] || { say "no closing archive in $1"; exit 1; }
    sqlite3 "$archive" "UPDATE ANAG_ART SET DescrArt = 'Descrizione ' || replace(hex(zeroblob($long_mb * 500000)), '00', 'ab') WHERE rowid = (SELECT min(rowid) FROM ANAG_ART);"
}

if [[ " $only " == *" long "* ]]; then
    say "timing the window on long, a ${long_mb} MB description ($window_runs runs)"
    for ((i = 1; i <= window_runs; i++)); do
        fresh_copy long "$work/win"
        long_description "$work/win"
        out=$(QT_QPA_PLATFORM=offscreen RIAPERTURA_CONFIG="$work/win/riapertura.ini" RIAPERTURA_TODAY=$today \
            "$window_bench" 2>>"$log") || { say "the window run on long failed: $out"; exit 1; }
        stall=$(sed -n 's/.*stall_ms=\([0-9.]*\).*/\1/p' <<<"$out")
        window_stalls[long]+=" $stall"
        say "  window     long: longest stall ${stall} ms ($out)"
        rm -rf "$work/win"
    done
fi

# ---------------------------------------------------------------- the table
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "nan" }'; }
verdict() { awk -v v="$1" -v lim="$2" 'BEGIN { print (v != "nan" && v <= lim) ? "ok" : "MISSED" }'; }

row() { printf '%-34s %-12s %-10s %-8s %s\n' "$@"; }
echo
echo "Year opening at scale: median of $runs runs (window: $window_runs), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
row "figure" "value" "target" "" "detail"
row "------" "-----" "------" "" "------"
for name in large wide; do
    [[ " $only " == *" $name "* ]] || continue
    r=$(median <<<"${run_times[$name]}")
    f=$(median <<<"${ref_times[$name]}")
    x=$(ratio "$r" "$f")
    row "run / reference, $name" "${x}x" "<= 0.6x" "$(verdict "$x" 0.6)" \
        "run ${r}s, reference ${f}s, end state ${checked[$name]}"
done
for name in large wide; do
    [[ " $only " == *" $name "* ]] || continue
    fl=$(median <<<"${floor_times[$name]}")
    row "floor, $name" "${fl}s" "" "" "copies, scans, grouped sum, $(awk -F'|' '{ n += $2 + $3 + $4 } END { print n }' \
        "$work/rows-$name.txt") rows inserted (bench/scale/floor.sh)"
    r=$(median <<<"${run_times[$name]}")
    x=$(ratio "$r" "$fl")
    row "run / floor, $name" "${x}x" "<= 1.5x" "$(verdict "$x" 1.5)" "run ${r}s, floor ${fl}s"
done
if [[ " $only " == *" large "* ]]; then
    kb=$(median <<<"${run_rss[large]}")
    mb=$(awk -v k="$kb" 'BEGIN { printf "%.0f", k / 1024 }')
    row "peak memory of the run, large" "${mb} MB" "<= 150 MB" "$(verdict "$mb" 150)" "max of runs $(tr ' ' '\n' <<<"${run_rss[large]}" | sort -n | tail -1) kB"
fi
if [[ " $only " == *" large "* && " $only " == *" half "* ]]; then
    full=$(median <<<"${run_times[large]}")
    half=$(median <<<"${run_times[half]}")
    g=$(ratio "$full" "$half")
    row "growth half -> full (run)" "${g}x" "<= 1.9x" "$(verdict "$g" 1.9)" "half ${half}s, full ${full}s, reference $(ratio "$(median <<<"${ref_times[large]}")" "$(median <<<"${ref_times[half]}")")x, end state half ${checked[half]}"
fi
if [[ " $only " == *" large "* ]]; then
    w=$(median <<<"${window_times[large]}")
    c=$(median <<<"${run_times[console]}")
    x=$(ratio "$w" "$c")
    row "window / console, large" "${x}x" "<= 1.1x" "$(verdict "$x" 1.1)" "window ${w}s, console ${c}s (runs side by side)"
    s=$(tr ' ' '\n' <<<"${window_stalls[large]}" | grep -v '^$' | sort -g | tail -1)
    row "longest event-loop stall, large" "${s} ms" "<= 50 ms" "$(verdict "$s" 50)" "worst of $window_runs window runs, boxes excluded"
fi
if [[ " $only " == *" long "* ]]; then
    s=$(tr ' ' '\n' <<<"${window_stalls[long]}" | grep -v '^$' | sort -g | tail -1)
    row "longest stall, ${long_mb} MB description" "${s} ms" "<= 100 ms" "$(verdict "$s" 100)" "worst of $window_runs window runs, boxes excluded"
fi
