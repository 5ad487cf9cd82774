#pragma once

#include <QString>
#include <QStringList>
#include <vector>

// The layout of the management application's databases as the program expects
// to find them: table names, columns with their declared types (which decide how
// values read back) and defaults. Used to build archives for tests, samples and
// benchmarks; the program itself never creates a table.
namespace rp::archive {

struct ColumnDef {
    QString name;
    QString type;         // declared type: TEXT, LONG, DOUBLE, BOOLEAN, DATETIME, TIME, INTEGER PRIMARY KEY
    QString defaultValue; // SQL literal of the DEFAULT clause; empty for none
};

struct TableDef {
    QString name;
    std::vector<ColumnDef> columns;

    bool hasColumn(const QString& column) const;
};

// What to leave out of a schema, to stand for archives that lack something.
struct SchemaOptions {
    QStringList omitTables;  // table names, any letter case
    QStringList omitColumns; // "TABLE.Column", any letter case
};

// The tables of a company archive: AZIENDE, ANAG_ART, MOV_MAG, MOV_CONT, MOV_IVA,
// MOV_PROVV, MOV_TRASP, SCADENZIARIO, CAUSALI, CONTATORI (document tables apart).
const std::vector<TableDef>& companyTables();
// A company table by name (any letter case); nullptr when there is none.
const TableDef* findCompanyTable(const QString& name);
// The document tables of a causal: "T_" + name (header) and "C_" + name (detail).
TableDef documentHeaderTable(const QString& name);
TableDef documentDetailTable(const QString& name);
// The system database's one table.
TableDef systemTable();

// True when the options leave the table out.
bool omitsTable(const SchemaOptions& options, const QString& table);
// CREATE TABLE text for a table with the options' columns left out.
QString createTableSql(const TableDef& table, const SchemaOptions& options = {});
// CREATE TABLE texts of every company table the options keep.
QStringList companyArchiveDdl(const SchemaOptions& options = {});

} // namespace rp::archive
