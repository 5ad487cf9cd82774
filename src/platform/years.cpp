/*
 * Holds the process-wide choice of the year being opened and derives the closing year and the
 * texts from it. Year and source sit in one instance behind a mutex; a year of 0 means no choice,
 * and newYear() then asks the clock at each call.
 */
#include "platform/years.h"

#include "platform/clock.h"

#include <QRegularExpression>
#include <mutex>

namespace rp {

namespace {

struct Choice {
    std::mutex mutex;
    int year = 0; // 0: today's
    YearSource source = YearSource::Today;
};

// Built on first use, so it is ready even for a call made during static initialisation.
Choice& choice() {
    static Choice instance;
    return instance;
}

} // namespace

int newYear() {
    {
        Choice& c = choice();
        std::lock_guard lock(c.mutex);
        if (c.year != 0)
            return c.year;
    }
    // The lock ended with the block above, so the clock is asked without holding it.
    return Clock::today().year();
}

YearSource newYearSource() {
    Choice& c = choice();
    std::lock_guard lock(c.mutex);
    return c.source;
}

void chooseNewYear(int year, YearSource source) {
    Choice& c = choice();
    std::lock_guard lock(c.mutex);
    c.year = year;
    c.source = source;
}

void followTodaysYear() {
    chooseNewYear(0, YearSource::Today);
}

void holdTodaysYear() {
    const int today = Clock::today().year();
    Choice& c = choice();
    std::lock_guard lock(c.mutex);
    // The source is left alone: a held year still reports itself as today's.
    if (c.year == 0)
        c.year = today;
}

int closingYear() {
    return newYear() - 1;
}

QString newYearText() {
    return QString::number(newYear());
}

QString closingYearText() {
    return QString::number(closingYear());
}

QString newYearSourceText() {
    switch (newYearSource()) {
    case YearSource::Today:
        return QStringLiteral("anno di oggi");
    case YearSource::SettingsFile:
        return QStringLiteral("file delle impostazioni");
    case YearSource::Option:
        return QStringLiteral("opzione --anno");
    }
    return {};
}

int parseNewYear(const QString& text) {
    static const QRegularExpression fourDigits(QStringLiteral("^[0-9]{4}$"));
    if (!fourDigits.match(text).hasMatch())
        return 0;
    const int year = text.toInt();
    // "0202" passes the pattern but becomes 202, outside the range, and gives 0 just as "202"
    // does.
    return year >= kFirstChoosableYear && year <= kLastChoosableYear ? year : 0;
}

} // namespace rp
