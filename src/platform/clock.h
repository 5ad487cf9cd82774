#pragma once

#include <QDateTime>
#include <QString>

namespace rp {

// The clock the program reads "today" and "now" from. Tests set a fixed time.
class Clock {
public:
    static QDateTime now();
    static QDate today() { return now().date(); }
    static QTime timeOfDay() { return now().time(); }

    // Tests: freeze the clock at a given moment, or go back to the system clock.
    static void setFixed(const QDateTime& moment);
    static void useSystem();

    // Front ends call this first: with TZ unset the C library reads the zone
    // file again at every local-time conversion; naming it once avoids that.
    static void cacheLocalTimeZone();
};

// A moment in ISO 8601 with its offset from UTC, "2026-12-15T10:42:07+01:00", as the files meant for
// programs write it; empty for an invalid moment.
inline QString isoMomentText(const QDateTime& t) {
    return t.isValid() ? t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate) : QString();
}

} // namespace rp
