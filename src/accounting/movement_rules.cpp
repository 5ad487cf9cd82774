#include "accounting/movement_rules.h"

#include "archive/tables.h"
#include "db/storage.h"

#include <array>
#include <cmath>
#include <utility>

namespace rp::movement_rules {

namespace {

namespace mc = tables::mov_cont;
using tables::mov_cont::Column;
using tables::mov_cont::Rule;

// The required values, in the order they are checked, and the columns that hold them.
const std::array<std::pair<db::Value AccountingMovement::*, QString>, 5>& requiredValues() {
    static const std::array<std::pair<db::Value AccountingMovement::*, QString>, 5> values = {{
        {&AccountingMovement::documentType, mc::TipoDocumento},
        {&AccountingMovement::date, mc::DataMovCont},
        {&AccountingMovement::partyKind, mc::TipoCliFor},
        {&AccountingMovement::partyCode, mc::CodCliFor},
        {&AccountingMovement::documentNumber, mc::NumeroDocumento},
    }};
    return values;
}

// Characters 7 to 10 of the date as text ("dd/mm/yyyy"): the year of a date.
void appendYear(QString& out, const db::Value& date) {
    if (date.kind() == db::Value::Kind::DateTime) {
        const int year = date.dateTime().date().year();
        if (year >= 1000 && year <= 9999) {
            for (int unit = 1000; unit > 0; unit /= 10)
                out.append(QChar(u'0' + year / unit % 10));
            return;
        }
    }
    out.append(date.toText().mid(6, 4));
}

// A field of the identifier: Null adds nothing.
void appendIdentifierField(QString& out, const db::Value& v, bool strip) {
    if (v.isNull())
        return;
    if (v.isText()) {
        out.append(strip ? db::withoutBlanks(v.text()) : QStringView(v.text()));
        return;
    }
    const QString text = v.toText();
    out.append(strip ? db::withoutBlanks(text) : QStringView(text));
}

} // namespace

// Per column of the row, its bit in the mask of the amounts that are written; 0 for
// any other column.
const std::vector<unsigned>& amountBits() {
    static const std::vector<unsigned> bits = [] {
        std::vector<unsigned> list;
        unsigned next = 1;
        for (const Column& c : mc::columns()) {
            list.push_back(c.rule == Rule::Amount ? next : 0);
            if (c.rule == Rule::Amount)
                next <<= 1;
        }
        return list;
    }();
    return bits;
}

// A movement whose values are those a movement has when they are not carried (0).
const AccountingMovement& notCarried() {
    static const AccountingMovement movement = [] {
        AccountingMovement m;
        for (const Column& c : mc::columns())
            if (c.value && !c.carried)
                m.*c.value = db::Value(0);
        return m;
    }();
    return movement;
}

bool isWritten(const std::vector<unsigned>& bits, size_t column, unsigned amountMask) {
    const unsigned bit = bits[column];
    return bit == 0 || (amountMask & bit) != 0;
}

// The identifier of a movement, appended to `out`: year*kind*code*document type*document number.
void appendIdentifier(QString& out, const AccountingMovement& m) {
    const QChar star = QLatin1Char('*');
    if (!m.date.isNull())
        appendYear(out, m.date);
    out.append(star);
    appendIdentifierField(out, m.partyKind, true);
    out.append(star);
    appendIdentifierField(out, m.partyCode, false);
    out.append(star);
    appendIdentifierField(out, m.documentType, true);
    out.append(star);
    appendIdentifierField(out, m.documentNumber, true);
}

// An amount of 0 or Null leaves its column to the table's default.
bool leavesDefault(const db::Value& v) {
    switch (v.kind()) {
    case db::Value::Kind::Null:
        return true;
    case db::Value::Kind::Integer:
        return v.integer() == 0;
    case db::Value::Kind::Double:
        return v.real() == 0.0;
    case db::Value::Kind::Boolean:
        return !v.boolean();
    case db::Value::Kind::Text: {
        const auto d = db::parseNumberText(v.text());
        return d && *d == 0.0;
    }
    case db::Value::Kind::DateTime:
    case db::Value::Kind::Time:
        break;
    }
    return false;
}

// The calendar date of the movement date; none for Null or a text that is no date.
std::optional<QDate> movementDate(const db::Value& v) {
    switch (v.kind()) {
    case db::Value::Kind::DateTime:
        return v.dateTime().date();
    case db::Value::Kind::Time:
        return db::kDayZero;
    case db::Value::Kind::Integer:
    case db::Value::Kind::Double:
        // A date held as a number counts days from day zero.
        return db::kDayZero.addDays(static_cast<qint64>(std::floor(v.toDouble())));
    case db::Value::Kind::Text: {
        const QDateTime dt = db::parseDateText(v.text());
        if (dt.isValid())
            return dt.date();
        return std::nullopt;
    }
    case db::Value::Kind::Null:
    case db::Value::Kind::Boolean:
        break;
    }
    return std::nullopt;
}

// The number at the start of a value's text, as a double. Null is error 94.
db::Value leadingNumberOf(const db::Value& v) {
    if (v.kind() == db::Value::Kind::Integer)
        return db::Value(static_cast<double>(v.integer())); // its text is the number itself
    return db::Value(db::leadingNumber(v.toText()));
}

bool isMissing(const db::Value& v) {
    if (v.isNull())
        return false;
    if (v.isText()) {
        for (const QChar c : v.text())
            if (c != QLatin1Char(' '))
                return false;
        return true;
    }
    if (v.kind() == db::Value::Kind::DateTime && v.dateTime().isValid())
        return false; // written as a date, never blank
    return db::trimBlanks(v.toText()).isEmpty();
}

QStringList missingValues(const AccountingMovement& m) {
    QStringList missing;
    for (const auto& [value, column] : requiredValues())
        if (isMissing(m.*value))
            missing << column;
    return missing;
}

QString movementIdentifier(const AccountingMovement& m) {
    QString identifier;
    appendIdentifier(identifier, m);
    return identifier;
}

bool lacksRequiredValue(const AccountingMovement& m) {
    for (const auto& required : requiredValues())
        if (isMissing(m.*required.first))
            return true;
    return false;
}

bool isRequired(db::Value AccountingMovement::*value) {
    for (const auto& required : requiredValues())
        if (required.first == value)
            return true;
    return false;
}

} // namespace rp::movement_rules
