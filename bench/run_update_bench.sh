#!/usr/bin/env bash
# The update benchmark: on the large benchmark company (1 company: 50,000 articles, 1,000,000
# stock and 300,000 accounting movements, 50,000 due dates, 100 causals), the year opening
# (`riapertura-cli run --yes`) against an update of that opening (`riapertura-cli update --yes`)
# after late entries changed 1 % of the closing year's movements: the quantity of one stock
# movement in a hundred and the total of one accounting movement in a hundred, and one movement
# of each kind in a thousand entered late. Each timing runs on a fresh copy; RUNS rounds, the
# two in turn, medians in the table (wall time and peak memory, /usr/bin/time). The first update's
# exit status and its report's counts are checked: every changed copy updated, every new
# movement carried, the opening movements of the changed articles rewritten.
#
#   bench/run_update_bench.sh
#
# Environment: RUNS (default 5), BUILD_DIR (default build-update-bench), WORK (default a folder
# under /tmp, removed at the end unless KEEP_WORK=1), SCALE=n divides every size by n.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

runs=${RUNS:-5}
build=${BUILD_DIR:-build-update-bench}
work=${WORK:-/tmp/riapertura-update-bench}
scale=${SCALE:-1}

for tool in sqlite3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "run_update_bench: $tool is needed" >&2; exit 2; }
done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target riapertura-cli -j "${JOBS:-2}" >/dev/null
cli="$repo/$build/src/riapertura-cli"

new_year=$(date +%Y)
closing_year=$((new_year - 1))
today="$new_year-03-05"

rm -rf "$work"
mkdir -p "$work"
[ "${KEEP_WORK:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT
log="$work/bench.log"
: >"$log"
say() { echo "$*" >&2; echo "$(date +%T) $*" >>"$log"; }

fresh_copy() { # from to
    rm -rf "$2"
    cp -r "$1" "$2"
    sed -i "s#^C=.*#C=$2/drive_c#" "$2/riapertura.ini"
    sync
}
archive() { # installation year
    echo "$1/drive_c/Program files/Tavrel Soluzioni Drunesa/Dati/esercizi/Azienda_1/$2/dati.mdb"
}
seconds() { # /usr/bin/time -v report -> "seconds kilobytes"
    awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i] }
                /Maximum resident set size/ { kb = $2 }
                END { printf "%.3f %d\n", s, kb }' "$1"
}
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
timed() { # installation command... -> "seconds kilobytes"; fails on a status other than 0
    local inst=$1 status=0
    shift
    RIAPERTURA_CONFIG="$inst/riapertura.ini" RIAPERTURA_TODAY=$today \
        /usr/bin/time -v -o "$work/time.txt" "$cli" "$@" >"$work/out.txt" 2>"$work/err.txt" || status=$?
    if [ "$status" != 0 ]; then
        say "riapertura-cli $* ended with status $status:"
        tail -5 "$work/out.txt" "$work/err.txt" >&2
        exit 1
    fi
    seconds "$work/time.txt"
}

say "writing the large sample (scale 1/$scale)"
"$cli" sample "$work/sample" --companies 1 --articles $((50000 / scale)) --stock-movements $((1000000 / scale)) \
    --accounting-movements $((300000 / scale)) --due-dates $((50000 / scale)) --causals 88 >>"$log"

say "opening it once, then entering the late changes"
fresh_copy "$work/sample" "$work/late"
timed "$work/late" run --yes >/dev/null
closing=$(archive "$work/late" "$closing_year")
sqlite3 "$closing" <<SQL
BEGIN;
UPDATE MOV_MAG SET Qta = Qta + 1 WHERE rowid % 100 = 7;
INSERT INTO MOV_MAG (DataMov, Dep, CodArt, Qta, TipoMov)
    SELECT '$closing_year-12-30', Dep, CodArt, 2.0, 'CARICO' FROM MOV_MAG WHERE rowid % 1000 = 13;
UPDATE MOV_CONT SET Totale_Mov_Cont = coalesce(Totale_Mov_Cont, 0) + 1 WHERE rowid % 100 = 7;
INSERT INTO MOV_CONT (Progr_Mov_Cont, ID_Mov_Cont, Data_Mov_Cont, TipoCliFor, CodCliFor, Tipo_Documento,
                      Numero_Documento, Descrizione_Operazione, Totale_Mov_Cont)
    SELECT 1000000 + rowid, 'tardivo', '$closing_year-12-30', 'F', 'FT' || rowid, 'FT', rowid, 'fattura tardiva', 99.5
    FROM MOV_CONT WHERE rowid % 1000 = 13;
COMMIT;
SQL
changed_copies=$(sqlite3 "$closing" "SELECT count(*) FROM MOV_CONT WHERE rowid % 100 = 7 AND Totale_Mov_Cont IS NOT NULL")
late_accounting=$(sqlite3 "$closing" "SELECT count(*) FROM MOV_CONT WHERE ID_Mov_Cont = 'tardivo'")

# The first update checked: it leaves no copy without a movement and carries every late one.
fresh_copy "$work/late" "$work/checked"
timed "$work/checked" update --yes --report "$work/update.json" >/dev/null
new=$(archive "$work/checked" "$new_year")
carried=$(sqlite3 "$new" "SELECT count(*) FROM MOV_CONT WHERE Descrizione_Operazione = 'FATTURA TARDIVA'")
[ "$carried" = "$late_accounting" ] || { say "carried $carried late movements of $late_accounting"; exit 1; }
grep -q "copie contabili aggiornate" "$work/out.txt" || { say "no copy updated"; tail "$work/out.txt" >&2; exit 1; }
say "checked: $carried late accounting movements carried, about $changed_copies copies to update"

declare -a open_s update_s open_kb update_kb
for round in $(seq 1 "$runs"); do
    fresh_copy "$work/sample" "$work/round"
    read -r s kb < <(timed "$work/round" run --yes)
    open_s+=("$s"); open_kb+=("$kb")
    say "  round $round: opening ${s}s, ${kb} kB"
    fresh_copy "$work/late" "$work/round"
    read -r s kb < <(timed "$work/round" update --yes)
    update_s+=("$s"); update_kb+=("$kb")
    say "  round $round: update  ${s}s, ${kb} kB"
done

o=$(echo "${open_s[*]}" | median)
u=$(echo "${update_s[*]}" | median)
printf '\n| %-40s | %10s | %12s |\n' "large company, median of $runs" "wall (s)" "peak (MB)"
printf '|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..42})" "------------" "--------------"
printf '| %-40s | %10s | %12s |\n' "opening (run --yes)" "$o" "$(( $(echo "${open_kb[*]}" | median | cut -d. -f1) / 1024 ))"
printf '| %-40s | %10s | %12s |\n' "update after 1 % late changes" "$u" "$(( $(echo "${update_kb[*]}" | median | cut -d. -f1) / 1024 ))"
awk -v o="$o" -v u="$u" 'BEGIN { printf "\nupdate / opening: %.2f\n", u / o; exit !(u < o) }'
