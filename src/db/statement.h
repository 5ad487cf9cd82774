#pragma once

#include "db/storage.h"
#include "db/value.h"

#include <QString>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace rp::db {

// The engine's failure as an error of our own numbering. `what` says what was
// being done; it never holds a password.
[[noreturn]] void throwEngineError(sqlite3* db, int code, const QString& what);

// One prepared statement, finalised when it goes out of scope.
class Statement {
public:
    Statement(sqlite3* db, const QString& sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are numbered from 1.
    void bind(int index, const Value& v, ColumnKind kind = ColumnKind::Any);
    void bindAll(const std::vector<Value>& values);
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
    // Raw accessors for hot loops.
    bool isNull(int i) const;
    double columnDouble(int i) const;
    qint64 columnInt64(int i) const;
    QString columnText(int i) const;

    sqlite3_stmt* handle() const { return stmt_; }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    mutable std::vector<ColumnKind> kinds_; // declared kinds, read once
};

} // namespace rp::db
