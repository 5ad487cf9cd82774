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
constexpr int kSecondsPerDay = 86400;

// Digits of a decimal number without sign, leading zeros, trailing fractional zeros or a
// bare point, so that two spellings of one value compare equal ("-0.50" and "-.5").
std::string normalizedDecimal(std::string text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.erase(0, 1);
    }
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0')
            text.pop_back();
        if (!text.empty() && text.back() == '.')
            text.pop_back();
    }
    const size_t first = text.find_first_not_of('0');
    text = first == std::string::npos ? std::string() : text.substr(first);
    if (text.empty() || text == ".")
        return "0";
    if (text[0] == '.')
        text.insert(text.begin(), '0');
    return negative ? "-" + text : text;
}

} // namespace

std::optional<QString> dateTimeText(double days) {
    if (!std::isfinite(days) || days < kFirstDay - 1 || days >= kLastDay + 1)
        return std::nullopt;
    const double whole = std::trunc(days);
    qint64 day = static_cast<qint64>(whole);
    qint64 seconds = std::llround(std::fabs(days - whole) * kSecondsPerDay);
    if (seconds >= kSecondsPerDay) { // rounded up to the next midnight
        seconds -= kSecondsPerDay;
        ++day;
    }
    const QDate date = db::kDayZero.addDays(day);
    if (date.year() < 100 || date.year() > 9999)
        return std::nullopt;
    QString text = QString::asprintf("%04d-%02d-%02d", date.year(), date.month(), date.day());
    if (seconds != 0)
        text += QString::asprintf(" %02d:%02d:%02d", static_cast<int>(seconds / 3600),
                                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    return text;
}

double singleValue(float value) {
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, value);
    double result = value;
    std::from_chars(text, written.ptr, result);
    return result;
}

double currencyValue(qint64 tenThousandths) {
    return static_cast<double>(tenThousandths) / 10000.0;
}

std::optional<DecimalValue> decimalValue(const QString& text) {
    const std::string digits = text.trimmed().toStdString();
    const char* first = digits.c_str();
    const char* last = first + digits.size();
    if (first != last && *first == '+')
        ++first;
    DecimalValue result;
    const auto parsed = std::from_chars(first, last, result.value, std::chars_format::fixed);
    if (parsed.ec != std::errc() || parsed.ptr != last || !std::isfinite(result.value))
        return std::nullopt;
    char back[400];
    const auto written = std::to_chars(back, back + sizeof back, result.value, std::chars_format::fixed);
    result.exact = written.ec == std::errc() &&
                   normalizedDecimal(std::string(back, written.ptr)) == normalizedDecimal(digits);
    return result;
}

QString guidText(const unsigned char* b) {
    return QString::asprintf("{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[3],
                             b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13],
                             b[14], b[15]);
}

} // namespace rp::import
