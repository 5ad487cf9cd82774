/*
 * Checks how a Value turns into text, date and number, and which error code a failed conversion
 * raises, then how leadingNumber reads the start of a text.
 */
#include "db/value.h"
#include "platform/error.h"
#include "support/error_of.h"

#include <gtest/gtest.h>

using namespace rp;
using namespace rp::db;

namespace {

using rp::test::errorOf;

TEST(ValueTest, ConversionsFollowTheApplicationsRules) {
    EXPECT_EQ(Value(QDate(2023, 3, 15)).toText(), "15/03/2023");
    EXPECT_EQ(Value(QDateTime(QDate(2024, 1, 2), QTime(9, 8, 7))).toText(), "02/01/2024 09:08:07");
    EXPECT_EQ(Value(45.0).toText(), "45");
    EXPECT_EQ(Value(2.5).toText(), "2,5");
    EXPECT_EQ(Value("01/02/2024").toDateTime().date(), QDate(2024, 2, 1));
    EXPECT_EQ(Value("2,5").toDouble(), 2.5);
    // Both ties go to the even neighbour: 2.5 falls to 2, 3.5 rises to 4. Truncation would fail
    // the second line, rounding halves up the first.
    EXPECT_EQ(Value(2.5).toInteger(), 2); // banker's rounding
    EXPECT_EQ(Value(3.5).toInteger(), 4);
    EXPECT_EQ(errorOf([] { Value().toText(); }), err::InvalidUseOfNull);
    EXPECT_EQ(errorOf([] { Value().toDouble(); }), err::InvalidUseOfNull);
    EXPECT_EQ(errorOf([] { Value("abc").toDouble(); }), err::TypeMismatch);
    EXPECT_EQ(errorOf([] { Value("31/02/2023").toDateTime(); }), err::TypeMismatch);
}

TEST(ValueTest, LeadingNumberReadsLikeVal) {
    // Whatever follows the number is ignored: "1.2.3" stops at its second point.
    const std::pair<const char*, double> cases[] = {
        {"12/B", 12}, {"B12", 0}, {"  7", 7}, {"-3.5x", -3.5}, {"", 0}, {"1.2.3", 1.2}, {"+4", 4},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(leadingNumber(QString::fromUtf8(text)), expected) << text;
}

} // namespace
