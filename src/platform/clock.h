#pragma once

#include <QDateTime>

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

} // namespace rp
