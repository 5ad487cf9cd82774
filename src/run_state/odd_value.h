#pragma once

#include "db/statement.h"
#include "db/storage.h"
#include "platform/error.h"

#include <QString>

namespace rp {

// A value whose stored kind is not what its column says: text in a number or date
// column. The step that meets one never reads it as a number (no silent zero): it
// leaves it out and names it, and the company ends with errors.
struct OddValue {
    QString company; // the company's key
    QString archive; // the archive's Windows path
    QString table;
    QString row; // the row's key as shown (see rowText)
    QString column;
    QString value;    // the stored value, shown safely (see shownValue)
    QString expected; // "un numero", "una data"
    QString effect;   // what became of the value

    // Table, row and column: the same value met twice is one odd value.
    QString identity() const;
    // The line for the log, the event list and the report.
    QString line() const;
};

inline const QString kExpectedNumber = QStringLiteral("un numero");
inline const QString kExpectedDate = QStringLiteral("una data");

// What column i of the current row holds, for a message: control characters written
// out, a long text cut, binary data described.
QString shownValue(const db::Statement& row, int i);

// True when column i of the current row is stored as something a number column must
// not hold (text or binary data). Null and numbers are fine. A check of the stored
// class only: cheap enough for the loops over every movement.
inline bool notANumber(const db::Statement& row, int i) {
    const db::Statement::Stored s = row.stored(i);
    return s == db::Statement::Stored::Text || s == db::Statement::Stored::Blob;
}

// A key's value for a message: as shownValue, without quotes.
QString keyText(const db::Statement& row, int i);

// "Progr_Mov_Mag 17 (rowid 5)": the row's key column and its value, then its row id.
QString rowText(const QString& keyColumn, const QString& keyValue, qint64 rowId);

// The row's key looked up by its row id (only for the rare odd value: never in a
// loop over good rows). `Db` is a db::Connection or a db::Database.
template <class Db>
QString rowKey(const Db& archive, const QString& table, const QString& keyColumn, qint64 rowId) {
    QString key;
    try {
        db::Statement s(archive, QStringLiteral("SELECT %1 FROM %2 WHERE rowid = ?1")
                                     .arg(db::quoteIdentifier(keyColumn), db::quoteIdentifier(table)));
        s.bind(1, db::Value(rowId));
        if (s.step() && !s.isNull(0))
            key = keyText(s, 0);
    } catch (const Error&) {
        // no such key column: the row id alone names the row
    }
    return rowText(keyColumn, key, rowId);
}

// Told of every odd value a step meets; answers false when it has heard of that one
// already (the control totals read the values the steps read).
class OddValueSink {
public:
    virtual ~OddValueSink() = default;
    virtual bool oddValueMet(const OddValue& value) = 0;
};

} // namespace rp
