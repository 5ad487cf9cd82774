#include "db/value.h"

#include "platform/error.h"

#include <QLocale>
#include <cmath>
#include <optional>

namespace rp::db {

namespace {

// Being [[noreturn]], this and throwMismatch() can end a switch case without a break or return,
// and control can't run on into the next case.
[[noreturn]] void throwNull() {
    throw Error(err::InvalidUseOfNull, QStringLiteral("Uso non valido di Null"));
}
[[noreturn]] void throwMismatch(const QString& what) {
    throw Error(err::TypeMismatch, QStringLiteral("Tipo non corrispondente: ") + what);
}

QString numberText(double d) {
    // Whole numbers below 1e15 are printed as integers, so 3.0 gives "3" and -0.0 gives "0". The
    // bound also keeps the cast to qint64 in range.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
        return QString::number(static_cast<qint64>(d));
    // Decimal comma, as the application shows numbers.
    return QString::number(d, 'g', 15).replace(QLatin1Char('.'), QLatin1Char(','));
}

} // namespace

QDateTime wallClock(const QDate& date, const QTime& time) {
    // A fixed time spec: the value is a calendar date and a clock time, with no
    // time zone to consult (local-time conversions cost a system call each).
    return QDateTime(date, time, Qt::UTC);
}

namespace {

// Two or four ASCII digits at `at`, or -1.
int digitsAt(const QString& text, qsizetype at, int count) {
    // The caller must have checked that the text reaches at + count; no bounds are tested here.
    // "0042" read with count 4 gives 42.
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = text[at + i].unicode();
        if (c < u'0' || c > u'9')
            return -1;
        n = n * 10 + (c - u'0');
    }
    return n;
}

// The form the layer stores dates in, "yyyy-mm-dd" or "yyyy-mm-dd hh:mm:ss", read
// without the general parser; nullopt for any other text (or an impossible date).
std::optional<QDateTime> parseStoredForm(const QString& text) {
    // The length is tested first, because the fixed positions read here and below exist only in
    // texts of 10 or 19 characters.
    if ((text.size() != 10 && text.size() != 19) || text[4] != QLatin1Char('-') ||
        text[7] != QLatin1Char('-'))
        return std::nullopt;
    const int y = digitsAt(text, 0, 4), m = digitsAt(text, 5, 2), d = digitsAt(text, 8, 2);
    if (y < 0 || m < 0 || d < 0)
        return std::nullopt;
    const QDate date(y, m, d);
    if (!date.isValid())
        return std::nullopt;
    if (text.size() == 10)
        return wallClock(date, QTime(0, 0));
    if (text[10] != QLatin1Char(' ') || text[13] != QLatin1Char(':') || text[16] != QLatin1Char(':'))
        return std::nullopt;
    const int h = digitsAt(text, 11, 2), mi = digitsAt(text, 14, 2), se = digitsAt(text, 17, 2);
    if (h < 0 || mi < 0 || se < 0)
        return std::nullopt;
    const QTime time(h, mi, se);
    if (!time.isValid())
        return std::nullopt;
    return wallClock(date, time);
}

} // namespace

Value plusOne(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::Null:
        return v;
    case Value::Kind::Integer:
        return Value(v.integer() + 1);
    case Value::Kind::Boolean:
        // True counts as -1, so adding one gives 0; False gives 1. The result is an Integer, no
        // longer a Boolean.
        return Value(qint64{v.boolean() ? 0 : 1});
    case Value::Kind::Text:
    case Value::Kind::Double:
    case Value::Kind::DateTime:
    case Value::Kind::Time:
        break;
    }
    // Text is parsed as a number first, so "2,5" becomes the Double 3.5, and text that is no
    // number throws a type mismatch.
    return Value(v.toDouble() + 1.0);
}

