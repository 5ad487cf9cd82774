#pragma once

#include <QString>
#include <optional>

// How the values of a Jet file are written into an archive of the storage contract. Pure
// functions of the stored bits, so each rule is tested on its own.
namespace rp::import {

// A Date/Time (days since 1899-12-30, the fraction the time of day, taken without its sign
// for dates before that day) as "YYYY-MM-DD HH:MM:SS", "YYYY-MM-DD HH:MM:SS.fff" when it holds
// a fraction of a second, or "YYYY-MM-DD" at midnight, rounded to the millisecond. Nullopt outside Jet's
// range (years 100 to 9999) or for a value that is not a number.
std::optional<QString> dateTimeText(double days);

// A Single as the shortest decimal that reads back as the same single, held in a double
// (1.1f gives 1.1, not 1.100000023841858).
double singleValue(float value);

// A Currency (a whole number of ten-thousandths) as a double.
double currencyValue(qint64 tenThousandths);

// A Decimal written as decimal text ("-123.4500") as a double; `exact` is false when the
// double does not read back as the same decimal.
struct DecimalValue {
    double value = 0;
    bool exact = true;
};
std::optional<DecimalValue> decimalValue(const QString& text);

// Text of a Jet 4 or ACE file as stored: UTF-16LE, or, after the marker FF FE, runs of one byte
// per character (the code point below 256) and runs of UTF-16LE units, each 00 byte switching
// between them. Surrogate pairs become one character. `whole` is false when the stored units do
// not form valid UTF-16 (an odd byte at the end, a lone surrogate): those units are then kept
// as U+FFFD, and the caller names the value.
struct StoredText {
    QString text;
    bool whole = true;
};
StoredText jet4Text(const unsigned char* bytes, size_t size);

// Text of a Jet 3 file in Windows-1252. The five bytes that code page leaves undefined (0x81,
// 0x8D, 0x8F, 0x90, 0x9D) become the C1 controls of the same number, as Windows maps them, so
// that no two stored texts become one.
QString windows1252Text(const unsigned char* bytes, size_t size);

// A Decimal as stored (17 bytes: a sign byte, then a 128-bit magnitude in four little-endian
// 32-bit words, the most significant first) as exact decimal text with `scale` digits after the
// point ("-123.4500"); nullopt for a scale beyond the 38 digits the magnitude can have.
std::optional<QString> decimalText(const unsigned char* bytes, int scale);

// A Replication ID (16 bytes as stored: three little-endian fields, then eight bytes) as
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
QString guidText(const unsigned char* bytes);

} // namespace rp::import
