#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <filesystem>

namespace rp {

// A host path is bytes, a text is Unicode. Bytes that are UTF-8 become their characters; a
// byte that is not part of valid UTF-8 (a name written in Latin-1, say) becomes the lone
// surrogate U+DC80 + byte, so that the text turns back into the very same bytes whatever the
// locale. Every path from the command line, the environment, the settings file or a name on
// disk goes through this pair; messages show such bytes as "\xHH" (escapeControlCharacters).
QString hostText(QByteArrayView bytes);
QByteArray hostBytes(const QString& text);

inline std::filesystem::path hostPathFromText(const QString& text) {
    return std::filesystem::path(hostBytes(text).toStdString());
}

inline QString hostPathText(const std::filesystem::path& p) {
    return hostText(QByteArrayView(p.native().data(), static_cast<qsizetype>(p.native().size())));
}

// An absolute path as a file:// address: every byte but letters, digits, "-._~" and "/"
// percent-encoded, so that a name that is not UTF-8 is named exactly.
inline QByteArray fileUri(const std::filesystem::path& p) {
    return QByteArrayLiteral("file://") + QByteArray::fromStdString(p.native()).toPercentEncoding("/");
}

// An environment variable's value as hostText reads it; empty when unset.
QString hostEnvironment(const char* name);

// The byte a lone surrogate of hostText stands for; -1 for any other character.
inline int escapedByte(char16_t c) {
    return c >= 0xDC80 && c <= 0xDCFF ? c - 0xDC00 : -1;
}

} // namespace rp
