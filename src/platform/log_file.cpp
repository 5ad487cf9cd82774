#include "platform/log_file.h"

#include "platform/ansi_text.h"
#include "platform/error.h"
#include "platform/path_mapper.h"

#include <QFile>
#include <cerrno>
#include <cstring>

namespace rp {

LogFile::~LogFile() {
    close();
}

void LogFile::open(const QString& windowsPath) {
    if (file_)
        throw Error(err::PermissionDenied, QStringLiteral("The log file is already open"));
    const std::filesystem::path host = toHostPath(windowsPath);
    std::FILE* f = std::fopen(host.c_str(), "abe");
    if (!f) {
        const int e = errno;
        const long number = (e == ENOENT || e == ENOTDIR)                              ? err::PathNotFound
                            : (e == EACCES || e == EPERM || e == EROFS || e == EISDIR) ? err::PermissionDenied
                                                                                       : err::StorageFailure;
        throw Error(number, QStringLiteral("Cannot open the log file %1: %2")
                                .arg(windowsPath, QString::fromLocal8Bit(std::strerror(e))));
    }
    file_ = f;
}

void LogFile::write(const QString& text) {
    if (!file_)
        return;
    const QByteArray record = '"' + toWindows1252(text) + "\"\r\n";
    if (std::fwrite(record.constData(), 1, static_cast<std::size_t>(record.size()), file_) !=
            static_cast<std::size_t>(record.size()) ||
        std::fflush(file_) != 0)
        throw Error(err::StorageFailure, QStringLiteral("Cannot write to the log file: %1")
                                             .arg(QString::fromLocal8Bit(std::strerror(errno))));
}

void LogFile::close() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

} // namespace rp
