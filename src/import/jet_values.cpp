/*
 * Turns single values as Jet stores them into the text or double that goes into the archive. The
 * functions keep no state between calls and write only to their own results, so they can be called
 * in any order. Those that can meet a value outside their range return nullopt, while text
 * decoding always gives a result and reports damage through a flag. Decimals have two routes:
 * decimalValue goes from text to a double and uses normalizedDecimal to tell whether digits were
 * lost, and decimalText goes from the stored bytes to exact text without passing through a double.
 */
#include "import/jet_values.h"

#include "db/value.h"

#include <QDate>
#include <charconv>
#include <cmath>
#include <string>

namespace rp::import {

namespace {

// Jet's limits: 100-01-01 and 9999-12-31 23:59:59.
constexpr double kFirstDay = -657434;
constexpr double kLastDay = 2958465;
constexpr qint64 kMsPerDay = 86400000;

// Digits of a decimal number without sign, leading zeros, trailing fractional zeros or a
// bare point, so that two spellings of one value compare equal ("-0.50" and "-.5").
std::string normalizedDecimal(std::string text) {
    // "-0.50" loses its sign, then the last zero ("0.5"), then the leading zero (".5"), gets one
    // zero back before the point and ends as "-0.5".
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.erase(0, 1);
    }
    // Trailing zeros mean nothing only after a point: "100" must stay as it is. The loop stops at
    // the point, so "100.00" becomes "100." and then "100".
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0')
            text.pop_back();
        if (!text.empty() && text.back() == '.')
            text.pop_back();
    }
    const size_t first = text.find_first_not_of('0');
    text = first == std::string::npos ? std::string() : text.substr(first);
    // Nothing is left of a zero in any spelling. Returning before the sign is put back makes
    // "-0.00" equal to "0".
    if (text.empty() || text == ".")
        return "0";
    if (text[0] == '.')
        text.insert(text.begin(), '0');
    return negative ? "-" + text : text;
}

} // namespace

std::optional<QString> dateTimeText(double days) {
    // The bounds are one day wider than the range because a time on the first day lies below it:
    // -657434.75 is 18:00 on day -657434. The comparisons also keep the cast to qint64 within
    // range; the year check below settles the edges.
    if (!std::isfinite(days) || days < kFirstDay - 1 || days >= kLastDay + 1)
        return std::nullopt;
    // Truncation goes toward zero, so -1.25 is day -1 with 0.25 of a day, 06:00 on 1899-12-29.
    // With floor it would become day -2.
    const double whole = std::trunc(days);
    qint64 day = static_cast<qint64>(whole);
    qint64 ms = std::llround(std::fabs(days - whole) * kMsPerDay);
    if (ms >= kMsPerDay) { // rounded up to the next midnight
        ms -= kMsPerDay;
        ++day;
    }
    const QDate date = db::kDayZero.addDays(day);
    // Catches what the wider bounds let through, such as -657435 exactly, or a time on the last
    // day that rounded up into year 10000.
    if (date.year() < 100 || date.year() > 9999)
        return std::nullopt;
    QString text = QString::asprintf("%04d-%02d-%02d", date.year(), date.month(), date.day());
    const qint64 seconds = ms / 1000;
    if (ms != 0)
        text += QString::asprintf(" %02d:%02d:%02d", static_cast<int>(seconds / 3600),
                                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    if (ms % 1000 != 0)
        text += QString::asprintf(".%03d", static_cast<int>(ms % 1000));
    return text;
}

double singleValue(float value) {
    char text[64];
    // to_chars on a float gives the fewest digits that identify that float. Passing a double here
    // would bring back the long tail of digits.
    const auto written = std::to_chars(text, text + sizeof text, value);
    double result = value;
    std::from_chars(text, written.ptr, result);
    return result;
}

double currencyValue(qint64 tenThousandths) {
    // 1234500 gives 123.45. Multiplying by 0.0001 instead would add that constant's own rounding
    // error.
    return static_cast<double>(tenThousandths) / 10000.0;
}

std::optional<DecimalValue> decimalValue(const QString& text) {
    const std::string digits = text.trimmed().toStdString();
    const char* first = digits.c_str();
    const char* last = first + digits.size();
    // from_chars takes a minus sign but not a plus.
    if (first != last && *first == '+')
        ++first;
    DecimalValue result;
    // The fixed format leaves an exponent unread, so "1e5" fails the check that parsing reached
    // the end. "inf" does parse, which is why finiteness is tested as well.
    const auto parsed = std::from_chars(first, last, result.value, std::chars_format::fixed);
    if (parsed.ec != std::errc() || parsed.ptr != last || !std::isfinite(result.value))
        return std::nullopt;
    char back[400];
    const auto written = std::to_chars(back, back + sizeof back, result.value, std::chars_format::fixed);
    // Compares digits, not doubles: "0.1234567890123456789" reads back as 0.12345678901234568, so
    // exact is false, while "0.10" reads back as "0.1" and is exact.
    result.exact = written.ec == std::errc() &&
                   normalizedDecimal(std::string(back, written.ptr)) == normalizedDecimal(digits);
    return result;
}

StoredText jet4Text(const unsigned char* bytes, size_t size) {
    std::u16string units;
    // Each unit takes at least one byte, so size is an upper bound.
    units.reserve(size);
    StoredText result;
    if (size >= 2 && bytes[0] == 0xff && bytes[1] == 0xfe) {
        // The text after the marker starts with a one-byte run: FF FE 41 00 AC 20 00 42 gives
        // U+0041, U+20AC and U+0042.
        bool oneByte = true;
        for (size_t i = 2; i < size;) {
            // Tested only where a character or unit starts. In a two-byte run 41 00 is therefore
            // one unit, its 00 being the high byte, but a unit whose low byte is 00 would be taken
            // for a switch.
            if (bytes[i] == 0) { // the switch between the two kinds of run
                oneByte = !oneByte;
                ++i;
            } else if (oneByte) {
                units.push_back(bytes[i++]);
            } else if (i + 1 < size) {
                units.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
                i += 2;
            } else { // half a unit
                units.push_back(u'\uFFFD');
                result.whole = false;
                break;
            }
        }
    } else {
        for (size_t i = 0; i + 1 < size; i += 2)
            units.push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
        if (size % 2 != 0) {
            units.push_back(u'\uFFFD');
            result.whole = false;
        }
    }
    // Lone surrogates are not text: each is shown as U+FFFD and the value is not whole.
    for (size_t k = 0; k < units.size(); ++k) {
        const char16_t u = units[k];
        // A high surrogate followed by a low one is stepped over as a pair. Without a partner, or
        // at the very end, it falls through to the replacement below.
        if (u >= 0xd800 && u <= 0xdbff && k + 1 < units.size() && units[k + 1] >= 0xdc00 &&
            units[k + 1] <= 0xdfff) {
            ++k;
            continue;
        }
        if (u >= 0xd800 && u <= 0xdfff) {
            units[k] = u'\uFFFD';
            result.whole = false;
        }
    }
    result.text = QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size()));
    return result;
}

