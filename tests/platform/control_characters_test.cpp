#include "platform/control_characters.h"

#include <gtest/gtest.h>

namespace rp {
namespace {

TEST(ControlCharacters, AreWrittenOutAsTextButTabAndLineFeed) {
    struct Case {
        QString text;
        bool has;
        QString escaped;
    };
    // Tab and line feed count as control characters for the first function, yet the second leaves
    // them alone. Backslashes already in the text are not doubled, so the escaped form cannot be
    // turned back with certainty.
    const Case cases[] = {
        {QStringLiteral("Ferramenta Rossi S.r.l. – caffè"), false,
         QStringLiteral("Ferramenta Rossi S.r.l. – caffè")},
        {QStringLiteral("a\tb\nc"), true, QStringLiteral("a\tb\nc")},
        {QStringLiteral("x\x1b[2J\x1b]0;title\a"), true, QStringLiteral("x\\x1B[2J\\x1B]0;title\\x07")},
        {QStringLiteral("line\r[Tavrel] forged"), true, QStringLiteral("line\\x0D[Tavrel] forged")},
        {QString(QStringLiteral("C:\\dati")) + QChar(0) + QStringLiteral("x"), true,
         QStringLiteral("C:\\dati\\x00x")},
        {QStringLiteral("del\x7f") + QChar(0x9b) + QStringLiteral("31m"), true,
         QStringLiteral("del\\x7F\\u009B31m")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.escaped.toStdString());
        EXPECT_EQ(hasControlCharacters(c.text), c.has);
        EXPECT_EQ(escapeControlCharacters(c.text), c.escaped);
    }
}

} // namespace
} // namespace rp
