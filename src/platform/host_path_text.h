#pragma once

#include <QFile>
#include <QString>
#include <filesystem>

namespace rp {

// A host path is bytes, a text is Unicode: the file-name encoding of the locale turns one
// into the other, so a name that is not valid UTF-8 still names the same file both ways.
inline std::filesystem::path hostPathFromText(const QString& text) {
    return std::filesystem::path(QFile::encodeName(text).toStdString());
}

inline QString hostPathText(const std::filesystem::path& p) {
    return QFile::decodeName(QByteArray::fromStdString(p.native()));
}

} // namespace rp