QDateTime parseDateText(const QString& raw) {
    // Tried on the untrimmed text as a shortcut for dates the layer wrote itself. A miss is not a
    // failure: the general reading below still decides.
    if (const std::optional<QDateTime> stored = parseStoredForm(raw))
        return *stored;
    const QString text = raw.trimmed();
    // Date part first, then an optional time part after a blank or a 'T'.
    qsizetype cut = text.indexOf(QLatin1Char(' '));
    // Position 10 is where a ten-character date ends, as in "2024-05-01T10:20:30". A blank found
    // earlier takes precedence over the 'T'.
    if (cut < 0 && text.size() > 10 && text[10] == QLatin1Char('T'))
        cut = 10;
    const QString datePart = cut < 0 ? text : text.left(cut);
    const QString timePart = cut < 0 ? QString() : text.mid(cut + 1).trimmed();

    QDate date;
    // Day comes before month, so "3/4/2024" is 3 April. A date with the month first is not tried
    // even when the day-first reading fails.
    for (const char* f : {"d/M/yyyy", "yyyy-MM-dd"}) {
        date = QDate::fromString(datePart, QString::fromLatin1(f));
        if (date.isValid())
            break;
    }
    if (!date.isValid())
        return {};
    if (timePart.isEmpty())
        return wallClock(date, QTime(0, 0));
    for (const char* f : {"H:mm:ss", "H:mm", "H:mm:ss.zzz"}) {
        const QTime time = QTime::fromString(timePart, QString::fromLatin1(f));
        if (time.isValid())
            return wallClock(date, time);
    }
    // A valid date followed by an unreadable time makes the whole text invalid; it does not fall
    // back to midnight.
    return {};
}

std::optional<double> parseNumberText(const QString& raw) {
    QString text = raw.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // A single comma with no dot is the decimal sign, so "2,5" is 2.5 and "1,234" is 1.234, not a
    // thousand. Other mixtures go unchanged to the C locale.
    if (text.count(QLatin1Char(',')) == 1 && !text.contains(QLatin1Char('.')))
        text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double d = QLocale::c().toDouble(text, &ok);
    if (!ok)
        return std::nullopt;
    return d;
}

