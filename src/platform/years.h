#pragma once

#include <QString>

namespace rp {

// The year being opened and the year being closed, fixed when the program is built.
inline constexpr int kNewYear = RIAPERTURA_NEW_YEAR;
inline constexpr int kClosingYear = RIAPERTURA_NEW_YEAR - 1;

inline QString newYearText() {
    return QString::number(kNewYear);
}
inline QString closingYearText() {
    return QString::number(kClosingYear);
}

} // namespace rp
