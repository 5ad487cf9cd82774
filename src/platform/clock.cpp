/*
 * Answers the current time from one process-wide slot: the fixed moment while one is set, the
 * system clock otherwise, with a mutex held around each read and change.
 */
#include "platform/clock.h"

#include <mutex>
#include <optional>

namespace rp {

namespace {

struct FixedMoment {
    std::mutex mutex;
    std::optional<QDateTime> moment;
};

FixedMoment& fixed() {
    static FixedMoment instance;
    return instance;
}

} // namespace

QDateTime Clock::now() {
    FixedMoment& f = fixed();
    std::lock_guard lock(f.mutex);
    return f.moment ? *f.moment : QDateTime::currentDateTime();
}

void Clock::setFixed(const QDateTime& moment) {
    FixedMoment& f = fixed();
    std::lock_guard lock(f.mutex);
    f.moment = moment;
}

void Clock::useSystem() {
    FixedMoment& f = fixed();
    std::lock_guard lock(f.mutex);
    f.moment.reset();
}

void Clock::cacheLocalTimeZone() {
    // An empty TZ counts as unset; a zone already chosen stays.
    if (qEnvironmentVariableIsEmpty("TZ"))
        qputenv("TZ", ":/etc/localtime");
}

} // namespace rp
