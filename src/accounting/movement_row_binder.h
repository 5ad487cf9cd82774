#pragma once

#include "accounting/plain_movement_row.h"
#include "archive/accounting_movement.h"
#include "db/storage.h"
#include "db/value.h"

#include <QDate>
#include <QHash>
#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace rp {
namespace db {
class Connection;
class Statement;
} // namespace db

// Appends the row of one movement to a movements table: each column's value by its rule, bound
// with the kind the archive declares for it. The inserts are prepared once per set of amount
// columns written, and the values the rules compute are built in buffers kept from row to row.
class MovementRowBinder {
public:
    MovementRowBinder(db::Connection& connection, const QString& table);
    ~MovementRowBinder();
    MovementRowBinder(const MovementRowBinder&) = delete;
    MovementRowBinder& operator=(const MovementRowBinder&) = delete;

    // Reads the target table's columns and their kinds, once. Error when it cannot be read.
    void prepare();
    // Whether every column is there, of the archives' own kind (after prepare()).
    bool takesPlainRows() const { return takesPlainRows_; }

    // Sets the row's columns in their order and stores the row. A column the table
    // lacks, or a value it cannot take, fails the movement at that column.
    void append(const db::Value& number, const AccountingMovement& movement);
    // The row of a plain movement: its values as the row gives them, the writer's own as
    // append() above computes them.
    void append(const db::Value& number, std::span<const PlainMovementRow::Bound> row);

private:
    using Column = tables::mov_cont::Column;

    const db::Value& columnValue(const Column& column, const db::Value& number,
                                 const AccountingMovement& movement, db::ColumnKind& bindKind);
    template <typename Fill> const db::Value& computedText(Fill fill);
    const db::Value& upperStripped(const db::Value& value, qsizetype keep);
    const db::Value& dateValue(const QDate& date, db::DateOrder order);
    void bindColumn(db::Statement& insert, int param, const db::Value& value, db::ColumnKind kind);
    bool bindAsciiText(db::Statement& insert, int param, const Column& column,
                       const AccountingMovement& movement, db::ColumnKind kind);
    bool bindAscii(db::Statement& insert, int param, QStringView text, bool upper, bool strip);
    db::Statement& insertStatement(unsigned amountMask);

    db::Connection& connection_;
    QString table_;

    bool ready_ = false;
    std::vector<std::optional<db::ColumnKind>> columnKinds_; // per row column; empty when the table lacks it
    bool takesPlainRows_ = false; // every column is there, of the archives' own kind

    // The text of the update stamp, formatted once for the rows that share it.
    QDate stampDay_;
    int stampSecond_ = -1;
    db::Value stamp_;
    db::Value account_; // the workgroup account, read with the target table
    // The values of a row's columns that the rules compute are built here, one column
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
};

} // namespace rp
