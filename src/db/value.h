#pragma once

#include <QDateTime>
#include <QString>
#include <optional>
#include <variant>

namespace rp::db {

// Day 0 of the management application's dates: a date held as a number counts days from
// here, and a time of day alone stands on this date.
inline const QDate kDayZero{1899, 12, 30};

// A value read from or written to an archive: Null, text, integer, double,
// boolean, date/time or time of day. Values travel unconverted unless a step
// asks for a conversion, which follows the management application's rules:
// dates as text are day/month/year, a Null converted to anything is error 94.
class Value {
public:
    enum class Kind { Null, Text, Integer, Double, Boolean, DateTime, Time };

    Value() = default;
    Value(const QString& text)
        : data_(text) {}
    Value(const char* text)
        : data_(QString::fromUtf8(text)) {}
    Value(int n)
        : data_(qint64{n}) {}
    Value(qint64 n)
        : data_(n) {}
    Value(double d)
        : data_(d) {}
    Value(bool b)
        : data_(b) {}
    Value(const QDateTime& dt)
        : data_(dt) {}
    Value(const QDate& d)
        : data_(QDateTime(d, QTime(0, 0))) {}
    Value(const QTime& t)
        : data_(t) {}

    static Value null() { return {}; }

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool isNull() const { return kind() == Kind::Null; }
    bool isText() const { return kind() == Kind::Text; }
    bool isNumber() const { return kind() == Kind::Integer || kind() == Kind::Double; }

    // Conversions. Error(err::InvalidUseOfNull) on Null, Error(err::TypeMismatch)
    // when the value has no such reading.
    QString toText() const;
    double toDouble() const;
    qint64 toInteger() const;
    bool toBool() const;
    QDateTime toDateTime() const;
    QTime toTime() const;

    // The stored content, no conversion (undefined for another kind).
    const QString& text() const { return std::get<QString>(data_); }
    qint64 integer() const { return std::get<qint64>(data_); }
    double real() const { return std::get<double>(data_); }
    bool boolean() const { return std::get<bool>(data_); }
    const QDateTime& dateTime() const { return std::get<QDateTime>(data_); }
    const QTime& time() const { return std::get<QTime>(data_); }

    // Same kind and same content.
    bool operator==(const Value& other) const { return data_ == other.data_; }

    // For test output and diagnostics: kind and content.
    QString debugText() const;

private:
    std::variant<std::monostate, QString, qint64, double, bool, QDateTime, QTime> data_;
};

// A date and a clock time as the values hold them (no time zone).
QDateTime wallClock(const QDate& date, const QTime& time);
// Reads "dd/mm/yyyy[ hh:mm[:ss]]", "yyyy-mm-dd[ hh:mm:ss]" or "yyyy-mm-ddThh:mm:ss"; invalid when none fits.
QDateTime parseDateText(const QString& text);
// A number written as text ("12", "-3.5", "2,5"); nullopt when the whole text is not a number.
std::optional<double> parseNumberText(const QString& text);
// The number at the start of a text, as the application's Val reads it: leading
// blanks skipped, digits with an optional sign and one '.', 0 when none.
double leadingNumber(const QString& text);
// A counter raised by one as the application adds: Null stays Null, an integer stays an
// integer, a boolean counts as -1/0, anything else is added as a double.
Value plusOne(const Value& v);

} // namespace rp::db
