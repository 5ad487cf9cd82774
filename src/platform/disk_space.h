#pragma once

#include <QString>
#include <QtGlobal>
#include <filesystem>
#include <functional>
#include <optional>

namespace rp {

// Bytes of the regular files in a folder and below, links not followed (a folder copy copies a
// link as a link); 0 for a folder that is missing.
qint64 folderBytes(const std::filesystem::path& folder);

// Bytes an unprivileged process may still write on the file system that holds `path`; empty
// when the system does not say (the path missing, say).
std::optional<qint64> availableBytes(const std::filesystem::path& path);

// Tests stand in for the file system's answer; an empty function gives the system's back.
using AvailableBytesQuery = std::function<std::optional<qint64>(const std::filesystem::path&)>;
void setAvailableBytesQuery(AvailableBytesQuery query);

// "12,3 MB": a size as the messages show it.
QString sizeText(qint64 bytes);

} // namespace rp
