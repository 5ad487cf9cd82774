/*
 * Describes the reference tables as data and turns them into CREATE TABLE text. The company tables
 * are built once and shared read-only, while document and system tables are built anew at each
 * call. companyArchiveDdl() walks the shared list, skips omitted tables and hands the rest to
 * createTableSql(), which drops omitted columns. ArchiveBuilder runs the resulting text and later
 * reads the declared types back to decide how to store values, so a type chosen here also governs
 * the inserts.
 */
#include "sample/reference_schema.h"

#include "archive/accounting_movement.h"
#include "archive/tables.h"
#include "db/storage.h"

namespace rp::archive {

namespace t = rp::tables;

namespace {

const QString kId = QStringLiteral("ID");
// SQLite makes a column an alias of the row id only for exactly this type, which is why it is not
// LONG. An insert that does not name ID then gets a number by itself.
const QString kKey = QStringLiteral("INTEGER PRIMARY KEY");
const QString kText = QStringLiteral("TEXT");
// SQLite gives LONG, BOOLEAN, DATETIME and TIME the same numeric affinity, so its own typing does
// not tell them apart. The declared word does: prepareInsert() passes it to db::columnKindOf().
const QString kLong = QStringLiteral("LONG");
const QString kDouble = QStringLiteral("DOUBLE");
const QString kBoolean = QStringLiteral("BOOLEAN");
const QString kDate = QStringLiteral("DATETIME");
const QString kTime = QStringLiteral("TIME");

// The default is SQL text, not a plain value, so a text default carries its own quotes, as 'PZ'
// does for UnitaMisura. Without a default, a column left out of an insert is NULL.
ColumnDef col(const QString& name, const QString& type, const QString& defaultValue = {}) {
    return {name, type, defaultValue};
}

// The declared type that stands for a kind of column.
const QString& declaredType(db::ColumnKind kind) {
    // There is no default label, so a compiler that checks enum switches can point out a kind
    // added later. Any and Text both end as TEXT.
    switch (kind) {
    case db::ColumnKind::Integer:
        return kLong;
    case db::ColumnKind::Double:
        return kDouble;
    case db::ColumnKind::Boolean:
        return kBoolean;
    case db::ColumnKind::DateTime:
        return kDate;
    case db::ColumnKind::Time:
        return kTime;
    case db::ColumnKind::Any:
    case db::ColumnKind::Text:
        break;
    }
    return kText;
}

// The order of the entries is the order in which companyArchiveDdl() emits the tables, and the
// order within an entry is the column order in the file. Names come from the t:: constants where
// these exist, so a renamed constant changes the schema with it.
std::vector<TableDef> buildCompanyTables() {
    std::vector<TableDef> tables;

    tables.push_back(
        {t::aziende::Table,
         {col(kId, kKey), col(t::aziende::IdAzienda, kText), col(t::aziende::RagioneSociale1, kText),
          col(QStringLiteral("Partita_Iva"), kText, QStringLiteral("''")),
          col(QStringLiteral("Indirizzo"), kText, QStringLiteral("''")),
          col(QStringLiteral("Citta"), kText, QStringLiteral("''"))}});

    TableDef anag{t::anag_art::Table,
                  {col(kId, kKey), col(t::anag_art::CodArt, kText), col(t::anag_art::DescrArt, kText)}};
    // Stock columns are numbered from 1 up to and including kStockColumns. They land between
    // DescrArt and CodIva because the rest is appended after the loop.
    for (int n = 1; n <= t::anag_art::kStockColumns; ++n)
        anag.columns.push_back(col(t::anag_art::giacenza(n), kDouble, QStringLiteral("0")));
    anag.columns.insert(anag.columns.end(),
                        {col(t::anag_art::CodIva, kText), col(t::anag_art::CostoStandard, kDouble),
                         col(t::anag_art::CostoMedio, kDouble), col(t::anag_art::CostoUltimo, kDouble),
                         col(t::anag_art::ArticoloBloccato, kBoolean, QStringLiteral("0")),
                         col(QStringLiteral("UnitaMisura"), kText, QStringLiteral("'PZ'")),
                         col(QStringLiteral("ScortaMinima"), kDouble, QStringLiteral("0")),
                         col(QStringLiteral("Note"), kText, QStringLiteral("''"))});
    tables.push_back(anag);

    namespace mm = t::mov_mag;
    // Only the last three columns have defaults. Any other column that an insert does not name
    // stays NULL, apart from ID.
    tables.push_back({mm::Table,
                      {col(kId, kKey),
                       col(mm::ProgrMovMag, kLong),
                       col(mm::DataMov, kDate),
                       col(mm::OraMov, kTime),
                       col(mm::DataDoc, kDate),
                       col(mm::Dep, kText),
                       col(mm::CodArt, kText),
                       col(mm::Qta, kDouble),
                       col(mm::CaricoScarico, kText),
                       col(mm::TipoMov, kText),
                       col(mm::DescrMov, kText),
                       col(mm::CodCliFor, kText),
                       col(mm::TipoCliFor, kText),
                       col(mm::TipoDoc, kText),
                       col(mm::NumDoc, kText),
                       col(mm::CodIva, kText),
                       col(mm::CostoMedio, kDouble),
                       col(mm::CostoUltimo, kDouble),
                       col(mm::CostoStandard, kDouble),
                       col(QStringLiteral("Sconto"), kDouble, QStringLiteral("0")),
                       col(QStringLiteral("Operatore"), kText, QStringLiteral("''")),
                       col(QStringLiteral("Note"), kText, QStringLiteral("''"))}});

    // The columns the accounting movement writer sets, then two it leaves to their defaults.
    namespace mc = t::mov_cont;
    TableDef movements{mc::Table, {col(kId, kKey)}};
    // The list comes from mc::columns(), so a column added there appears here without an edit.
    // Amounts default to 0 and the others to NULL: a Double column gives DOUBLE DEFAULT 0 under
    // Rule::Amount and plain DOUBLE under another rule.
    for (const mc::Column& c : mc::columns())
        movements.columns.push_back(
            col(c.name, declaredType(c.kind), c.rule == mc::Rule::Amount ? QStringLiteral("0") : QString()));
    movements.columns.insert(movements.columns.end(),
                             {col(QStringLiteral("Numero_Registrazione"), kLong, QStringLiteral("0")),
                              col(QStringLiteral("Note"), kText, QStringLiteral("''"))});
    tables.push_back(movements);

    // The progressive columns of this table and the next two take their names from the
    // t::contatori constants.
    tables.push_back({t::mov_iva::Table,
                      {col(kId, kKey), col(t::contatori::ProgrMovIva, kLong),
                       col(QStringLiteral("Data_Mov_Iva"), kDate), col(QStringLiteral("CodIva"), kText),
                       col(QStringLiteral("Imponibile"), kDouble, QStringLiteral("0")),
                       col(QStringLiteral("Imposta"), kDouble, QStringLiteral("0"))}});
    tables.push_back({t::mov_provv::Table,
                      {col(kId, kKey), col(t::contatori::ProgrMovProvv, kLong),
                       col(QStringLiteral("Data_Mov_Provv"), kDate), col(QStringLiteral("CodAgente"), kText),
                       col(QStringLiteral("Importo_Provvigione"), kDouble, QStringLiteral("0"))}});
    tables.push_back({t::mov_trasp::Table,
                      {col(kId, kKey), col(t::contatori::ProgrMovTrasp, kLong),
                       col(QStringLiteral("Data_Mov_Trasp"), kDate), col(QStringLiteral("Vettore"), kText),
                       col(QStringLiteral("Colli"), kLong, QStringLiteral("0"))}});

    tables.push_back(
        {t::scadenziario::Table,
         {col(kId, kKey), col(t::scadenziario::Scadenza, kDate), col(QStringLiteral("TipoCliFor"), kText),
          col(QStringLiteral("CodCliFor"), kText), col(QStringLiteral("Importo"), kDouble),
          col(QStringLiteral("Pagata"), kBoolean, QStringLiteral("0"))}});

    // AttivazioneCausale defaults to 0, false in the -1/0 form used for booleans, so a row counts
    // as active only when the insert says so.
    tables.push_back({t::causali::Table,
                      {col(kId, kKey), col(QStringLiteral("Codice_Causale"), kText),
                       col(QStringLiteral("Descrizione_Causale"), kText, QStringLiteral("''")),
                       col(t::causali::TipoCausale, kText), col(t::causali::NomeTabellaArchiviazione, kText),
                       col(t::causali::AttivazioneCausale, kBoolean, QStringLiteral("0"))}});

    TableDef counters{t::contatori::Table, {col(kId, kKey)}};
    // insertCounters() names its columns from this same list. Were the two to differ,
    // prepareInsert() would throw for a column the table lacks.
    for (const QString& name : t::contatori::resetCounters())
        counters.columns.push_back(col(name, kLong, QStringLiteral("0")));
    counters.columns.push_back(col(QStringLiteral("Anno_Esercizio"), kLong, QStringLiteral("0")));
    tables.push_back(counters);

    return tables;
}

// Whole entries are compared, not parts of them: "note" matches "Note" but not "Notes".
bool containsNoCase(const QStringList& list, const QString& name) {
    return list.contains(name, Qt::CaseInsensitive);
}

} // namespace

bool TableDef::hasColumn(const QString& column) const {
    for (const ColumnDef& c : columns) {
        if (c.name.compare(column, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

const std::vector<TableDef>& companyTables() {
    // Built at the first call and kept until the program ends, so references to it and pointers
    // from findCompanyTable() stay valid. C++ guarantees a single initialization even when threads
    // arrive together.
    static const std::vector<TableDef> tables = buildCompanyTables();
    return tables;
}

const TableDef* findCompanyTable(const QString& name) {
    for (const TableDef& table : companyTables()) {
        if (table.name.compare(name, Qt::CaseInsensitive) == 0)
            return &table;
    }
    return nullptr;
}

// Not part of companyTables(), so companyArchiveDdl() never creates it and findCompanyTable() does
// not find it; ArchiveBuilder::createDocumentTables() does the creating.
TableDef documentHeaderTable(const QString& name) {
    return {t::documents::headerTable(name),
            {col(kId, kKey), col(QStringLiteral("Numero_Documento"), kText),
             col(QStringLiteral("Data_Documento"), kDate), col(QStringLiteral("TipoCliFor"), kText),
             col(QStringLiteral("CodCliFor"), kText),
             col(QStringLiteral("Totale_Documento"), kDouble, QStringLiteral("0")),
             col(QStringLiteral("Note"), kText, QStringLiteral("''"))}};
}

// Numero_Documento appears in both header and detail, but no foreign key ties them, so detail rows
// can be inserted without a header.
TableDef documentDetailTable(const QString& name) {
    return {t::documents::detailTable(name),
            {col(kId, kKey), col(QStringLiteral("Numero_Documento"), kText),
             col(QStringLiteral("Riga"), kLong), col(QStringLiteral("CodArt"), kText),
             col(QStringLiteral("Qta"), kDouble),
             col(QStringLiteral("Prezzo"), kDouble, QStringLiteral("0"))}};
}

TableDef systemTable() {
    return {t::system_db::Table, {col(t::system_db::Percorso, kText)}};
}

bool omitsTable(const SchemaOptions& options, const QString& table) {
    return containsNoCase(options.omitTables, table);
}

// Looks only at omitColumns; leaving out a whole table is up to the caller, through omitsTable().
// At least one column must remain, since SQLite rejects a table without columns.
QString createTableSql(const TableDef& table, const SchemaOptions& options) {
    QStringList columns;
    for (const ColumnDef& c : table.columns) {
        // Entries need the table name in front: "anag_art.note" drops Note from ANAG_ART and
        // leaves the Note columns of other tables alone. An entry that matches nothing is ignored
        // without an error.
        if (containsNoCase(options.omitColumns, table.name + QLatin1Char('.') + c.name))
            continue;
        // For UnitaMisura this gives the quoted name followed by TEXT DEFAULT 'PZ'. The default
        // goes in as it stands, so it must already be valid SQL.
        QString text = db::quoteIdentifier(c.name) + QLatin1Char(' ') + c.type;
        if (!c.defaultValue.isEmpty())
            text += QStringLiteral(" DEFAULT ") + c.defaultValue;
        columns << text;
    }
    return QStringLiteral("CREATE TABLE ") + db::quoteIdentifier(table.name) + QStringLiteral(" (") +
           columns.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QStringList companyArchiveDdl(const SchemaOptions& options) {
    QStringList ddl;
    for (const TableDef& table : companyTables()) {
        // The same options serve twice, here for whole tables and inside createTableSql() for
        // columns. If every table is omitted the list is empty, and the archive gets no tables.
        if (!omitsTable(options, table.name))
            ddl << createTableSql(table, options);
    }
    return ddl;
}

} // namespace rp::archive