QString windows1252Text(const unsigned char* bytes, size_t size) {
    static constexpr char16_t kHighHalf[32] = {
        0x20ac, 0x0081, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008d, 0x017d, 0x008f, 0x0090, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
        0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x009d, 0x017e, 0x0178};
    QString text(static_cast<qsizetype>(size), Qt::Uninitialized);
    for (size_t i = 0; i < size; ++i) {
        const unsigned char b = bytes[i];
        // Outside 0x80 to 0x9F the byte is its own code point. Each byte gives exactly one
        // character, so the uninitialized string is filled completely.
        text[static_cast<qsizetype>(i)] = QChar(b >= 0x80 && b < 0xa0 ? kHighHalf[b - 0x80] : char16_t{b});
    }
    return text;
}

std::optional<QString> decimalText(const unsigned char* bytes, int scale) {
    constexpr int kMaxDigits = 38;
    if (scale < 0 || scale > kMaxDigits)
        return std::nullopt;
    __extension__ using Magnitude = unsigned __int128;
    Magnitude magnitude = 0;
    for (int word = 0; word < 4; ++word) {
        // Skips the sign byte. The words run from most to least significant, but the bytes inside
        // each are little-endian, so the 16 bytes cannot be read as one integer in either order.
        const unsigned char* w = bytes + 1 + 4 * word;
        const quint32 value = static_cast<quint32>(w[0]) | static_cast<quint32>(w[1]) << 8 |
                              static_cast<quint32>(w[2]) << 16 | static_cast<quint32>(w[3]) << 24;
        magnitude = magnitude << 32 | value;
    }
    std::string digits;
    // Runs at least once, so a magnitude of zero gives "0".
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    if (scale > 0) {
        // Makes sure a digit stands before the point: magnitude 5 with scale 4 is padded to
        // "00005" and becomes "0.0005".
        if (digits.size() <= static_cast<size_t>(scale))
            digits.insert(0, static_cast<size_t>(scale) + 1 - digits.size(), '0');
        digits.insert(digits.size() - static_cast<size_t>(scale), 1, '.');
    }
    // A zero with the sign bit set is written without a minus.
    if ((bytes[0] & 0x80) != 0 && digits.find_first_not_of("0.") != std::string::npos)
        digits.insert(0, 1, '-');
    return QString::fromLatin1(digits.data(), static_cast<qsizetype>(digits.size()));
}

QString guidText(const unsigned char* b) {
    // The first three fields are little-endian and are printed from their last byte to their
    // first: 33 22 11 00 prints as 00112233. The last eight bytes keep their stored order.
    return QString::asprintf("{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[3],
                             b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13],
                             b[14], b[15]);
}

} // namespace rp::import
