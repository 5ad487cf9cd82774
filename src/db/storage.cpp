/*
 * Converts values between the application's kinds and what the engine stores, and holds the text
 * rules shared by C++ code and SQL. columnKindOf reduces a declared type to a ColumnKind, which
 * then steers bindValue on the way in and readColumn on the way out. Writing converts a value to
 * the column's kind, while reading falls back to the stored form when the two do not agree. The
 * trimming and case helpers have a quick path for ASCII, and registerTextFunctions gives SQL the
 * same case mappings, so a connection needs that call before its SQL uses them.
 */
#include "db/storage.h"

#include "db/engine.h"
#include "platform/error.h"

#include <QStringEncoder>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace rp::db {

// Only the first word counts, compared whole and in upper case: "varchar(50)" becomes VARCHAR and
// "Double Precision" becomes DOUBLE. No type at all gives Any, and a word in none of the lists
// gives Text.
ColumnKind columnKindOf(const QString& declaredType) {
    QString word = declaredType.trimmed().toUpper();
    for (qsizetype i = 0; i < word.size(); ++i) {
        if (word[i] == QLatin1Char(' ') || word[i] == QLatin1Char('(')) {
            word.truncate(i);
            break;
        }
    }
    if (word.isEmpty())
        return ColumnKind::Any;
    const auto isOneOf = [&word](std::initializer_list<QStringView> names) {
        return std::find(names.begin(), names.end(), word) != names.end();
    };
    if (isOneOf({u"INTEGER", u"INT", u"LONG", u"SHORT", u"BYTE", u"COUNTER", u"AUTOINCREMENT", u"BIGINT",
                 u"SMALLINT", u"TINYINT"}))
        return ColumnKind::Integer;
    if (isOneOf({u"DOUBLE", u"REAL", u"FLOAT", u"SINGLE", u"CURRENCY", u"DECIMAL", u"NUMERIC", u"MONEY"}))
        return ColumnKind::Double;
    if (isOneOf({u"BOOLEAN", u"BIT", u"YESNO", u"LOGICAL"}))
        return ColumnKind::Boolean;
    if (isOneOf({u"DATE", u"DATETIME", u"TIMESTAMP"}))
        return ColumnKind::DateTime;
    if (word == QLatin1String("TIME"))
        return ColumnKind::Time;
    return ColumnKind::Text;
}

