#include "platform/control_characters.h"

#include "platform/host_path_text.h"

namespace rp {

namespace {

bool isControl(char16_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

} // namespace

bool hasControlCharacters(QStringView text) {
    for (const QChar c : text)
        if (isControl(c.unicode()))
            return true;
    return false;
}

namespace {

QString escaped(const QString& text, bool keepLines) {
    // Control characters, and the bytes of a host name that are not UTF-8 (hostText keeps each
    // as a lone surrogate): both are written out.
    auto kept = [keepLines](char16_t c) {
        return (!isControl(c) || (keepLines && (c == u'\t' || c == u'\n'))) && escapedByte(c) < 0;
    };
    qsizetype i = 0;
    while (i < text.size() && kept(text[i].unicode()))
        ++i;
    if (i == text.size())
        return text; // nothing to escape: shared, not copied
    QString out = text.left(i);
    out.reserve(text.size() + 8);
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (kept(c))
            out += QChar(c);
        else if (const int byte = escapedByte(c); byte >= 0)
            out += QStringLiteral("\\x") + QString::number(byte, 16).toUpper();
        else
            out += (c < 0x80 ? QStringLiteral("\\x") : QStringLiteral("\\u00")) +
                   QString::number(c, 16).toUpper().rightJustified(2, u'0');
    }
    return out;
}

} // namespace

QString escapeControlCharacters(const QString& text) {
    return escaped(text, true);
}

QString escapeControlCharactersInName(const QString& text) {
    return escaped(text, false);
}

} // namespace rp
