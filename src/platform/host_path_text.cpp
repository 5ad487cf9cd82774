/*
 * Converts between the raw bytes of host paths and Unicode text without losing a byte. On the way
 * in, decodeAt() validates one UTF-8 sequence at a time, and hostText() escapes a byte that it
 * rejects. On the way out, hostBytes() undoes the escapes and encodes the rest with appendUtf8().
 * The round trip depends on decodeAt() being strict: a sequence accepted in a form that
 * appendUtf8() would not write back would change the name.
 */
#include "platform/host_path_text.h"

namespace rp {

namespace {

// Bytes after the lead of a sequence have 10 as their top two bits.
bool continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// The code point of the valid UTF-8 sequence at `at`, and its length; length 0 when the bytes
// there are not one (overlong forms, surrogates and values past U+10FFFF are not).
std::pair<char32_t, int> decodeAt(QByteArrayView bytes, qsizetype at) {
    // Reads relative to `at`, unchecked: `at` must lie inside the bytes, and each further byte is
    // read after `left` has been tested.
    const auto b = [&](qsizetype i) {
        return static_cast<unsigned char>(bytes[at + i]);
    };
    const qsizetype left = bytes.size() - at;
    const unsigned char lead = b(0);
    if (lead < 0x80)
        return {lead, 1};
    // C0 and C1 are left out because they could start only overlong forms. C3 A8 gives (3 << 6) |
    // 28 hex = U+00E8.
    if (lead >= 0xC2 && lead <= 0xDF && left >= 2 && continuation(b(1)))
        return {static_cast<char32_t>(((lead & 0x1F) << 6) | (b(1) & 0x3F)), 2};
    if (lead >= 0xE0 && lead <= 0xEF && left >= 3 && continuation(b(1)) && continuation(b(2))) {
        const char32_t c = ((lead & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        // Surrogates must fail here: ED B2 80 would decode to U+DC80, the escape for the single
        // byte 80, and come back as one byte instead of three.
        if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF))
            return {c, 3};
    }
    if (lead >= 0xF0 && lead <= 0xF4 && left >= 4 && continuation(b(1)) && continuation(b(2)) &&
        continuation(b(3))) {
        const char32_t c =
            ((lead & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
        // F0 can still start an overlong form and F4 a value past the end of Unicode, so the lead
        // byte alone does not settle it.
        if (c >= 0x10000 && c <= 0x10FFFF)
            return {c, 4};
    }
    return {0, 0};
}

void appendUtf8(QByteArray& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

QString hostText(QByteArrayView bytes) {
    QString text;
    text.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        const auto [c, length] = decodeAt(bytes, i);
        if (length == 0) {
            // Bytes below 80 hex decode as themselves, so what arrives here is 80 to FF and lands
            // in U+DC80 to U+DCFF: E8 becomes U+DCE8. Moving on by one byte lets a valid sequence
            // right after it still be recognised.
            text += QChar(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(bytes[i])));
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            text += QChar(QChar::highSurrogate(c));
            text += QChar(QChar::lowSurrogate(c));
        } else {
            text += QChar(static_cast<char16_t>(c));
        }
        i += length;
    }
    return text;
}

QByteArray hostBytes(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // Pairs are tested before escapes because the low half of a real pair can look like one:
        // U+1F480 is D83D DC80, and its second half must not become the byte 80.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            appendUtf8(out, QChar::surrogateToUcs4(c, text[i + 1].unicode()));
            ++i;
        } else if (const int byte = escapedByte(c); byte >= 0) {
            out += static_cast<char>(byte);
        } else {
            appendUtf8(out, c); // another lone surrogate has no bytes of its own: written as UTF-8
        }
    }
    return out;
}

QString hostEnvironment(const char* name) {
    return hostText(qgetenv(name));
}

} // namespace rp
