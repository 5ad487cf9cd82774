#include "accounting/movement_row_binder.h"

#include "accounting/movement_rules.h"
#include "db/connection.h"
#include "db/statement.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/settings.h"

#include <QStringList>
#include <algorithm>
#include <string_view>

namespace rp {

namespace mc = tables::mov_cont;
using tables::mov_cont::Rule;
using namespace movement_rules;

MovementRowBinder::MovementRowBinder(db::Connection& connection, const QString& table)
    : connection_(connection)
    , table_(table) {}

MovementRowBinder::~MovementRowBinder() = default;

// The target table as the archive defines it: its columns and their kinds.
void MovementRowBinder::prepare() {
    if (ready_)
        return;
    db::Statement probe(connection_, QStringLiteral("SELECT * FROM ") + db::quoteIdentifier(table_));
    QHash<QString, db::ColumnKind> kinds; // folded column name -> declared kind
    for (int i = 0; i < probe.columnCount(); ++i)
        kinds.insert(db::foldCase(probe.columnName(i)), probe.columnKind(i));
    columnKinds_.clear();
    for (const Column& c : mc::columns()) {
        const auto found = kinds.constFind(db::foldCase(c.name));
        columnKinds_.push_back(found != kinds.constEnd() ? std::optional(*found) : std::nullopt);
    }
    takesPlainRows_ = true;
    for (size_t c = 0; c < mc::columns().size(); ++c)
        if (columnKinds_[c] != mc::columns()[c].kind)
            takesPlainRows_ = false;
    utf8_.resize(mc::columns().size());
    // The workgroup account of the run, the same for every movement the writer stores.
    account_ = db::Value(settings().user);
    ready_ = true;
}

db::Statement& MovementRowBinder::insertStatement(unsigned amountMask) {
    std::unique_ptr<db::Statement>& slot = inserts_[amountMask];
    if (!slot) {
        QStringList columns;
        QStringList params;
        for (size_t c = 0; c < mc::columns().size(); ++c) {
            if (!isWritten(amountBits(), c, amountMask))
                continue;
            columns << db::quoteIdentifier(mc::columns()[c].name);
            params << QLatin1Char('?') + QString::number(params.size() + 1);
        }
        slot = std::make_unique<db::Statement>(connection_, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                                                .arg(db::quoteIdentifier(table_),
                                                                     columns.join(QLatin1Char(',')),
                                                                     params.join(QLatin1Char(','))));
    }
    return *slot;
}

// The text a rule computes, in the binder's own buffer: the value that held it is
// emptied first, so that the buffer is not shared and is refilled where it is.
template <typename Fill> const db::Value& MovementRowBinder::computedText(Fill fill) {
    computed_ = db::Value();
    text_.resize(0);
    fill(text_);
    computed_ = db::Value(text_);
    return computed_;
}

// Upper-cased and stripped of blanks, cut to `keep` characters first when keep >= 0;
// Null stays Null.
const db::Value& MovementRowBinder::upperStripped(const db::Value& v, qsizetype keep) {
    if (v.isNull())
        return v;
    // Letters beyond ASCII may change length when upper-cased: cut, then upper-case, then strip.
    // (ASCII text bound to a text column takes bindAsciiText instead.)
    QString text = v.toText();
    if (keep >= 0 && text.size() > keep)
        text.truncate(keep);
    computed_ = db::Value(db::trimBlanks(db::upperCase(text)));
    return computed_;
}

// The date column's text for a calendar date, formatted once per date and order.
const db::Value& MovementRowBinder::dateValue(const QDate& date, db::DateOrder order) {
    const qint64 key = date.toJulianDay() * 2 + (order == db::DateOrder::Iso ? 1 : 0);
    const auto known = dateTexts_.constFind(key);
    if (known != dateTexts_.constEnd())
        return *known;
    if (dateTexts_.size() >= kKnownDates)
        dateTexts_.clear();
    return *dateTexts_.insert(key, db::Value(db::dateText(date, order)));
}

// The value a column of the row takes, by the column's rule: the movement's own or
// one the binder holds until the next column's. `bindKind` starts as the column's
// declared kind and says how the value is bound.
const db::Value& MovementRowBinder::columnValue(const Column& column, const db::Value& number,
                                                const AccountingMovement& m, db::ColumnKind& bindKind) {
    switch (column.rule) {
    case Rule::Number:
        return number;
    case Rule::Identifier:
        return computedText([&m](QString& out) { appendIdentifier(out, m); });
    case Rule::Date: {
        // Written "dd/mm/yyyy" and read back day first by a date column: the date itself
        // goes into a date column, stored as the layer stores dates. A text that is no
        // date passes as it is and the column decides whether it takes it.
        const db::Value& given = m.*column.value;
        const std::optional<QDate> date = movementDate(given);
        if (!date)
            return given;
        if (bindKind == db::ColumnKind::DateTime) {
            bindKind = db::ColumnKind::Text;
            return dateValue(*date, db::DateOrder::Iso);
        }
        return dateValue(*date, db::DateOrder::DayFirst);
    }
    case Rule::Description:
        return upperStripped(m.*column.value, mc::kDescriptionLength);
    case Rule::UpperCase:
        return upperStripped(m.*column.value, -1);
    case Rule::AsGiven:
    case Rule::Amount:
        return m.*column.value;
    case Rule::LeadingNumber:
        computed_ = leadingNumberOf(m.*column.value);
        return computed_;
    case Rule::UpdateStamp: {
        // The text changes once a second: it is formatted again only then.
        const QDateTime now = Clock::now();
        const QDate day = now.date();
        const int second = now.time().msecsSinceStartOfDay() / 1000;
        if (day != stampDay_ || second != stampSecond_) {
            stampDay_ = day;
            stampSecond_ = second;
            stamp_ = db::Value(day.toString(kDayFirst) + QLatin1Char(' ') +
                               now.time().toString(QStringLiteral("HH:mm:ss")));
        }
        return stamp_;
    }
    case Rule::Account:
        return account_;
    }
    computed_ = db::Value();
    return computed_;
}

// Binds a column's value. ASCII text for a text column is bound from the parameter's own
// buffer (bindAscii); anything else is bound as the layer binds it.
void MovementRowBinder::bindColumn(db::Statement& insert, int param, const db::Value& v,
                                   db::ColumnKind kind) {
    if (v.isText() && (kind == db::ColumnKind::Text || kind == db::ColumnKind::Any) &&
        bindAscii(insert, param, v.text(), false, false))
        return;
    insert.bind(param, v, kind);
}

// Binds a text column that takes the movement's ASCII text as it is, or upper-cased and
// stripped of blanks, straight from the movement: the common case needs no text of the
// binder's own in between. False, with nothing bound, when the value takes the general way
// (another rule or kind, Null, a number, or a letter beyond ASCII).
bool MovementRowBinder::bindAsciiText(db::Statement& insert, int param, const Column& column,
                                      const AccountingMovement& m, db::ColumnKind kind) {
    const bool upper = column.rule == Rule::UpperCase || column.rule == Rule::Description;
    if ((!upper && column.rule != Rule::AsGiven) ||
        (kind != db::ColumnKind::Text && kind != db::ColumnKind::Any))
        return false;
    const db::Value& v = m.*column.value;
    if (!v.isText())
        return false;
    QStringView text = v.text();
    if (column.rule == Rule::Description && text.size() > mc::kDescriptionLength)
        text = text.first(mc::kDescriptionLength);
    return bindAscii(insert, param, text, upper, upper);
}

// Binds ASCII text, upper-cased and without blanks at either end when asked, from the
// parameter's own buffer, kept from row to row, in one pass over the text. False, with
// nothing bound, when a character is beyond ASCII.
bool MovementRowBinder::bindAscii(db::Statement& insert, int param, QStringView text, bool upper,
                                  bool strip) {
    std::string& utf8 = utf8_[static_cast<size_t>(param - 1)];
    utf8.resize(static_cast<size_t>(text.size()));
    size_t first = utf8.size(); // the first and one past the last character that is not a blank
    size_t end = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char16_t c = text[i].unicode();
        if (c >= 0x80)
            return false;
        if (upper && c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
        utf8[static_cast<size_t>(i)] = static_cast<char>(c);
        if (c != u' ') {
            first = std::min(first, static_cast<size_t>(i));
            end = static_cast<size_t>(i) + 1;
        }
    }
    std::string_view bound = utf8;
    if (strip)
        bound = end > first ? bound.substr(first, end - first) : std::string_view();
    insert.bindTextInPlace(param, bound);
    return true;
}

void MovementRowBinder::append(const db::Value& number, const AccountingMovement& m) {
    const std::vector<Column>& columns = mc::columns();
    const std::vector<unsigned>& bits = amountBits();
    unsigned mask = 0;
    for (size_t c = 0; c < columns.size(); ++c)
        if (bits[c] != 0 && !leavesDefault(m.*columns[c].value))
            mask |= bits[c];

    bool allPresent = true;
    for (size_t c = 0; c < columns.size() && allPresent; ++c)
        if (isWritten(bits, c, mask) && !columnKinds_[c])
            allPresent = false;
    // Every parameter is bound again below; the statement was reset after its last run.
    db::Statement* insert = allPresent ? &insertStatement(mask) : nullptr;

    int param = 0;
    for (size_t c = 0; c < columns.size(); ++c) {
        if (!isWritten(bits, c, mask))
            continue;
        const std::optional<db::ColumnKind> kind = columnKinds_[c];
        if (!kind)
            throw Error(err::ItemNotFound,
                        QStringLiteral("Elemento non trovato in questa raccolta: colonna %1 "
                                       "della tabella %2")
                            .arg(columns[c].name, table_));
        db::ColumnKind bindKind = *kind;
        ++param;
        if (insert && bindAsciiText(*insert, param, columns[c], m, bindKind))
            continue;
        const db::Value& v = columnValue(columns[c], number, m, bindKind);
        if (insert)
            bindColumn(*insert, param, v, bindKind);
    }
    if (insert)
        insert->exec();
}

void MovementRowBinder::append(const db::Value& number, std::span<const PlainMovementRow::Bound> row) {
    using Bound = PlainMovementRow::Bound;
    const std::vector<Column>& columns = mc::columns();
    const std::vector<unsigned>& bits = amountBits();
    unsigned mask = 0;
    for (size_t c = 0; c < columns.size(); ++c)
        if (bits[c] != 0 && row[c].kind == Bound::Kind::Number && row[c].number() != 0.0)
            mask |= bits[c];
    db::Statement& insert = insertStatement(mask);
    int param = 0;
    for (size_t c = 0; c < columns.size(); ++c) {
        if (!isWritten(bits, c, mask))
            continue;
        ++param;
        db::ColumnKind kind = *columnKinds_[c];
        const Bound& value = row[c];
        switch (value.kind) {
        case Bound::Kind::Null:
            insert.bind(param, db::Value(), kind);
            break;
        case Bound::Kind::Text:
            insert.bindTextInPlace(param, value.text());
            break;
        case Bound::Kind::Number:
            insert.bind(param, db::Value(value.number()), kind);
            break;
        case Bound::Kind::Writer:
            bindColumn(insert, param, columnValue(columns[c], number, notCarried(), kind), kind);
            break;
        }
    }
    insert.exec();
}

} // namespace rp
