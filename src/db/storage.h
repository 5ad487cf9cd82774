#pragma once

#include "db/value.h"

#include <QString>

struct sqlite3;
struct sqlite3_stmt;

namespace rp::db {

// How a column's declared type says its values are read back (the storage contract).
enum class ColumnKind { Any, Text, Integer, Double, Boolean, DateTime, Time };

ColumnKind columnKindOf(const QString& declaredType);

// Reads column i of the current row as its declared kind says; a stored value
// that does not fit the kind is read as it is stored.
Value readColumn(sqlite3_stmt* stmt, int i, ColumnKind kind);
// Binds a value for storage in a column of the given kind, converting it as the
// database converts what it is given (dates from day-first text, booleans to -1/0).
// Error(err::TypeMismatch) when the value has no reading of that kind.
void bindValue(sqlite3_stmt* stmt, int index, const Value& v, ColumnKind kind);

// "yyyy-mm-dd" or "dd/mm/yyyy"; written directly for years of four digits, as one
// is written per movement.
enum class DateOrder { Iso, DayFirst };
QString dateText(const QDate& date, DateOrder order);
// Spaces off both ends, as the application's Trim does; tabs and other characters stay.
QString trimBlanks(const QString& text);
// Case-insensitive text key: Unicode case folding, so accented letters match too.
QString foldCase(const QString& text);
// Upper and lower case, Unicode-aware (QString::toUpper, toLower), quicker for ASCII text.
QString upperCase(const QString& text);
QString lowerCase(const QString& text);
// "name" with inner quotes doubled: a table or column name as an SQL identifier.
QString quoteIdentifier(const QString& name);

// Adds the program's functions and collation to a connection:
//   rp_fold(x)   case-folded text (non-text values unchanged)
//   rp_upper(x)  upper-cased text, Unicode-aware
//   collation RP_NOCASE  case-insensitive order for any script
void registerTextFunctions(sqlite3* db);

} // namespace rp::db
