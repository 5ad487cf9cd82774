#!/usr/bin/env bash
# The floor of the year opening: the least work any program that opens the year
# must do on a sample installation, done with `cp` and plain `sqlite3`. For every
# company: its closing archive copied twice (the safety copy and the new archive),
# one scan of MOV_MAG and of MOV_CONT, the stock summed by article and deposit,
# and, in one transaction on the second copy, an insert of as many rows as the
# run writes (its opening stock movements, its accounting movements and one row
# per article it rebuilds), each row shaped as its table's rows.
#
#   bench/scale/floor.sh INSTALLATION CLOSING_YEAR ROWS_FILE
#
# ROWS_FILE has one line per company, "FOLDER|STOCK|ACCOUNTING|ARTICLES", FOLDER
# the company's folder relative to the data folder and the counts those of a run
# on the same sample. INSTALLATION is a copy written by `riapertura-cli sample`;
# the copies are made under it and removed at the end.
set -euo pipefail

install=$1
closing=$2
rows_file=$3

data="$install/drive_c/Program files/Tavrel Soluzioni Drunesa/Dati"
[ -d "$data" ] || { echo "floor: no data folder under $install" >&2; exit 2; }
scratch="$install/floor"
mkdir -p "$scratch"

while IFS='|' read -r folder stock accounting articles; do
    [ -n "$folder" ] || continue
    archive="$data/$folder/$closing/dati.mdb"
    [ -f "$archive" ] || { echo "floor: no closing archive in $data/$folder" >&2; exit 2; }
    cp "$archive" "$scratch/safety.mdb"
    cp "$archive" "$scratch/new.mdb"
    sqlite3 -batch "$scratch/new.mdb" >/dev/null <<SQL
SELECT count(*), total(length(CodArt)), total(Qta), total(length(Dep)), total(length(Note)) FROM MOV_MAG;
SELECT count(*), total(Imponibile_Mov_Cont), total(Imposta_Mov_Cont), total(Totale_Mov_Cont),
       total(length(Note)) FROM MOV_CONT;
SELECT CodArt, Dep, total(Qta) FROM MOV_MAG WHERE CodArt IS NOT NULL AND Qta IS NOT NULL GROUP BY CodArt, Dep;
CREATE TABLE floor_stock AS SELECT * FROM MOV_MAG LIMIT 0;
CREATE TABLE floor_accounting AS SELECT * FROM MOV_CONT LIMIT 0;
CREATE TABLE floor_articles AS SELECT * FROM ANAG_ART LIMIT 0;
BEGIN;
INSERT INTO floor_stock SELECT * FROM MOV_MAG LIMIT $stock;
INSERT INTO floor_accounting SELECT * FROM MOV_CONT LIMIT $accounting;
INSERT INTO floor_articles SELECT * FROM ANAG_ART LIMIT $articles;
COMMIT;
SQL
    rm -f "$scratch/safety.mdb" "$scratch/new.mdb"
done <"$rows_file"
rm -rf "$scratch"
