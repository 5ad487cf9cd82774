/*
 * Builds the byte keys that article codes are matched by, in two strengths: one folds case only,
 * the other also drops outer blanks. Each writes over the caller's `key`, and its text and
 * stored-byte overloads must agree, or a lookup would miss.
 */
#include "stock/article_keys.h"

#include "db/storage.h"

#include <QByteArray>

namespace rp {

namespace {

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

void assignUtf8(std::string& key, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    key.assign(utf8.constData(), static_cast<size_t>(utf8.size()));
}

// Blanks off both ends of ASCII text, the rest lower-cased: what upper case then folding
// makes of it.
template <class Char> void asciiSearchKey(const Char* text, size_t length, std::string& key) {
    // "  Ab 1 " has length 7: `first` stops at 2 and `last` at 6, giving "ab 1" with its inner
    // blank; all blanks give an empty key.
    size_t first = 0;
    size_t last = length;
    while (first < last && text[first] == ' ')
        ++first;
    while (last > first && text[last - 1] == ' ')
        --last;
    key.resize(last - first);
    // Narrowing a char16_t loses nothing here, as callers have checked that the text is ASCII.
    for (size_t i = first; i < last; ++i)
        key[i - first] = asciiLower(static_cast<char>(text[i]));
}

} // namespace

QString articleSearchKey(const QString& code) {
    return db::foldCase(db::upperCase(db::trimBlanks(code)));
}

void foldedCodeKey(const QString& code, std::string& key) {
    assignUtf8(key, db::foldCase(code));
}

void foldedCodeKey(std::string_view stored, std::string& key) {
    // asciiLower would leave the bytes of an accented letter unfolded, so such a code is decoded
    // first.
    if (!db::isAscii(stored)) {
        assignUtf8(key,
                   db::foldCase(QString::fromUtf8(stored.data(), static_cast<qsizetype>(stored.size()))));
        return;
    }
    // Outer blanks stay in this key.
    key.resize(stored.size());
    for (size_t i = 0; i < stored.size(); ++i)
        key[i] = asciiLower(stored[i]);
}

void searchCodeKey(const QString& code, std::string& key) {
    if (!db::isAscii(code)) {
        assignUtf8(key, articleSearchKey(code));
        return;
    }
    asciiSearchKey(reinterpret_cast<const char16_t*>(code.constData()), static_cast<size_t>(code.size()),
                   key);
}

void searchCodeKey(std::string_view stored, std::string& key) {
    if (!db::isAscii(stored)) {
        assignUtf8(key,
                   articleSearchKey(QString::fromUtf8(stored.data(), static_cast<qsizetype>(stored.size()))));
        return;
    }
    asciiSearchKey(stored.data(), stored.size(), key);
}

} // namespace rp
