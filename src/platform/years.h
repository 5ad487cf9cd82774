#pragma once

#include <QString>

namespace rp {

// The year a build opens when neither the settings file ([esercizio] nuovo) nor the console's
// --anno chooses another.
inline constexpr int kBuildNewYear = RIAPERTURA_NEW_YEAR;

// Years a new year may be chosen among: four digits, and far enough from today's calendar
// that a typing slip (202, 20266, 1926) is refused rather than run.
inline constexpr int kFirstChoosableYear = 2000;
inline constexpr int kLastChoosableYear = 2099;

// The year being opened and the year being closed (the one before). The build's year until a
// front end chooses another, once, at start-up (the settings file, then the console's --anno).
int newYear();
int closingYear();
void chooseNewYear(int year);

QString newYearText();
QString closingYearText();

// The year written in `text` when it is a four-digit year the program may open; 0 otherwise.
int parseNewYear(const QString& text);

} // namespace rp
