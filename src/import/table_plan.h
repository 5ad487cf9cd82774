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

struct TablePlan {
    QString createTable;       // empty when no column can be carried
    QStringList createIndexes; // run after the rows are in
    QString insert;            // one row, its values bound in the order of `columns`
    std::vector<int> columns;  // positions of the carried columns in the Jet table
    QStringList notCarried;    // columns and indexes left out, each with its reason
    QStringList warnings;      // carried, but not quite as Jet had it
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
TablePlan planTable(const JetTableDef& table, QSet<QString>& indexNames);

} // namespace rp::import
