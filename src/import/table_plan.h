#pragma once

#include "import/jet_file.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// How a Jet table becomes a table of an archive: its declared types, keys, indexes and
// defaults, and what cannot be carried.
namespace rp::import {

// An index built after the rows are in. A unique one the rows break is built as `relaxed`.
struct PlannedIndex {
    QString statement;
    QString relaxed; // the same index without UNIQUE; empty for one that is not unique
    QString label;   // "Clienti.Codice", for the summary
    QString keys;    // its columns, as a GROUP BY list
};

// Rules of the table's definition that its rows break, carried in a form the rows satisfy.
struct Relaxation {
    QSet<int> optional;             // Required columns declared without NOT NULL (positions)
    bool primaryKeyAsIndex = false; // the primary key carried as a plain index
    bool operator==(const Relaxation&) const = default;
};

struct TablePlan {
    QString createTable;               // empty when no column can be carried
    std::vector<PlannedIndex> indexes; // built after the rows are in
    QString insert;                    // one row, its values bound in the order of `columns`
    std::vector<int> columns;          // positions of the carried columns in the Jet table
    QStringList notCarried;            // columns and indexes left out, each with its reason
    QStringList missing;               // indexes the definition holds but its damage keeps out
    QStringList warnings;              // carried, but not quite as Jet had it
    QString primaryKeyLabel;           // "PrimaryKey (ID)", when a primary key is declared
    QString primaryKeyKeys;            // its columns, as a GROUP BY list
    int rowidColumn = -1;              // the AutoNumber that is the INTEGER PRIMARY KEY
    int indexesNamed = 0;              // of the table's indexes, those in `notCarried` or `missing`
};

// The declared type of a column, chosen so that the storage contract reads its values back
// as the right kind: its first word names that kind ("CURRENCY"); a second word gives the
// engine the affinity that stores the values unchanged ("CURRENCY REAL": a whole amount stays
// a REAL; "MEMO TEXT": a memo "007" stays text). Empty for a type that is not carried.
QString declaredType(const JetColumn& column);

// The DEFAULT clause's literal for a Jet default that is a literal ("0", "\"abc\"", "=No",
// "#1/31/2024#"); nullopt for an expression (Now(), Date()+1, ...).
std::optional<QString> defaultLiteral(const JetColumn& column);

// `indexNames` holds the index names already used in the file (SQLite's are per file, Jet's
// per table) and receives this table's.
TablePlan planTable(const JetTableDef& table, QSet<QString>& indexNames, const Relaxation& relaxed = {});

} // namespace rp::import
