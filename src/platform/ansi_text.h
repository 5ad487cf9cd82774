#pragma once

#include <QByteArray>
#include <QString>

namespace rp {

// Windows-1252 bytes of a text; characters outside the code page become '?'.
QByteArray toWindows1252(const QString& text);
QString fromWindows1252(const QByteArray& bytes);

} // namespace rp
