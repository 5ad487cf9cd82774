#pragma once

#include "archive/accounting_movement.h"
#include "db/value.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace rp::movement_rules {

// What the accounting movement writer stores for a movement, apart from how it binds it: which
// values a movement needs, its identifier, and the rules its columns follow.

// The identifier of a movement: year*kind*code*document type*document number.
QString movementIdentifier(const AccountingMovement& movement);
// The same, appended to `out`.
void appendIdentifier(QString& out, const AccountingMovement& movement);
// A required value is missing when, stripped of blanks, it is the empty text. Null is
// not, nor a date.
bool isMissing(const db::Value& value);
// The columns of the required values that are missing, in the order they are checked;
// empty when the movement can be stored.
QStringList missingValues(const AccountingMovement& movement);
// Whether any required value is missing (missingValues() not empty, without listing them).
bool lacksRequiredValue(const AccountingMovement& movement);
// Whether a movement without that value is refused.
bool isRequired(db::Value AccountingMovement::*value);

// Per column of the row, its bit in the mask of the amounts that are written; 0 for
// any other column.
const std::vector<unsigned>& amountBits();
// Whether column `column` of the row is written when the amounts of `amountMask` are.
bool isWritten(const std::vector<unsigned>& bits, size_t column, unsigned amountMask);
// An amount of 0 or Null leaves its column to the table's default.
bool leavesDefault(const db::Value& value);
// A movement whose values are those a movement has when they are not carried (0).
const AccountingMovement& notCarried();
// The calendar date of the movement date; none for Null or a text that is no date.
std::optional<QDate> movementDate(const db::Value& value);
// The number at the start of a value's text, as a double. Null is error 94.
db::Value leadingNumberOf(const db::Value& value);

// The update stamp's date format.
inline const QString kDayFirst = QStringLiteral("dd/MM/yyyy");

} // namespace rp::movement_rules
