#!/usr/bin/env bash
# Compares the end states of two copies of an installation: the same files (log
# and report files, the installation's lock file and the opening records aside)
# and, for every database file, the same schema and the same rows of every table
# in rowid order, values with their storage classes. The
# times of day of the opening stock movements (OraMov) and the update stamps of
# the accounting movements (UltimoAggiornamento) are left out.
#
#   bench/scale/compare.sh INSTALLATION_A INSTALLATION_B
#
# Exit status 0 when equal; otherwise 1, with the first differences on stderr.
set -euo pipefail

a=$1
b=$2
skip_columns="'oramov', 'ultimoaggiornamento'"

files() {
    (cd "$1" && find . -type f ! -iname 'log_Riapertura_*.txt' ! -iname 'report_Riapertura_*' ! -name 'riapertura.ini' \
        ! -name 'riapertura.lock' ! -iname 'riapertura_[0-9][0-9][0-9][0-9].txt' | LC_ALL=C sort)
}

# The schema, then every table's rows; two sqlite3 processes per database.
dump() {
    local db=$1
    sqlite3 -batch -readonly "$db" \
        "SELECT type, name, tbl_name, sql FROM sqlite_schema WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name"
    sqlite3 -batch -readonly -noheader "$db" "
        SELECT '.print == ' || t.name || char(10) || 'SELECT rowid, ' ||
               (SELECT group_concat('\"' || replace(c.name, '\"', '\"\"') || '\"', ', ')
                  FROM pragma_table_info(t.name) AS c WHERE lower(c.name) NOT IN ($skip_columns)) ||
               ' FROM \"' || replace(t.name, '\"', '\"\"') || '\" ORDER BY rowid;'
          FROM sqlite_schema AS t
         WHERE t.type = 'table' AND t.name NOT LIKE 'sqlite\\_%' ESCAPE '\\'
         ORDER BY t.name" |
        sqlite3 -batch -readonly -noheader -cmd '.mode quote' "$db"
}

status=0
if ! diff <(files "$a") <(files "$b") >/tmp/compare.$$ 2>&1; then
    echo "compare: the two installations hold different files:" >&2
    head -20 /tmp/compare.$$ >&2
    status=1
fi
rm -f /tmp/compare.$$

while IFS= read -r rel; do
    fa="$a/$rel"
    fb="$b/$rel"
    [ -f "$fb" ] || continue
    case "$rel" in
    *.mdb | *.mdw) cmp -s "$fa" "$fb" && continue ;; # the same bytes: the same content
    *)
        cmp -s "$fa" "$fb" || { echo "compare: $rel differs" >&2; status=1; }
        continue
        ;;
    esac
    ha=$(dump "$fa" | sha256sum)
    hb=$(dump "$fb" | sha256sum)
    if [ "$ha" != "$hb" ]; then
        echo "compare: $rel differs; first differences:" >&2
        diff <(dump "$fa") <(dump "$fb") | head -30 >&2 || true
        status=1
    fi
done < <(files "$a")
exit $status
