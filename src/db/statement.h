#pragma once

#include "db/storage.h"
#include "db/value.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace rp::db {

class Connection;
class Database;
namespace detail {
struct PendingTransaction;
}

// One prepared statement, finalised when it goes out of scope. A statement kept
// and run again (reset, bound, executed) is prepared only once. It belongs to the thread
// its database belongs to (db/database.h): another thread steps it only once the handle
// has been handed over to it.
class Statement {
public:
    Statement(const Database& database, const QString& sql);
    Statement(const Connection& connection, const QString& sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are numbered from 1. A value is stored as the column kind says
    // (db/storage.h); dates and times go in as ASCII text written in place.
    void bind(int index, const Value& v, ColumnKind kind = ColumnKind::Any);
    void bindAll(const std::vector<Value>& values);
    // Bytes stored as they are (a BLOB), for the binary values that no Value kind holds.
    void bindBytes(int index, QByteArrayView bytes);
    // UTF-8 text bound without a copy, for loops that keep their own buffers: `utf8`
    // must stay as it is until the statement has run or is bound again.
    void bindTextInPlace(int index, std::string_view utf8);
    // Steps once: true when a row is ready.
    bool step();
    // Runs to the end; returns the rows changed.
    int exec();
    void reset();

    int columnCount() const;
    QString columnName(int i) const;
    ColumnKind columnKind(int i) const;
    // Column i of the current row, read as its declared type says.
    Value column(int i) const;
    Value column(int i, ColumnKind kind) const;

    // What column i of the current row holds, as stored: for hot loops that read
    // stored values without building a Value.
    enum class Stored { Null, Integer, Double, Text, Blob };
    Stored stored(int i) const;
    bool isNull(int i) const;
    double columnDouble(int i) const;
    qint64 columnInt64(int i) const;
    QString columnText(int i) const;
    // The stored text's own bytes (UTF-8), valid until the next step or reset: a
    // key to look up without building a string.
    std::string_view storedBytes(int i) const;
    // The stored bytes of a BLOB (or of text, as UTF-8).
    QByteArray columnBytes(int i) const;

private:
    sqlite3* db_;
    std::shared_ptr<detail::PendingTransaction> transaction_; // the database's, begun by a first change
    sqlite3_stmt* stmt_ = nullptr;
    mutable std::vector<ColumnKind> kinds_; // declared kinds, read once
};

} // namespace rp::db
