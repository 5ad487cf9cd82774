#!/usr/bin/env bash
# The set-based reference of the year opening: the end state of
# `riapertura-cli run --yes` on a sample installation, produced by `cp -r` and a
# few set-based statements run by `sqlite3`.
#
#   bench/scale/reference.sh INSTALLATION DDMMYYYY [CLOSING_YEAR] [USER]
#
# INSTALLATION is a folder written by `riapertura-cli sample` (it is changed in
# place); DDMMYYYY is the day the safety copy is named after. The statements
# that depend on the archive (the document tables of the active causals) are
# written here, per company, before they run: that is part of the timed work.
#
# Case-insensitive equality of article codes is written as equality of upper()
# values, extended to the accented Latin letters (SQLite's upper() maps A-Z only);
# codes of ASCII letters alone take the plain upper().
set -euo pipefail

install=$1
day=$2
closing=${3:-2023}
new=$((closing + 1))
user=${4:-Ervandio}

root="$install/drive_c/Program files/Tavrel Soluzioni Drunesa"
data="$root/Dati"
[ -d "$data" ] || { echo "reference: no data folder under $install" >&2; exit 2; }

# Upper case of a text expression, with the Latin-1 letters too: texts of ASCII
# characters alone take the plain upper(); the others are looked up in
# temp.fold, which fold_sql fills beforehand.
upper_expr() {
    local x=$1
    printf "(CASE WHEN %s GLOB '*[^ -~]*' THEN (SELECT k FROM temp.fold WHERE t = %s) ELSE upper(%s) END)" \
        "$x" "$x" "$x"
}

