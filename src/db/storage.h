#pragma once

#include "db/value.h"

#include <QString>
#include <QStringView>
#include <string_view>

namespace rp::db {

// How a column's declared type says its values are read back (the storage contract).
enum class ColumnKind { Any, Text, Integer, Double, Boolean, DateTime, Time };

ColumnKind columnKindOf(const QString& declaredType);

// "yyyy-mm-dd" or "dd/mm/yyyy"; written directly for years of four digits, as one
// is written per movement.
enum class DateOrder { Iso, DayFirst };
QString dateText(const QDate& date, DateOrder order);
// Spaces off both ends, as the application's Trim does; tabs and other characters stay.
QString trimBlanks(const QString& text);
// The same, as a view of `text` (nothing copied), of UTF-16 or of the bytes an archive stores.
QStringView withoutBlanks(QStringView text);
std::string_view withoutBlanks(std::string_view bytes);
// Whether a text, as UTF-16 or as the UTF-8 bytes an archive stores, is all ASCII: the case
// functions map such a text letter by letter.
bool isAscii(QStringView text);
bool isAscii(std::string_view bytes);
// Case-insensitive text key: Unicode case folding, so accented letters match too.
QString foldCase(const QString& text);
// Upper and lower case, Unicode-aware (QString::toUpper, toLower), quicker for ASCII text.
QString upperCase(const QString& text);
QString lowerCase(const QString& text);
// "name" with inner quotes doubled: a table or column name as an SQL identifier.
QString quoteIdentifier(const QString& name);

} // namespace rp::db