double leadingNumber(const QString& text) {
    int i = 0;
    const int n = static_cast<int>(text.size());
    while (i < n && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t')))
        ++i;
    const int start = i;
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
        ++i;
    bool digits = false, dot = false;
    while (i < n) {
        // isDigit() also accepts digits of other scripts; the limit to ASCII is needed because the
        // sum below subtracts '0' from the character code.
        if (text[i].isDigit() && text[i].unicode() < 128)
            digits = true;
        else if (text[i] == QLatin1Char('.') && !dot)
            dot = true;
        else
            break;
        ++i;
    }
    // Covers a lone sign or dot, and also empty or blank text, where start equals n and
    // text[start] below would be out of range.
    if (!digits)
        return 0.0;
    // Whole numbers of up to 15 digits are exact as doubles: no parsing needed.
    const bool negative = text[start] == QLatin1Char('-');
    // For "  -12abc" start is 2, first is 3 and i stops at 5, so whole becomes 12 and the result
    // is -12. The sign isn't counted among the 15 digits.
    const int first = start + ((text[start] == QLatin1Char('-') || text[start] == QLatin1Char('+')) ? 1 : 0);
    if (!dot && i - first <= 15) {
        qint64 whole = 0;
        for (int k = first; k < i; ++k)
            whole = whole * 10 + (text[k].unicode() - u'0');
        const double d = static_cast<double>(whole);
        return negative ? -d : d;
    }
    return QLocale::c().toDouble(text.mid(start, i - start));
}

QString Value::toText() const {
    switch (kind()) {
    case Kind::Null:
        throwNull();
    case Kind::Text:
        return text();
    case Kind::Integer:
        return QString::number(integer());
    case Kind::Double:
        return numberText(real());
    case Kind::Boolean:
        return boolean() ? QStringLiteral("Vero") : QStringLiteral("Falso");
    case Kind::DateTime: {
        const QDateTime& dt = dateTime();
        // A midnight time is left out of the text, so a pure date and the same date at 00:00:00
        // read alike.
        if (dt.time() == QTime(0, 0))
            return dt.date().toString(QStringLiteral("dd/MM/yyyy"));
        return dt.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    }
    case Kind::Time:
        return time().toString(QStringLiteral("HH:mm:ss"));
    }
    return {};
}

double Value::toDouble() const {
    switch (kind()) {
    case Kind::Null:
        throwNull();
    case Kind::Text: {
        if (auto d = parseNumberText(text()))
            return *d;
        throwMismatch(text());
    }
    case Kind::Integer:
        return static_cast<double>(integer());
    case Kind::Double:
        return real();
    case Kind::Boolean:
        // True is -1 here, as in plusOne(); toInteger() inherits it.
        return boolean() ? -1.0 : 0.0;
    case Kind::DateTime:
        throwMismatch(toText());
    case Kind::Time:
        throwMismatch(toText());
    }
    return 0;
}

qint64 Value::toInteger() const {
    // Returned directly, since a detour through double would lose digits of integers beyond 2^53.
    if (kind() == Kind::Integer)
        return integer();
    // The other kinds go through double first: the text "2,5" becomes 2.5 and then rounds to the
    // even neighbour, 2, while 3.5 gives 4.
    const double d = toDouble();
    // The limit lies just under 2^63, about 9.22e18, so the cast below can't overflow. NaN and
    // infinities are refused here too.
    if (!std::isfinite(d) || std::fabs(d) > 9.2e18)
        throwMismatch(toText());
    // Banker's rounding, as the application rounds a double into an integer.
    return static_cast<qint64>(std::nearbyint(d));
}

bool Value::toBool() const {
    switch (kind()) {
    case Kind::Null:
        throwNull();
    case Kind::Boolean:
        return boolean();
    case Kind::Text: {
        const QString t = text().trimmed().toLower();
        if (t == QLatin1String("true") || t == QLatin1String("vero"))
            return true;
        if (t == QLatin1String("false") || t == QLatin1String("falso"))
            return false;
        // Numeric text follows the number rule: "0" is false, and "-1" or "0,5" is true.
        if (auto d = parseNumberText(t))
            return *d != 0;
        throwMismatch(text());
    }
    case Kind::Integer:
    case Kind::Double:
    case Kind::DateTime:
    case Kind::Time:
        break;
    }
    return toDouble() != 0;
}

QDateTime Value::toDateTime() const {
    switch (kind()) {
    case Kind::Null:
        throwNull();
    case Kind::DateTime:
        return dateTime();
    case Kind::Time:
        return wallClock(kDayZero, time());
    case Kind::Text: {
        QDateTime dt = parseDateText(text());
        if (!dt.isValid())
            throwMismatch(text());
        return dt;
    }
    case Kind::Integer:
    case Kind::Double:
    case Kind::Boolean:
        break;
    }
    throwMismatch(toText());
}

QTime Value::toTime() const {
    switch (kind()) {
    case Kind::Null:
        throwNull();
    case Kind::Time:
        return time();
    case Kind::DateTime:
        return dateTime().time();
    case Kind::Text: {
        // A bare clock time is tried first; otherwise the text must be a full date, whose time
        // part is taken, midnight if it has none.
        for (const char* f : {"H:mm:ss", "H:mm"}) {
            QTime t = QTime::fromString(text().trimmed(), QString::fromLatin1(f));
            if (t.isValid())
                return t;
        }
        QDateTime dt = parseDateText(text());
        if (dt.isValid())
            return dt.time();
        throwMismatch(text());
    }
    case Kind::Integer:
    case Kind::Double:
    case Kind::Boolean:
        break;
    }
    throwMismatch(toText());
}

QString Value::debugText() const {
    // Indexed by kind(), which is itself the index of the variant's alternative. This list, Kind
    // and the variant must therefore keep the same order.
    static const char* const names[] = {"Null", "Text", "Integer", "Double", "Boolean", "DateTime", "Time"};
    // Handled apart because toText() throws on Null.
    if (isNull())
        return QStringLiteral("Null");
    return QString::fromLatin1(names[static_cast<int>(kind())]) + QLatin1Char('(') + toText() +
           QLatin1Char(')');
}

} // namespace rp::db
