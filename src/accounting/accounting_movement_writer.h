#pragma once

#include "accounting/plain_movement_row.h"
#include "archive/accounting_movement.h"
#include "db/storage.h"
#include "db/value.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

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
// box of its own and the writer goes on with the next movement.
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

    // The identifier of a movement: year*kind*code*document type*document number.
    static QString movementIdentifier(const AccountingMovement& movement);
    // A required value is missing when, stripped of blanks, it is the empty text. Null is
    // not, nor a date.
    static bool isMissing(const db::Value& value);
    // The columns of the required values that are missing, in the order they are checked;
    // empty when the movement can be stored.
    static QStringList missingValues(const AccountingMovement& movement);
    // Whether a movement without that value is refused.
    static bool isRequired(db::Value AccountingMovement::*value);

private:
    MovementOutcome store(const AccountingMovement& movement);
    template <typename Append> MovementOutcome storeRow(Append append);
    void tellObserver(MovementOutcome outcome, const std::function<const AccountingMovement&()>& movement);
    void report(long number, const QString& description);
    void prepareTarget();
    void prepareCounter();
    db::Value raiseCounter();
    bool ownsTransaction() const;
    bool counterKept() const;
    void storeKeptCounter();
    void forgetKeptCounter();
    void dropTransaction();
    const db::Value& columnValue(const tables::mov_cont::Column& column, const db::Value& number,
                                 const AccountingMovement& movement, db::ColumnKind& bindKind);
    template <typename Fill> const db::Value& computedText(Fill fill);
    const db::Value& upperStripped(const db::Value& value, qsizetype keep);
    const db::Value& dateValue(const QDate& date, db::DateOrder order);
    void bindColumn(db::Statement& insert, int param, const db::Value& value, db::ColumnKind kind);
    bool bindAsciiText(db::Statement& insert, int param, const tables::mov_cont::Column& column,
                       const AccountingMovement& movement, db::ColumnKind kind);
    bool bindAscii(db::Statement& insert, int param, QStringView text, bool upper, bool strip);
    void appendRow(const db::Value& number, const AccountingMovement& movement);
    void appendRow(const db::Value& number, std::span<const PlainMovementRow::Bound> row);
    db::Statement& insertStatement(unsigned amountMask);
    void beginIfNeeded();
    void commitOwn();
    bool keepWhatIsStored();

    RunContext& run_;
    db::Connection& connection_;
    AccountingMovementObserver* observer_;
    QString table_;
    QString counterColumn_;

    bool targetReady_ = false;
    std::vector<std::optional<db::ColumnKind>> columnKinds_; // per row column; empty when the table lacks it
    bool takesPlainRows_ = false; // every column is there, of the archives' own kind
    std::unique_ptr<db::Statement> counterRead_;
    std::unique_ptr<db::Statement> counterWrite_;
    std::optional<db::ColumnKind> counterKind_;
    // The first counters row and its value, while the writer keeps the counter.
    qint64 counterRowId_ = 0;
    db::Value counterValue_;
    bool counterHeld_ = false;  // counterValue_ is what the row holds, or will at the next commit
    bool counterDirty_ = false; // counterValue_ is not stored yet

    // The text of the update stamp, formatted once for the rows that share it.
    QDate stampDay_;
    int stampSecond_ = -1;
    db::Value stamp_;
    db::Value account_; // the workgroup account, read with the target table
    // The values of a row's columns that the writer computes are built here, one column
    // at a time, reusing their storage from row to row.
    QString text_;
    db::Value computed_;
    // The UTF-8 text bound to each parameter of the insert, until the row is stored.
    std::vector<std::string> utf8_; // one per column of the row
    // The date column's texts already formatted, by day and order.
    static constexpr qsizetype kKnownDates = 4096;
    QHash<qint64, db::Value> dateTexts_;
    // One insert per set of amount columns that are written (0 and Null leave the default).
    std::array<std::unique_ptr<db::Statement>, 8> inserts_;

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
