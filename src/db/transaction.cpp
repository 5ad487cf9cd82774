/*
 * Begins, commits and rolls back a database transaction, ending an unfinished one by its OnUnwind
 * rule. All paths turn on owned_: set after begin(), cleared when the transaction ends, and while
 * it is false commit(), rollback() and the destructor do nothing.
 */
#include "db/transaction.h"

#include "db/connection.h"
#include "db/database.h"
#include "db/session.h"

namespace rp::db {

Transaction::Transaction(Database& database, OnUnwind rule, Begin begin)
    : Transaction(nullptr, database, rule, begin) {}

Transaction::Transaction(Connection& connection, OnUnwind rule, Begin begin)
    : Transaction(connection.session(), connection.database(), rule, begin) {}

Transaction::Transaction(std::shared_ptr<void> keepAlive, Database& database, OnUnwind rule, Begin begin)
    : keepAlive_(std::move(keepAlive))
    , database_(database)
    , rule_(rule) {
    if (begin == Begin::UnlessPending && (database_.inTransaction() || database_.engineInTransaction()))
        return;
    database_.begin();
    // Set only once begin() has returned, so a failed begin leaves nothing to end.
    owned_ = true;
}

Transaction::~Transaction() {
    if (!owned_)
        return;
    if (rule_ == OnUnwind::Commit) {
        try {
            commit();
        } catch (...) {
            // commit() has rolled back already.
        }
    }
    // Acts only under RollBack: after commit(), whether it succeeded or threw, owned_ is already
    // false.
    rollback();
}

bool Transaction::lost() const {
    return owned_ && database_.transactionLost();
}

void Transaction::commit() {
    if (!owned_)
        return;
    if (!database_.isOpen()) {
        owned_ = false;
        return;
    }
    try {
        database_.commit();
    } catch (...) {
        // Clears owned_ too, so the destructor doesn't end it twice.
        rollback();
        throw;
    }
    owned_ = false;
}

void Transaction::rollback() noexcept {
    if (!owned_)
        return;
    database_.rollback();
    owned_ = false;
}

} // namespace rp::db
