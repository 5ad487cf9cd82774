#pragma once

#include "archive/opening_record.h"
#include "db/value.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <optional>
#include <utility>
#include <vector>

namespace rp {
class RunContext;
namespace db {
class Connection;
}

// What bringing the accounting copies of an opened year up to date changed.
struct AccountingChanges {
    qint64 matched = 0;   // movements whose copy is what the writer would store now
    qint64 updated = 0;   // copies rewritten in place (same identifier), number kept
    qint64 carried = 0;   // movements carried now, numbered from the counter
    qint64 notStored = 0; // movements the writer would not store (reported as the opening reports them)
    QStringList lines;    // one per copy updated or movement carried
    QStringList listed;   // copies left without a movement, with their content: left as they are
    // The numbers the movements carried now took (empty when none).
    std::optional<std::pair<qint64, qint64>> carriedNumbers;
    qint64 changed() const { return updated + carried; }
};

// How the accounting copies of an opened year stand against the closing archive's movements: each
// movement is matched to a copy equal to what the writer would store for it now (every column but the
// number and the update stamp); an unmatched one whose identifier matches exactly one unmatched copy
// is to rewrite that copy in place; the others are to be carried now. Copies left without a movement
// are to be listed and left as they are. The values to write are the rows the writer wrote.
struct AccountingMatch {
    QStringList columns; // the columns written: those compared, then the update stamp
    qint64 matched = 0;
    qint64 notStored = 0; // movements the writer would not store (reported as the opening reports them)
    struct Rewrite {
        qint64 copyRowId;
        qint64 copyNumber;
        QString identifier;
        std::vector<db::Value> values; // of `columns`
    };
    std::vector<Rewrite> rewrites;
    std::vector<std::vector<db::Value>> carries; // in the closing archive's order
    std::vector<qint64> leftCopies;              // row ids
};

// Works the match out. `copies` are the numbers of the copies the opening (and earlier updates)
// wrote; empty: the rows dated before 1 January of the new year. Only reads the archives: the writer
// writes into temporary tables of `newArchive`'s connection, so the two connections may be ones of its
// own, on a thread of its own, while others work on the archives. `newArchive` is a connection of its
// own, closed soon after: the large table of what the writer stored stays in its temporary schema
// until then (dropping it would cost more than the close).
// Traps no error.
// `copiesReader` is one more connection on the new archive, which reads the copies meanwhile.
AccountingMatch matchAccounting(RunContext& run, db::Connection& closing, db::Connection& newArchive,
                                db::Connection& copiesReader, const QString& companyKey,
                                const std::optional<NumberRanges>& copies);

// Makes the changes the match calls for in the new archive, inside the caller's transaction: copies
// rewritten in place (number kept), movements carried (numbered from the counter as the writer
// numbers); the copies left are named. No other row is touched. Traps no error.
AccountingChanges applyAccounting(db::Connection& newArchive, const AccountingMatch& match);

// The SQL condition that picks the copies among MOV_CONT's rows, as matchAccounting picks them;
// with no parameter to bind.
QString accountingCopiesCondition(const std::optional<NumberRanges>& copies);

} // namespace rp
