/*
 * Hands out movement numbers from the first counters row, either writing each one back at once or
 * holding the value in memory until storeKept(). prepare() must run before keptIn(), raise() or
 * storeKept(), which dereference what it sets up. The held value and its two flags tie these calls
 * to the caller's commits and rollbacks.
 */
#include "accounting/movement_counter.h"

#include "archive/tables.h"
#include "db/connection.h"
#include "db/statement.h"
#include "platform/error.h"

namespace rp {

MovementCounter::MovementCounter(db::Connection& connection, const QString& column)
    : connection_(connection)
    , column_(column) {}

// Defined here because the header only declares db::Statement, and unique_ptr needs the full type
// to destroy it.
MovementCounter::~MovementCounter() = default;

void MovementCounter::prepare() {
    if (read_)
        return;
    const QString counters = db::quoteIdentifier(tables::contatori::Table);
    const QString column = db::quoteIdentifier(column_);
    // The table is named without a schema, so a temporary counters table, such as matchAccounting
    // creates, is found before the archive's.
    auto read = std::make_unique<db::Statement>(
        connection_, QStringLiteral("SELECT rowid, %1 FROM %2 ORDER BY rowid LIMIT 1").arg(column, counters));
    auto write = std::make_unique<db::Statement>(
        connection_, QStringLiteral("UPDATE %1 SET %2 = ?1 WHERE rowid = ?2").arg(counters, column));
    kind_ = read->columnKind(1);
    read_ = std::move(read);
    write_ = std::move(write);
}

bool MovementCounter::keptIn(bool ownTransaction) const {
    return ownTransaction && (*kind_ == db::ColumnKind::Integer || *kind_ == db::ColumnKind::Double);
}

void MovementCounter::storeKept() {
    if (!dirty_)
        return;
    db::Statement& write = *write_;
    write.bind(1, value_, *kind_);
    write.bind(2, db::Value(rowId_));
    write.exec();
    dirty_ = false;
}

void MovementCounter::forgetKept() {
    held_ = false;
    dirty_ = false;
}

// From 7, three kept raises return 8, 9 and 10 with a single read, and storeKept() then writes 10.
// Call storeKept() before changing to a raise that is not kept, which drops the pending value and
// reads the row again.
db::Value MovementCounter::raise(bool kept) {
    if (!kept)
        forgetKept();
    if (!kept || !held_) {
        db::Statement& read = *read_;
        read.reset();
        if (!read.step())
            throw Error(
                err::NoCurrentRecord,
                QStringLiteral("La tabella %1 non ha righe: nessun contatore da cui numerare il movimento")
                    .arg(tables::contatori::Table));
        rowId_ = read.columnInt64(0);
        value_ = read.column(1, *kind_);
        read.reset();
    }
    const db::Value next = db::plusOne(value_);
    if (kept) {
        // What the row would hold once the number is stored and read back, failing
        // where storing it would.
        value_ = next.isNull()                       ? next
                 : *kind_ == db::ColumnKind::Integer ? db::Value(next.toInteger())
                                                     : db::Value(next.toDouble());
        held_ = true;
        dirty_ = true;
        return next;
    }
    db::Statement& write = *write_;
    write.reset();
    write.bind(1, next, *kind_);
    write.bind(2, db::Value(rowId_));
    write.exec();
    return next;
}

} // namespace rp
