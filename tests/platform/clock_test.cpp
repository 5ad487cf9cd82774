/*
 * Pins the clock to a moment, then releases it; the setting is static, so the test ends on system
 * time.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

namespace rp {
namespace {

TEST(Clock, FixedMomentThenSystemClock) {
    const QDateTime moment(QDate(2024, 3, 5), QTime(9, 30, 15));
    Clock::setFixed(moment);
    EXPECT_EQ(Clock::now(), moment);
    EXPECT_EQ(Clock::today(), QDate(2024, 3, 5));
    EXPECT_EQ(Clock::timeOfDay(), QTime(9, 30, 15));

    // A moment long past, so a clock still pinned would fail the comparison with `before`.
    Clock::setFixed(QDateTime(QDate(2001, 1, 1), QTime(0, 0)));
    Clock::useSystem();
    const QDateTime before = QDateTime::currentDateTime();
    const QDateTime now = Clock::now();
    EXPECT_LE(before, now);
    EXPECT_LE(now, QDateTime::currentDateTime());
}

} // namespace
} // namespace rp