# Fills temp.fold with the upper case of every non-ASCII text that the
# expressions take over the given FROM clauses ("EXPR|FROM" pairs).
fold_sql() {
    echo "CREATE TEMP TABLE IF NOT EXISTS fold (t TEXT PRIMARY KEY, k TEXT);"
    local pair x from
    for pair in "$@"; do
        x=${pair%%|*}
        from=${pair#*|}
        echo "INSERT OR IGNORE INTO temp.fold SELECT $x, $x FROM $from WHERE $x GLOB '*[^ -~]*';"
    done
    local lower="à á â ã ä å æ ç è é ê ë ì í î ï ð ñ ò ó ô õ ö ø ù ú û ü ý þ ÿ"
    local upper="À Á Â Ã Ä Å Æ Ç È É Ê Ë Ì Í Î Ï Ð Ñ Ò Ó Ô Õ Ö Ø Ù Ú Û Ü Ý Þ Ÿ"
    local -a lo=($lower) up=($upper)
    local i
    for i in "${!lo[@]}"; do
        echo "UPDATE temp.fold SET k = replace(k, '${lo[$i]}', '${up[$i]}') WHERE k GLOB '*${lo[$i]}*';"
    done
    echo "UPDATE temp.fold SET k = upper(k);"
}

# Rebuilds Giacenza1..5 of the articles of the open database from its MOV_MAG:
# Giacenza1-2 zeroed for all, then each article code (trimmed, upper case) writes
# the sums of its deposits 01..05 into the first row that carries that code.
# (The sums are added per stored code, then across codes that differ in letter
# case only: with the sample's quantities, multiples of 0.25, the order of the
# additions changes nothing.)
stock_sql() {
    local raw_key art_code art_key
    raw_key=$(upper_expr c)
    art_key=$(upper_expr "trim(CodArt)")
    art_code=$(upper_expr CodArt)
    cat <<SQL
UPDATE ANAG_ART SET Giacenza1 = 0, Giacenza2 = 0;
-- Sums per stored code first, then per code without regard to letter case.
CREATE TEMP TABLE raw AS
  SELECT CodArt AS c,
         total(CASE WHEN Dep = '01' THEN Qta END) AS g1,
         total(CASE WHEN Dep = '02' THEN Qta END) AS g2,
         total(CASE WHEN Dep = '03' THEN Qta END) AS g3,
         total(CASE WHEN Dep = '04' THEN Qta END) AS g4,
         total(CASE WHEN Dep = '05' THEN Qta END) AS g5
  FROM MOV_MAG
  WHERE CodArt IS NOT NULL AND Qta IS NOT NULL AND Dep IN ('01', '02', '03', '04', '05')
  GROUP BY CodArt;
$(fold_sql "c|temp.raw" "CodArt|ANAG_ART" "trim(CodArt)|ANAG_ART")
CREATE TEMP TABLE sums AS
  SELECT $raw_key AS k, total(g1) AS g1, total(g2) AS g2, total(g3) AS g3, total(g4) AS g4, total(g5) AS g5
  FROM temp.raw GROUP BY 1;
UPDATE ANAG_ART
   SET Giacenza1 = x.g1, Giacenza2 = x.g2, Giacenza3 = x.g3, Giacenza4 = x.g4, Giacenza5 = x.g5
  FROM (SELECT f.r AS r, coalesce(s.g1, 0.0) AS g1, coalesce(s.g2, 0.0) AS g2, coalesce(s.g3, 0.0) AS g3,
               coalesce(s.g4, 0.0) AS g4, coalesce(s.g5, 0.0) AS g5
          FROM (SELECT DISTINCT $art_key AS k FROM ANAG_ART WHERE CodArt IS NOT NULL) AS a
          JOIN (SELECT $art_code AS k, min(rowid) AS r FROM ANAG_ART WHERE CodArt IS NOT NULL GROUP BY 1) AS f
            ON f.k = a.k
          LEFT JOIN sums AS s ON s.k = a.k) AS x
 WHERE ANAG_ART.rowid = x.r;
DROP TABLE temp.raw;
DROP TABLE temp.sums;
DROP TABLE temp.fold;
SQL
}

# A movement whose document type, date, customer or supplier kind, code or
# document number is blank takes no number.
required_present() {
    local c out=""
    for c in Tipo_Documento Data_Mov_Cont TipoCliFor CodCliFor Numero_Documento; do
        out+="${out:+ AND }($c IS NULL OR trim($c) <> '')"
    done
    printf '%s' "$out"
}

company_new_sql() {
    local old=$1 new_db=$2
    local first="(SELECT min(rowid) FROM CONTATORI)"
    cat <<SQL
ATTACH '${old//\'/\'\'}' AS old;
BEGIN;
DELETE FROM MOV_MAG;
DELETE FROM MOV_CONT;
DELETE FROM MOV_IVA;
DELETE FROM MOV_PROVV;
DELETE FROM MOV_TRASP;
DELETE FROM ANAG_ART WHERE ArticoloBloccato <> 0;
DELETE FROM SCADENZIARIO WHERE julianday(Scadenza) < julianday('$closing-12-31');
SQL
    # Document tables of the active causals, except the five kept names (compared
    # exactly); a name without its table is passed over.
    sqlite3 -batch -noheader "$new_db" "
        SELECT DISTINCT 'DELETE FROM \"' || replace(s.name, '\"', '\"\"') || '\";'
          FROM (SELECT rtrim(Nome_Tabella_Archiviazione_dati_documento, ' ') AS n FROM CAUSALI
                 WHERE Attivazione_causale <> 0 AND Nome_Tabella_Archiviazione_dati_documento IS NOT NULL
                   AND Nome_Tabella_Archiviazione_dati_documento NOT IN
                       ('DISTINTA_BASE', 'LISTINO_AUTO_1', 'ORDINE_CLIENTE', 'ORDINE_FORNITORE', 'SCONTI_CLIENTI')) AS c
          JOIN sqlite_schema AS s
            ON s.type = 'table' AND lower(s.name) IN (lower('T_' || c.n), lower('C_' || c.n))"
    local counters="" c
    for c in Progr_Fatture Progr_ddt Progr_Carico_Merce Progr_Preventivo Progr_Bolla \
             Progr_{1..20} Codice_Libero Contatore_Corpo_Documenti Progr_Mov_Mag \
             Progr_Mov_Cont Progr_Mov_Provv Progr_Mov_Trasp Progr_Mov_Iva; do
        counters+="${counters:+, }$c = 0"
    done
    local descr tipo_mov
    descr=$(upper_expr "substr(Descrizione_Operazione, 1, 254)")
    tipo_mov=$(upper_expr Tipo_Mov)
    cat <<SQL
UPDATE CONTATORI SET $counters WHERE rowid = $first;

-- Opening stock movements: deposit 01 then 02 of every article with stock, in
-- the closing archive's row order, numbered from the counter.
INSERT INTO MOV_MAG (Progr_Mov_Mag, DataMov, Dep, Carico_Scarico, DescrMov, OraMov, TipoMov, CodCliFor,
                     TipoCliFor, TipoDoc, DataDoc, CodArt, CodIva, CostoMedio, CostoUltimo, CostoStandard,
                     Qta, NumDoc)
SELECT (SELECT Progr_Mov_Mag FROM CONTATORI WHERE rowid = $first) + row_number() OVER (ORDER BY a.rowid, d.n) - 1,
       '$new-01-01', d.code, 'C', 'RIPORTO DA ESERCIZIO PRECEDENTE', time('now', 'localtime'), 'RIAPERTURA',
       'TAVREL', 'F', 'RIAPERTURA', '$new-01-01', a.CodArt, a.CodIva, a.CostoMedio, a.CostoUltimo,
       a.CostoStandard, CASE d.n WHEN 1 THEN a.Giacenza1 ELSE a.Giacenza2 END, '0'
  FROM old.ANAG_ART AS a, (SELECT 1 AS n, '01' AS code UNION ALL SELECT 2, '02') AS d
 WHERE (CASE d.n WHEN 1 THEN a.Giacenza1 ELSE a.Giacenza2 END) <> 0
 ORDER BY a.rowid, d.n;
UPDATE CONTATORI SET Progr_Mov_Mag = Progr_Mov_Mag + (SELECT count(*) FROM MOV_MAG) WHERE rowid = $first;
COMMIT;

BEGIN;
$(stock_sql)
COMMIT;

-- Accounting movements: every row of the closing archive in row order, numbered
-- from the counter plus one; a row missing a required value takes no number, a
-- Null document number takes one but stores no row.
BEGIN;
$(fold_sql "substr(Descrizione_Operazione, 1, 254)|old.MOV_CONT" "Tipo_Mov|old.MOV_CONT")
-- The movements that take a number, numbered 1, 2, ... in row order.
CREATE TEMP TABLE num (n INTEGER PRIMARY KEY, src INTEGER);
INSERT INTO temp.num (src) SELECT rowid FROM old.MOV_CONT WHERE $(required_present) ORDER BY rowid;
INSERT INTO MOV_CONT (Progr_Mov_Cont, ID_Mov_Cont, Data_Mov_Cont, Descrizione_Operazione, Tipo_Mov,
                      Tipo_Documento, Numero_Documento, UltimoAggiornamento, TipoCliFor, CodCliFor, CodAgente,
                      ID_Generico, Sezione, Imponibile_Mov_Cont, Imposta_Mov_Cont, Totale_Mov_Cont, Dep,
                      Giorni_Scadenza, ID_PArtita, Stato_PArtita, Cod_Cantiere, Cod_SubCantiere, User)
SELECT n,
       coalesce(strftime('%Y', Data_Mov_Cont), '') || '*' || coalesce(trim(TipoCliFor), '') || '*' ||
         coalesce(CodCliFor, '') || '*' || coalesce(trim(Tipo_Documento), '') || '*' ||
         coalesce(trim(Numero_Documento), ''),
       date(Data_Mov_Cont),
       trim($descr),
       trim($tipo_mov),
       Tipo_Documento,
       CASE WHEN CAST(Numero_Documento AS REAL) = CAST(CAST(Numero_Documento AS REAL) AS INTEGER)
            THEN CAST(CAST(Numero_Documento AS REAL) AS INTEGER)
            ELSE replace(CAST(CAST(Numero_Documento AS REAL) AS TEXT), '.', ',') END,
       strftime('%d/%m/%Y %H:%M:%S', 'now', 'localtime'),
       TipoCliFor, CodCliFor, CodAgente, ID_Generico, Sezione,
       coalesce(nullif(Imponibile_Mov_Cont, 0), 0.0), coalesce(nullif(Imposta_Mov_Cont, 0), 0.0),
       coalesce(nullif(Totale_Mov_Cont, 0), 0.0),
       Dep, 0, ID_PArtita, Stato_Partita, 0.0, 0.0, '${user//\'/\'\'}'
  FROM (SELECT (SELECT Progr_Mov_Cont FROM CONTATORI WHERE rowid = $first) + num.n AS n, m.*
          FROM temp.num AS num JOIN old.MOV_CONT AS m ON m.rowid = num.src)
 WHERE Numero_Documento IS NOT NULL
 ORDER BY n;
UPDATE CONTATORI SET Progr_Mov_Cont = Progr_Mov_Cont + (SELECT count(*) FROM temp.num) WHERE rowid = $first;
DROP TABLE temp.num;
DROP TABLE temp.fold;
COMMIT;
DETACH old;
SQL
}

# The safety copy of the whole data folder, then every company's new-year folder.
cp -r "$data" "$root/Copia_dati_$day"
companies=()
for dir in "$data"/esercizi/Azienda_*; do
    n=${dir##*_}
    [ -f "$dir/$closing/dati.mdb" ] || continue
    companies+=("$n")
done
IFS=$'\n' companies=($(sort -n <<<"${companies[*]}")); unset IFS
for n in "${companies[@]}"; do
    cp -r "$data/esercizi/Azienda_$n/$closing" "$data/esercizi/Azienda_$n/$new"
done
for n in "${companies[@]}"; do
    old="$data/esercizi/Azienda_$n/$closing/dati.mdb"
    new_db="$data/esercizi/Azienda_$n/$new/dati.mdb"
    { echo "BEGIN;"; stock_sql; echo "COMMIT;"; } | sqlite3 -batch -bail "$old"
    script=$(company_new_sql "$old" "$new_db") # written before it runs: it reads the archive
    sqlite3 -batch -bail "$new_db" <<<"$script"
done
