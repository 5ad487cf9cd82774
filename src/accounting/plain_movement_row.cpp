/*
 * Turns the current row of a source statement into the values to bind for a movement, working on
 * the stored bytes and giving up on any row that needs more care. The constructor settles once
 * whether the table's column kinds allow this at all. After that, a successful read() fills one
 * bound value per carried column and then builds the identifier from the raw texts; a false result
 * leaves the row to the caller's general reading. Bound texts are views into the statement's row
 * or this object's buffers, so copyTo() has to run before the statement steps again.
 */
#include "accounting/plain_movement_row.h"

#include "accounting/movement_rules.h"
#include "db/statement.h"
#include "db/storage.h"

#include <QDateTime>
#include <atomic>
#include <charconv>
#include <utility>

namespace rp {

namespace {

namespace mc = tables::mov_cont;
using Kind = PlainMovementRow::Bound::Kind;
using Stored = db::Statement::Stored;

// The kind of column a carried value is read from when its row can be plain.
db::ColumnKind plainKind(mc::Rule rule) {
    switch (rule) {
    case mc::Rule::Amount:
        return db::ColumnKind::Double;
    case mc::Rule::Date:
        return db::ColumnKind::DateTime;
    case mc::Rule::Description:
    case mc::Rule::UpperCase:
    case mc::Rule::AsGiven:
    case mc::Rule::LeadingNumber:
        return db::ColumnKind::Text;
    case mc::Rule::Number:
    case mc::Rule::Identifier:
    case mc::Rule::UpdateStamp:
    case mc::Rule::Account:
        break;
    }
    return db::ColumnKind::Any; // the writer's own: never carried
}

// Upper-cased and without blanks at either end, into `out`.
std::string_view upperStripped(std::string& out, std::string_view text) {
    out.assign(db::withoutBlanks(text));
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The number a text begins with, bound to a text column as the writer binds it: a whole
// number of up to 15 digits (nearly every document number) is written here as the text a
// number column gives it; any other goes through the general functions.
PlainMovementRow::Bound leadingNumber(std::string& out, std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    const size_t first = i;
    qint64 whole = 0;
    // Fifteen digits fit a qint64 and are exact in a double, so stopping there can neither
    // overflow nor round.
    while (i < text.size() && i - first < 15 && text[i] >= '0' && text[i] <= '9')
        whole = whole * 10 + (text[i++] - '0');
    // A point or a further digit means the number goes on: "  0042/A" ends at the slash and gives
    // "42", while "12.5" and a 16-digit text take the general route, as does a text with no digit
    // here.
    const bool more = i < text.size() && (text[i] == '.' || (text[i] >= '0' && text[i] <= '9'));
    if (i == first || more)
        return PlainMovementRow::Bound::number(
            db::leadingNumber(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()))));
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, negative ? -whole : whole).ptr;
    out.assign(digits, end);
    return PlainMovementRow::Bound::text(out);
}

// Looked at only when a reader is constructed, so a change does not reach readers that already
// exist.
std::atomic<bool> takePlainRows{true};

size_t columnOf(db::Value AccountingMovement::*value) {
    const std::vector<mc::Column>& columns = mc::columns();
    for (size_t c = 0; c < columns.size(); ++c)
        if (columns[c].value == value)
            return c;
    // A member that no column holds also yields 0, so callers must pass one that mc::columns()
    // lists.
    return 0;
}

} // namespace

PlainMovementRow::PlainMovementRow(const db::Statement& source, std::vector<int> columns)
    : source_(source)
    , columns_(std::move(columns)) {
    const std::vector<mc::Column>& list = mc::columns();
    columns_.resize(list.size(), -1);
    bound_.resize(list.size());
    raw_.resize(list.size());
    rawNull_.resize(list.size(), true);
    buffers_.resize(list.size());
    required_.resize(list.size());
    for (size_t c = 0; c < list.size(); ++c) {
        const mc::Column& column = list[c];
        if (column.rule == mc::Rule::Identifier)
            identifier_ = c;
        if (!column.carried) {
            columns_[c] = -1;
            continue;
        }
        required_[c] = movement_rules::isRequired(column.value);
        const int index = columns_[c];
        // One carried column that is absent or of another kind rules out plain reading for the
        // whole table, not just for that column.
        if (!takePlainRows || index < 0 || column.kind != plainKind(column.rule) ||
            source.columnKind(index) != column.kind)
            usable_ = false;
    }
    partyKind_ = columnOf(&AccountingMovement::partyKind);
    partyCode_ = columnOf(&AccountingMovement::partyCode);
    documentType_ = columnOf(&AccountingMovement::documentType);
    documentNumber_ = columnOf(&AccountingMovement::documentNumber);
    bound_[identifier_] = Bound::text({});
}

bool PlainMovementRow::read() {
    if (!usable_)
        return false;
    // Cleared per row because a Null date leaves it untouched, and the previous row's year would
    // otherwise enter this identifier.
    year_ = 0;
    for (size_t c = 0; c < columns_.size(); ++c)
        if (columns_[c] >= 0 && !readColumn(c))
            return false;
    // Has to follow the loop: it needs the year and the raw texts of several columns, whatever
    // their order in the row.
    makeIdentifier();
    return true;
}

