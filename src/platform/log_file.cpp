#include "platform/log_file.h"

#include "platform/ansi_text.h"
#include "platform/error.h"
#include "platform/path_mapper.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace rp {

LogFile::~LogFile() {
    close();
}

void LogFile::open(const QString& windowsPath) {
    openWith(windowsPath, O_CREAT);
}

bool LogFile::openExisting(const QString& windowsPath) {
    return openWith(windowsPath, 0);
}

bool LogFile::openWith(const QString& windowsPath, int createFlag) {
    if (file_)
        throw Error(err::PermissionDenied, QStringLiteral("The log file is already open"));
    const std::filesystem::path host = toHostPath(windowsPath);
    const int fd = ::open(host.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | createFlag, 0666);
    std::FILE* f = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
    if (!f) {
        const int e = errno;
        if (fd >= 0)
            ::close(fd);
        if (createFlag == 0 && e == ENOENT)
            return false;
        const long number = (e == ENOENT || e == ENOTDIR)                              ? err::PathNotFound
                            : (e == EACCES || e == EPERM || e == EROFS || e == EISDIR) ? err::PermissionDenied
                                                                                       : err::StorageFailure;
        throw Error(number, QStringLiteral("Cannot open the log file %1: %2")
                                .arg(windowsPath, QString::fromLocal8Bit(std::strerror(e))));
    }
    // The file stays held while it is open: a run of another copy of the program finds it
    // held and stops before touching any archive, as a second run of the same window does.
    // (A file system without such locks leaves the file unheld.)
    if (::flock(::fileno(f), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        std::fclose(f);
        throw Error(err::PermissionDenied,
                    QStringLiteral("The log file %1 is held by another run of the program: only one run at a "
                                   "time is possible")
                        .arg(windowsPath));
    }
    file_ = f;
    return true;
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
