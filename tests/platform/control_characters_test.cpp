#include "platform/control_characters.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace rp {
namespace {

struct ControlCase {
    const char* name;
    QString text;
    bool has;
    QString escaped;
};

void PrintTo(const ControlCase& c, std::ostream* out) {
    *out << c.name;
}

class ControlCharacters : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ControlCharacters, AreWrittenOutAsTextButTabAndLineFeed) {
    const ControlCase& c = GetParam();
    EXPECT_EQ(hasControlCharacters(c.text), c.has);
    EXPECT_EQ(escapeControlCharacters(c.text), c.escaped);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ControlCharacters,
    ::testing::Values(
        ControlCase{"plainText", QStringLiteral("Ferramenta Rossi S.r.l. – caffè"), false,
                    QStringLiteral("Ferramenta Rossi S.r.l. – caffè")},
        ControlCase{"tabAndLineFeed", QStringLiteral("a\tb\nc"), true, QStringLiteral("a\tb\nc")},
        ControlCase{"terminalEscapes", QStringLiteral("x\x1b[2J\x1b]0;title\a"), true,
                    QStringLiteral("x\\x1B[2J\\x1B]0;title\\x07")},
        ControlCase{"carriageReturnForgingALine", QStringLiteral("line\r[Tavrel] forged"), true,
                    QStringLiteral("line\\x0D[Tavrel] forged")},
        ControlCase{"nul", QString(QStringLiteral("C:\\dati")) + QChar(0) + QStringLiteral("x"), true,
                    QStringLiteral("C:\\dati\\x00x")},
        ControlCase{"deleteAndC1", QStringLiteral("del\x7f") + QChar(0x9b) + QStringLiteral("31m"), true,
                    QStringLiteral("del\\x7F\\u009B31m")}),
    [](const ::testing::TestParamInfo<ControlCase>& row) { return std::string(row.param.name); });

} // namespace
} // namespace rp