bool PlainMovementRow::readColumn(size_t c) {
    const mc::Column& column = mc::columns()[c];
    const int i = columns_[c];
    Bound& bound = bound_[c];
    // Set before any early return, so that a Null here cannot leave the identifier using the
    // previous row's bytes.
    rawNull_[c] = true;
    const Stored stored = source_.stored(i);
    if (stored == Stored::Null) {
        // A Null has no leading number: the general way fails the movement.
        if (column.rule == mc::Rule::LeadingNumber)
            return false;
        bound = Bound::null();
        return true;
    }
    if (column.rule == mc::Rule::Amount) {
        // Text stored in a number column is an odd value, which only the general reading reports.
        if (stored != Stored::Integer && stored != Stored::Double)
            return false;
        bound = Bound::number(source_.columnDouble(i));
        return true;
    }
    if (stored != Stored::Text)
        return false;
    const std::string_view bytes = source_.storedBytes(i);
    if (column.rule == mc::Rule::Date) {
        const PlainDate& date = this->date(bytes);
        if (!date.valid)
            return false;
        year_ = date.year;
        // Copied out of the cache, because a later date can empty the cache while this text is
        // still bound.
        buffers_[c] = date.iso;
        bound = Bound::text(buffers_[c]);
        return true;
    }
    // Upper-casing and cutting below work byte by byte, which matches characters only in ASCII
    // text.
    if (!db::isAscii(bytes))
        return false;
    // A required value made of blanks only is missing: the general way refuses the movement.
    if (required_[c] && db::withoutBlanks(bytes).empty())
        return false;
    // The identifier uses the text as stored, not the upper-cased or converted form that is bound.
    raw_[c] = bytes;
    rawNull_[c] = false;
    switch (column.rule) {
    case mc::Rule::AsGiven:
        bound = Bound::text(bytes);
        return true;
    case mc::Rule::UpperCase:
        bound = Bound::text(upperStripped(buffers_[c], bytes));
        return true;
    case mc::Rule::Description:
        // Cut first, stripped second, so leading blanks count towards the length: with a limit of
        // 5, "  ab cd" becomes "AB".
        bound = Bound::text(
            upperStripped(buffers_[c], bytes.substr(0, static_cast<size_t>(mc::kDescriptionLength))));
        return true;
    case mc::Rule::LeadingNumber:
        bound = leadingNumber(buffers_[c], bytes);
        return true;
    case mc::Rule::Number:
    case mc::Rule::Identifier:
    case mc::Rule::Date:
    case mc::Rule::Amount:
    case mc::Rule::UpdateStamp:
    case mc::Rule::Account:
        break;
    }
    return false;
}

const PlainMovementRow::PlainDate& PlainMovementRow::date(std::string_view stored) {
    const auto known = dates_.find(stored);
    if (known != dates_.end())
        return known->second;
    if (dates_.size() >= kKnownDates)
        dates_.clear();
    PlainDate date;
    // Read as a date column reads it; the writer keeps the calendar day.
    const QDateTime read =
        db::parseDateText(QString::fromUtf8(stored.data(), static_cast<qsizetype>(stored.size())));
    // Four-digit years only, so the year put into the identifier always has four characters. A
    // text that fails is cached too, as not valid, and is not parsed again.
    if (read.isValid() && read.date().year() >= 1000 && read.date().year() <= 9999) {
        date.valid = true;
        date.year = read.date().year();
        date.iso = db::dateText(read.date(), db::DateOrder::Iso).toStdString();
    }
    return dates_.emplace(std::string(stored), std::move(date)).first->second;
}

// Makes the row independent of the statement and the buffers. The texts are joined completely
// before any view is made, since a growing string may move its storage; the second pass then cuts
// it up by the same sizes in the same order.
void PlainMovementRow::copyTo(std::vector<Bound>& values, std::string& texts) const {
    values.assign(bound_.begin(), bound_.end());
    texts.clear();
    for (const Bound& b : bound_)
        if (b.kind == Kind::Text)
            texts.append(b.text());
    size_t at = 0;
    for (Bound& b : values) {
        if (b.kind != Kind::Text)
            continue;
        b = Bound::text(std::string_view(texts).substr(at, b.size));
        at += b.size;
    }
}

// year*party kind*party code*document type*document number, as the writer makes it.
void PlainMovementRow::makeIdentifier() {
    std::string& out = buffers_[identifier_];
    out.clear();
    if (year_ != 0)
        out += std::to_string(year_);
    const auto field = [&](size_t c, bool strip) {
        out += '*';
        // A Null field keeps its star, so the identifier always has four. With year 2023, kind "
        // C", code "12 ", type "ft" and number "45 " it reads "2023*C*12 *ft*45": only the code
        // keeps its blanks.
        if (!rawNull_[c])
            out += strip ? db::withoutBlanks(raw_[c]) : raw_[c];
    };
    field(partyKind_, true);
    field(partyCode_, false);
    field(documentType_, true);
    field(documentNumber_, true);
    bound_[identifier_] = Bound::text(out);
}

void takePlainMovementRowsForTests(bool take) {
    takePlainRows = take;
}

} // namespace rp
