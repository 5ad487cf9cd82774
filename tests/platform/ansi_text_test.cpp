#include "platform/ansi_text.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace rp {
namespace {

struct CodePageCase {
    const char* name;
    QString text;
    QByteArray bytes;
};

void PrintTo(const CodePageCase& c, std::ostream* out) {
    *out << c.name;
}

class AnsiTextBothWays : public ::testing::TestWithParam<CodePageCase> {};

TEST_P(AnsiTextBothWays, CharactersAndBytes) {
    const CodePageCase& c = GetParam();
    EXPECT_EQ(toWindows1252(c.text), c.bytes);
    EXPECT_EQ(fromWindows1252(c.bytes), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Windows1252, AnsiTextBothWays,
    ::testing::Values(
        CodePageCase{"ascii", QStringLiteral("Abc 09 \"~\x7f"), QByteArray("Abc 09 \"~\x7f")},
        CodePageCase{"nul", QString(QChar(u'\0')), QByteArray(1, '\0')},
        CodePageCase{"latin1", QStringLiteral("è à ù ÿ \u00a0"), QByteArray("\xE8 \xE0 \xF9 \xFF \xA0")},
        CodePageCase{"from80To8E", QStringLiteral("€‚ƒ„…†‡ˆ‰Š‹ŒŽ"),
                     QByteArray("\x80\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8E")},
        CodePageCase{"from91To9F", QStringLiteral("‘’“”•–—˜™š›œžŸ"),
                     QByteArray("\x91\x92\x93\x94\x95\x96\x97\x98\x99\x9A\x9B\x9C\x9E\x9F")},
        CodePageCase{"undefinedBytesAsC1Controls", QStringLiteral("\u0081\u008d\u008f\u0090\u009d"),
                     QByteArray("\x81\x8D\x8F\x90\x9D")}),
    [](const ::testing::TestParamInfo<CodePageCase>& row) { return std::string(row.param.name); });

TEST(AnsiText, CharactersOutsideTheCodePageBecomeQuestionMarks) {
    // U+0080 and U+0099 are refused although bytes 0x80 and 0x99 exist: those bytes mean € and ™.
    EXPECT_EQ(toWindows1252(QStringLiteral("Ω\u0080\u0099ā")), QByteArray("????"));
    // A character outside the basic plane is one character, so one '?'.
    EXPECT_EQ(toWindows1252(QStringLiteral("a\U0001F600b")), QByteArray("a?b"));
}

TEST(AnsiText, EveryByteRoundTrips) {
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(static_cast<char>(b));
    const QString text = fromWindows1252(all);
    // One character for each byte, the zero byte included.
    EXPECT_EQ(text.size(), 256);
    EXPECT_EQ(toWindows1252(text), all);
}

} // namespace
} // namespace rp