namespace {

// Text is read and bound in UTF-8, the archives' own encoding, so that the engine
// does not convert it.
QString columnText(sqlite3_stmt* stmt, int i) {
    // The text must be asked for before the byte count, so that the count is that of the UTF-8
    // form.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
    return QString::fromUtf8(p, sqlite3_column_bytes(stmt, i));
}

Value storedValue(sqlite3_stmt* stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_NULL:
        return {};
    case SQLITE_INTEGER:
        return Value(static_cast<qint64>(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT:
        return Value(sqlite3_column_double(stmt, i));
    case SQLITE_BLOB:
        // Latin-1 maps each byte to the character of the same code, so a blob becomes text of
        // equal length with no byte lost.
        return Value(QString::fromLatin1(static_cast<const char*>(sqlite3_column_blob(stmt, i)),
                                         sqlite3_column_bytes(stmt, i)));
    default:
        return Value(columnText(stmt, i));
    }
}

// Writes n with `width` digits at `out`.
void putDigits(char16_t* out, int n, int width) {
    // Filled from the right, with leading zeros: 7 in width 2 writes '7', then '0', giving 07.
    // Digits beyond the width are dropped and a negative n does not work, so callers must keep to
    // the range.
    for (int i = width - 1; i >= 0; --i, n /= 10)
        out[i] = static_cast<char16_t>(u'0' + n % 10);
}

// Writes n with `width` ASCII digits at `out`.
void putAsciiDigits(char* out, int n, int width) {
    for (int i = width - 1; i >= 0; --i, n /= 10)
        out[i] = static_cast<char>('0' + n % 10);
}

// "HH:mm:ss" at `out`; returns its length.
int putAsciiTime(char* out, const QTime& t) {
    putAsciiDigits(out, t.hour(), 2);
    out[2] = ':';
    putAsciiDigits(out + 3, t.minute(), 2);
    out[5] = ':';
    putAsciiDigits(out + 6, t.second(), 2);
    // The fixed length lets callers add it to their own; no terminator is written.
    return 8;
}

// A date, with its time unless midnight, as the storage writes it: "yyyy-MM-dd" or
// "yyyy-MM-dd HH:mm:ss". Dates are bound by the hundred thousand, so the usual years
// are written as ASCII in place and bound without conversion.
void bindDateTime(sqlite3_stmt* stmt, int index, const QDateTime& dt) {
    const QDate date = dt.date();
    const QTime time = dt.time();
    const bool midnight = time == QTime(0, 0);
    // An invalid date has year 0 and so takes this path too, leaving the result to Qt's
    // formatting.
    if (date.year() < 1000 || date.year() > 9999) {
        const QString text =
            midnight ? date.toString(Qt::ISODate) : dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(stmt, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
        return;
    }
    // Room for the longest form without a terminator: 10 for the date, 1 for the space and 8 for
    // the time. 5 March 2024 at 14:07:09 becomes "2024-03-05 14:07:09", and at midnight only the
    // first 10 characters are bound. Fixed widths make byte order the same as date order.
    // Milliseconds are not stored.
    char text[19];
    putAsciiDigits(text, date.year(), 4);
    text[4] = text[7] = '-';
    putAsciiDigits(text + 5, date.month(), 2);
    putAsciiDigits(text + 8, date.day(), 2);
    int length = 10;
    if (!midnight) {
        text[10] = ' ';
        length += 1 + putAsciiTime(text + 11, time);
    }
    sqlite3_bind_text(stmt, index, text, length, SQLITE_TRANSIENT);
}

void bindTime(sqlite3_stmt* stmt, int index, const QTime& time) {
    // An invalid QTime reports -1 for its hour, minute and second, which the digit writer cannot
    // handle.
    if (!time.isValid()) {
        const QByteArray utf8 = time.toString(QStringLiteral("HH:mm:ss")).toUtf8();
        sqlite3_bind_text(stmt, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
        return;
    }
    char text[8];
    sqlite3_bind_text(stmt, index, text, putAsciiTime(text, time), SQLITE_TRANSIENT);
}

void bindText(sqlite3_stmt* stmt, int index, const QString& text) {
    // Short texts are encoded on the stack; the engine copies them.
    constexpr qsizetype kShort = 256;
    if (text.size() <= kShort) {
        // One UTF-16 unit needs at most 3 bytes in UTF-8, and a surrogate pair needs 4 for its two
        // units, so 256 units always fit in 768 bytes. The buffer address is never null, so empty
        // text is bound as text and not as Null.
        char buffer[kShort * 3];
        QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
        const char* end = encoder.appendToBuffer(buffer, text);
        sqlite3_bind_text(stmt, index, buffer, static_cast<int>(end - buffer), SQLITE_TRANSIENT);
        return;
    }
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(stmt, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

// The natural storage of a value in a column that declares no kind.
void bindNatural(sqlite3_stmt* stmt, int index, const Value& v) {
    switch (v.kind()) {
    case Value::Kind::Null:
        sqlite3_bind_null(stmt, index);
        break;
    case Value::Kind::Text:
        bindText(stmt, index, v.text());
        break;
    case Value::Kind::Integer:
        sqlite3_bind_int64(stmt, index, v.integer());
        break;
    case Value::Kind::Double:
        sqlite3_bind_double(stmt, index, v.real());
        break;
    case Value::Kind::Boolean:
        // True is stored as -1. readColumn takes any non-zero number as true in a Boolean column,
        // but a column without a kind gives the -1 back as an integer.
        sqlite3_bind_int(stmt, index, v.boolean() ? -1 : 0);
        break;
    case Value::Kind::DateTime:
        bindDateTime(stmt, index, v.dateTime());
        break;
    case Value::Kind::Time:
        bindTime(stmt, index, v.time());
        break;
    }
}

} // namespace

QString dateText(const QDate& date, DateOrder order) {
    const int year = date.year();
    if (year < 1000 || year > 9999)
        return order == DateOrder::Iso ? date.toString(Qt::ISODate)
                                       : date.toString(QStringLiteral("dd/MM/yyyy"));
    // The ten characters start uninitialised, so each branch must fill all of them: 5 March 2024
    // is "2024-03-05" or "05/03/2024".
    QString text(10, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    if (order == DateOrder::Iso) {
        putDigits(out, year, 4);
        out[4] = out[7] = u'-';
        putDigits(out + 5, date.month(), 2);
        putDigits(out + 8, date.day(), 2);
    } else {
        putDigits(out, date.day(), 2);
        out[2] = out[5] = u'/';
        putDigits(out + 3, date.month(), 2);
        putDigits(out + 6, year, 4);
    }
    return text;
}

// The kind is a wish, not a guarantee, since the engine can hold any type in an ordinary column. A
// value that does not suit its kind is returned as stored, so text in a Double column comes back
// as text and nothing is lost.
Value readColumn(sqlite3_stmt* stmt, int i, ColumnKind kind) {
    const int type = sqlite3_column_type(stmt, i);
    if (type == SQLITE_NULL)
        return {};
    switch (kind) {
    case ColumnKind::Boolean:
        if (type == SQLITE_INTEGER || type == SQLITE_FLOAT)
            return Value(sqlite3_column_double(stmt, i) != 0);
        break;
    case ColumnKind::Double:
        if (type == SQLITE_INTEGER || type == SQLITE_FLOAT)
            return Value(sqlite3_column_double(stmt, i));
        break;
    case ColumnKind::DateTime:
        if (type == SQLITE_TEXT) {
            const QString text = columnText(stmt, i);
            const QDateTime dt = parseDateText(text);
            if (dt.isValid())
                return Value(dt);
            // Text that is no date is handed over unchanged, so the caller must be ready for a
            // Text value from a DateTime column.
            return Value(text);
        }
        break;
    case ColumnKind::Time:
        if (type == SQLITE_TEXT) {
            const QString text = columnText(stmt, i);
            // The format is strict: "09:05:00" becomes a time, while "9:05" has no seconds and
            // stays text.
            const QTime t = QTime::fromString(text, QStringLiteral("HH:mm:ss"));
            if (t.isValid())
                return Value(t);
            return Value(text);
        }
        break;
    // These kinds do not convert on reading: 2.5 in an Integer column is still a Double, and a
    // number in a Text column is still a number.
    case ColumnKind::Any:
    case ColumnKind::Text:
    case ColumnKind::Integer:
        break;
    }
    return storedValue(stmt, i);
}

void bindValue(sqlite3_stmt* stmt, int index, const Value& v, ColumnKind kind) {
    // Null is settled first, whatever the kind, so the conversions below see only real values.
    if (v.isNull()) {
        sqlite3_bind_null(stmt, index);
        return;
    }
    // Here the column's kind wins over the value's own: an integer bound as Text is stored as its
    // text. Only Any keeps the value's natural form.
    switch (kind) {
    case ColumnKind::Any:
        bindNatural(stmt, index, v);
        return;
    case ColumnKind::Text:
        bindText(stmt, index, v.toText());
        return;
    case ColumnKind::Integer:
        sqlite3_bind_int64(stmt, index, v.toInteger());
        return;
    case ColumnKind::Double:
        sqlite3_bind_double(stmt, index, v.toDouble());
        return;
    case ColumnKind::Boolean:
        sqlite3_bind_int(stmt, index, v.toBool() ? -1 : 0);
        return;
    case ColumnKind::DateTime:
        bindDateTime(stmt, index, v.toDateTime());
        return;
    case ColumnKind::Time:
        bindTime(stmt, index, v.toTime());
        return;
    }
}

bool isAscii(QStringView text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

bool isAscii(std::string_view bytes) {
    // char may be signed: without the cast the byte 0xC3 would be -61 and pass for ASCII.
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

namespace {

// A view over the engine's memory, valid only as long as that memory is.
std::string_view bytesOf(const unsigned char* text, int n) {
    return {reinterpret_cast<const char*>(text), static_cast<size_t>(n)};
}

// Letters of ASCII text mapped one to one: the only case mapping ASCII has.
QString mapAscii(const QString& text, char16_t from, char16_t to) {
    qsizetype i = 0;
    while (i < text.size() && (text[i].unicode() < from || text[i].unicode() > from + 25))
        ++i;
    if (i == text.size())
        return text; // nothing to change: shared, not copied
    QString out = text;
    // data() detaches `out` from `text`, so writing through the pointer leaves the caller's string
    // alone. The loop goes on from the first letter to change.
    char16_t* p = reinterpret_cast<char16_t*>(out.data());
    for (; i < out.size(); ++i)
        if (p[i] >= from && p[i] <= from + 25)
            p[i] = static_cast<char16_t>(p[i] - from + to);
    return out;
}

} // namespace

// For two blanks, "a b" and one blank, first stops at 2 and last at 5, leaving the three
// characters between. On blanks alone the two meet and the view is empty. The result points into
// `text`, which must outlive it.
QStringView withoutBlanks(QStringView text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text[first] == QLatin1Char(' '))
        ++first;
    while (last > first && text[last - 1] == QLatin1Char(' '))
        --last;
    return text.sliced(first, last - first);
}

std::string_view withoutBlanks(std::string_view bytes) {
    const size_t first = bytes.find_first_not_of(' ');
    // Without this test the length below would be worked out from npos. The empty view returned
    // has a null pointer, which Statement::bindTextInPlace allows for.
    if (first == std::string_view::npos)
        return {};
    return bytes.substr(first, bytes.find_last_not_of(' ') - first + 1);
}

QString trimBlanks(const QString& text) {
    const QStringView kept = withoutBlanks(text);
    // Equal sizes mean that no blank was dropped, so the original string is shared instead of
    // copied.
    return kept.size() == text.size() ? text : kept.toString();
}

// For ASCII this gives the same result as lowerCase; the two can differ on other text, so keys to
// be compared must all come from the same function.
QString foldCase(const QString& text) {
    // Text keys are mostly ASCII; full Unicode folding only where it is needed.
    if (isAscii(text))
        return mapAscii(text, u'A', u'a');
    return text.toCaseFolded();
}

QString upperCase(const QString& text) {
    if (isAscii(text))
        return mapAscii(text, u'a', u'A');
    // Beyond ASCII a mapping can change the length of the text, so it cannot be done letter by
    // letter in place.
    return text.toUpper();
}

QString lowerCase(const QString& text) {
    if (isAscii(text))
        return mapAscii(text, u'A', u'a');
    return text.toLower();
}

// A name made of a, a quote and b comes out with the inner quote doubled and one quote at each
// end. The doubling comes first, or the outer quotes would be doubled too.
QString quoteIdentifier(const QString& name) {
    QString inner = name;
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

namespace {

// The functions and the collation work on UTF-8, the archives' encoding; ASCII
// text is mapped byte by byte, anything else goes through QString.
char asciiLower(unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// Applies a case mapping to the text argument; other values are returned unchanged.
template <typename Ascii, typename Unicode>
void mapTextArgument(sqlite3_context* ctx, sqlite3_value* arg, Ascii ascii, Unicode unicode) {
    // Numbers, blobs and Null have no case and keep their type, so SQL can apply the functions to
    // a column of mixed content.
    if (sqlite3_value_type(arg) != SQLITE_TEXT) {
        sqlite3_result_value(ctx, arg);
        return;
    }
    const auto* p = sqlite3_value_text(arg);
    const int n = sqlite3_value_bytes(arg);
    if (isAscii(bytesOf(p, n))) {
        QByteArray out(reinterpret_cast<const char*>(p), n);
        for (char& c : out)
            c = ascii(static_cast<unsigned char>(c));
        // ASCII mapping keeps the length, so n still holds. The engine must copy the result, as
        // `out` is gone on return.
        sqlite3_result_text(ctx, out.constData(), n, SQLITE_TRANSIENT);
        return;
    }
    const QByteArray out = unicode(QString::fromUtf8(reinterpret_cast<const char*>(p), n)).toUtf8();
    sqlite3_result_text(ctx, out.constData(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

// Follows the same two paths as foldCase, so a key folded in C++ matches one folded in SQL. A
// change to either must be made to both. Registration with one argument guarantees argv[0].
void foldFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    mapTextArgument(ctx, argv[0], asciiLower, [](const QString& t) { return t.toCaseFolded(); });
}

void upperFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    mapTextArgument(
        ctx, argv[0],
        [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); },
        [](const QString& t) { return t.toUpper(); });
}

int sign(int c) {
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Case-insensitive order, then case-sensitive among texts equal but for case.
int noCaseCollation(void*, int n1, const void* s1, int n2, const void* s2) {
    const auto* a = static_cast<const unsigned char*>(s1);
    const auto* b = static_cast<const unsigned char*>(s2);
    if (isAscii(bytesOf(a, n1)) && isAscii(bytesOf(b, n2))) {
        const int n = std::min(n1, n2);
        for (int i = 0; i < n; ++i) {
            const char x = asciiLower(a[i]);
            const char y = asciiLower(b[i]);
            if (x != y)
                return x < y ? -1 : 1;
        }
        // One text begins the other, and the shorter goes first: "Roma" before "Romano".
        if (n1 != n2)
            return n1 < n2 ? -1 : 1;
        // The lengths are equal here, so n covers both texts whole.
        return sign(std::memcmp(a, b, static_cast<size_t>(n)));
    }
    const QString x = QString::fromUtf8(static_cast<const char*>(s1), n1);
    const QString y = QString::fromUtf8(static_cast<const char*>(s2), n2);
    const int c = x.compare(y, Qt::CaseInsensitive);
    if (c != 0)
        return c;
    return x.compare(y, Qt::CaseSensitive);
}

} // namespace

// Functions and collations belong to one connection, so each connection needs its own call. An
// index keeps results worked out earlier: after a change in what these return, or in the
// collation's order, indexes that use them must be rebuilt.
void registerTextFunctions(sqlite3* db) {
    // Pure functions of their argument: an index or a view of an untrusted schema may use them.
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    sqlite3_create_function_v2(db, "rp_fold", 1, flags, nullptr, foldFunction, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "rp_upper", 1, flags, nullptr, upperFunction, nullptr, nullptr, nullptr);
    sqlite3_create_collation_v2(db, "RP_NOCASE", SQLITE_UTF8, nullptr, noCaseCollation, nullptr);
}

} // namespace rp::db
