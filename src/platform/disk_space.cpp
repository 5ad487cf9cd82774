/*
 * Measures folders and free space, and formats sizes for messages. A query set in the process-wide
 * slot answers in place of statvfs.
 */
#include "platform/disk_space.h"

#include <QLocale>
#include <sys/statvfs.h>

namespace rp {

namespace fs = std::filesystem;

namespace {

AvailableBytesQuery& querySlot() {
    static AvailableBytesQuery query;
    return query;
}

} // namespace

qint64 folderBytes(const fs::path& folder) {
    qint64 bytes = 0;
    std::error_code ec;
    // An error in the walk ends it, and the bytes summed so far are returned.
    for (fs::recursive_directory_iterator it(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Kept apart from `ec`, so a file that cannot be sized is skipped without ending the walk.
        std::error_code sizeError;
        if (it->symlink_status(sizeError).type() == fs::file_type::regular) {
            const auto size = it->file_size(sizeError);
            if (!sizeError)
                bytes += static_cast<qint64>(size);
        }
    }
    return bytes;
}

std::optional<qint64> availableBytes(const fs::path& path) {
    if (querySlot())
        return querySlot()(path);
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0)
        return std::nullopt;
    // f_bavail counts units of f_frsize: 1000 blocks of 4096 give 4096000 bytes.
    return static_cast<qint64>(info.f_bavail) * static_cast<qint64>(info.f_frsize);
}

void setAvailableBytesQuery(AvailableBytesQuery query) {
    querySlot() = std::move(query);
}

QString sizeText(qint64 bytes) {
    return QLocale(QLocale::Italian).formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

} // namespace rp
