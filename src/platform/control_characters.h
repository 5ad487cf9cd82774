#pragma once

#include <QString>
#include <QStringView>

namespace rp {

// Control characters in texts that come from outside (archives, the system database,
// settings, file names): C0 (NUL included), DEL and C1. On a terminal they move the cursor,
// clear the screen or set its title; in a path they cut or change the name.

// True when the text holds any control character, tab and line feed included.
bool hasControlCharacters(QStringView text);

// The text with every control character but tab and line feed written out as "\xHH"
// (C1 as "\u00HH"), so that it shows as text and does nothing; the bytes of a file name that
// are not UTF-8 (kept by hostText) are written out as "\xHH" too.
QString escapeControlCharacters(const QString& text);

// A name shown within a line (a file name, a table name): every control character written out,
// tab and line feed too ("\x09", "\x0A").
QString escapeControlCharactersInName(const QString& text);

} // namespace rp
