#pragma once

#include <QString>

namespace rp {

// Years a new year may be chosen among: four digits, and far enough from today's calendar
// that a typing slip (202, 20266, 1926) is refused rather than run.
inline constexpr int kFirstChoosableYear = 2000;
inline constexpr int kLastChoosableYear = 2099;

// Where the year being opened comes from.
enum class YearSource {
    Today,        // nothing chose it: the calendar year of today
    SettingsFile, // [esercizio] nuovo
    Option,       // the console's --anno (or a test)
};

// The year being opened and the year being closed (the one before). Until a front end chooses
// one (the settings file, then the console's --anno), the year of today's date on the program's
// clock: the one year whose date window holds today.
int newYear();
int closingYear();
YearSource newYearSource();
void chooseNewYear(int year, YearSource source = YearSource::Option);
// Back to today's year (a settings file that no longer chooses one).
void followTodaysYear();
// Today's year held from now on, so that a run crossing midnight of 31 December keeps the year
// it started with. A year already chosen stays as it is.
void holdTodaysYear();

QString newYearText();
QString closingYearText();
// Where the year comes from, for the window and --version: "anno di oggi", "file delle
// impostazioni", "opzione --anno".
QString newYearSourceText();

// The year written in `text` when it is a four-digit year the program may open; 0 otherwise.
int parseNewYear(const QString& text);

} // namespace rp
