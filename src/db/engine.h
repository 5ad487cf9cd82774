#pragma once

// The layer's own use of the engine's C interface: included by the files of src/db only.

#include "db/storage.h"
#include "db/thread_check.h"
#include "db/value.h"

#include <QString>
#include <sqlite3.h>

namespace rp::db {

// The engine's failure as an error of our own numbering. `what` says what was
// being done; it never holds a password.
[[noreturn]] void throwEngineError(sqlite3* db, int code, const QString& what);

// Reads column i of the current row as its declared kind says; a stored value
// that does not fit the kind is read as it is stored.
Value readColumn(sqlite3_stmt* stmt, int i, ColumnKind kind);
// Binds a value for storage in a column of the given kind, converting it as the
// database converts what it is given (dates from day-first text, booleans to -1/0).
// Error(err::TypeMismatch) when the value has no reading of that kind.
void bindValue(sqlite3_stmt* stmt, int index, const Value& v, ColumnKind kind);

namespace detail {

// The transaction begun through Database::begin(), shared by the database and the statements
// prepared on it; with the thread the handle belongs to.
struct PendingTransaction {
    sqlite3* db = nullptr;
    bool pending = false;  // begun through begin(), not yet committed or rolled back
    bool inEngine = false; // the engine's transaction has been begun for it
    ThreadOwner owner;
};

// Begins the engine's transaction of a pending transaction before `stmt` first runs, when the
// statement writes and the engine has none open. Error as the engine reports it.
void beginBeforeWrite(PendingTransaction& transaction, sqlite3_stmt* stmt);

} // namespace detail

// Adds the program's functions and collation to a handle:
//   rp_fold(x)   case-folded text (non-text values unchanged)
//   rp_upper(x)  upper-cased text, Unicode-aware
//   collation RP_NOCASE  case-insensitive order for any script
void registerTextFunctions(sqlite3* db);

} // namespace rp::db
