#pragma once

#include "accounting/movement_counter.h"
#include "accounting/movement_row_binder.h"
#include "accounting/plain_movement_row.h"
#include "archive/accounting_movement.h"

#include <QString>
#include <functional>
#include <memory>
#include <span>

namespace rp {
class RunContext;
namespace db {
class Connection;
class Statement;
class Transaction;
} // namespace db

// What became of one movement.
enum class MovementOutcome {
    Stored,  // counter raised and row appended
    Refused, // a required value was missing: message shown, nothing touched
    Failed,  // an error after the check: message shown, a counter increment already stored stays
};

// Told what became of each movement given to a writer (the run report listens
// through the observer the run gives the step). `failure` is "Error N (description)" for a
// failed movement, the reason for a movement refused by its reader (refuse()).
class AccountingMovementObserver {
public:
    virtual void movementStored(const QString& table) = 0;
    virtual void movementNotStored(const QString& table, const AccountingMovement& movement,
                                   MovementOutcome outcome, const QString& failure) = 0;

protected:
    ~AccountingMovementObserver() = default;
};

// Appends accounting movements to one movements table of an archive, numbering
// each from a counter column of CONTATORI. Every failure is reported in a message
// box of its own and the writer goes on with the next movement. What a movement's
// row holds is the rules' (movement_rules.h); the binder stores it, the counter numbers it;
// the writer holds the transaction and tells the user and the observer.
//
// The statements are prepared once per writer. Movements are stored inside a
// transaction of the writer's own that is committed every hundred thousand movements,
// before any message is shown, by flush() and when the writer is released, so the
// outcome is the same as storing each counter increment and each row at once:
// whatever was stored before a failure stays. When the connection already has a
// transaction of its caller's, the writer works inside that one and commits nothing.
// The connection stays open while the writer lives.
class AccountingMovementWriter {
public:
    AccountingMovementWriter(RunContext& run, db::Connection& connection, const QString& table,
                             const QString& counterColumn, AccountingMovementObserver* observer = nullptr);
    ~AccountingMovementWriter(); // commits what is pending; never throws
    AccountingMovementWriter(const AccountingMovementWriter&) = delete;
    AccountingMovementWriter& operator=(const AccountingMovementWriter&) = delete;

    MovementOutcome write(const AccountingMovement& movement);
    // Whether the target table's columns are all there, of the archives' own kinds: the
    // writer then takes the values of plain rows (PlainMovementRow).
    bool takesPlainRows();
    // Stores the movement of a plain row, bound as write() would bind the movement the row
    // holds; `movement` reads that movement, for the observer of a movement not stored.
    // Only when takesPlainRows().
    MovementOutcome write(std::span<const PlainMovementRow::Bound> row,
                          const std::function<const AccountingMovement&()>& movement);
    // A movement its reader will not have written (a value that is not of its column's
    // kind): nothing is touched and no message shown, the observer hears `reason`.
    MovementOutcome refuse(const AccountingMovement& movement, const QString& reason);

    // Commits what the writer has stored so far. Error when the commit fails.
    void flush();

    // Movements stored through this writer.
    long stored() const { return stored_; }

private:
    MovementOutcome store(const AccountingMovement& movement);
    template <typename Append> MovementOutcome storeRow(Append append);
    void tellObserver(MovementOutcome outcome, const std::function<const AccountingMovement&()>& movement);
    void report(long number, const QString& description);
    bool ownsTransaction() const;
    void dropTransaction();
    void beginIfNeeded();
    void commitOwn();
    bool keepWhatIsStored();

    RunContext& run_;
    db::Connection& connection_;
    AccountingMovementObserver* observer_;
    QString table_;
    MovementRowBinder rows_;
    MovementCounter counter_;

    // The writer's own transaction (or the caller's, joined) since the last commit.
    std::unique_ptr<db::Transaction> transaction_;
    int pending_ = 0; // movements since the last commit
    long stored_ = 0;
    QString failure_; // the failure of the movement being written, for the observer
};

// One movement through a writer of its own (prepares, stores, commits).
MovementOutcome writeAccountingMovement(RunContext& run, const QString& table, db::Connection& connection,
                                        const QString& counterColumn, const AccountingMovement& movement);

} // namespace rp
