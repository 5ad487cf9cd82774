/*
 * Appends quoted records to a log file that one process at a time may hold. Both open() and
 * openExisting() go through openWith(), which opens the descriptor, checks it, wraps it in a stdio
 * stream and locks it, and only then stores it in file_. That pointer is the whole state: null
 * means closed, write() then does nothing, and close() resets it so that the object can be opened
 * again.
 */
#include "platform/log_file.h"

#include "platform/ansi_text.h"
#include "platform/error.h"
#include "platform/path_mapper.h"
#include "platform/system_error_text.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rp {

namespace {

// Shared by the two places in openWith() that find such a file: the failed open of a FIFO without
// a reader, and the check of the opened file.
Error notRegular(const QString& windowsPath) {
    return Error(
        err::PermissionDenied,
        QStringLiteral("Il file di log %1 non è un file regolare a sé (è un dispositivo, una FIFO o un "
                       "file che ha anche un altro nome): sostituirlo con un file regolare")
            .arg(windowsPath));
}

} // namespace

LogFile::~LogFile() {
    close();
}

void LogFile::open(const QString& windowsPath) {
    openWith(windowsPath, O_CREAT);
}

bool LogFile::openExisting(const QString& windowsPath) {
    return openWith(windowsPath, 0);
}

// `createFlag` is O_CREAT or 0, and it also decides what a missing file means: an error with
// O_CREAT, a plain false with 0.
bool LogFile::openWith(const QString& windowsPath, int createFlag) {
    if (file_)
        throw Error(err::PermissionDenied, QStringLiteral("Il file di log è già aperto"));
    const std::filesystem::path host = toHostPath(windowsPath);
    // Never through a link, and never into a FIFO that would stop the run until someone reads it.
    const int fd =
        ::open(host.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | createFlag, 0666);
    // With O_NONBLOCK, a write-only open of a FIFO that has no reader fails with ENXIO instead of
    // waiting.
    if (fd < 0 && errno == ENXIO)
        throw notRegular(windowsPath); // a FIFO nobody reads
    if (fd < 0) {
        const int e = errno;
        // ENOENT also covers a missing folder, so openExisting() returns false for that too, where
        // open() reports PathNotFound.
        if (createFlag == 0 && e == ENOENT)
            return false;
        if (e == ELOOP)
            throw Error(
                err::PermissionDenied,
                QStringLiteral("Il file di log %1 è un collegamento simbolico: la riapertura non scrive "
                               "il log attraverso un collegamento; sostituirlo con un file regolare")
                    .arg(windowsPath));
        // The caller can tell a wrong path from a refusal by the number; whatever fits neither, a
        // full disk for instance, is a storage failure.
        const long number = (e == ENOENT || e == ENOTDIR)                              ? err::PathNotFound
                            : (e == EACCES || e == EPERM || e == EROFS || e == EISDIR) ? err::PermissionDenied
                                                                                       : err::StorageFailure;
        throw Error(
            number,
            QStringLiteral("Impossibile aprire il file di log %1: %2").arg(windowsPath, systemErrorText(e)));
    }
    struct stat st {};
    // A second hard link is refused because appending would also change the file known under the
    // other name. A FIFO that does have a reader opens without error and is caught here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) {
        ::close(fd);
        throw notRegular(windowsPath);
    }
    ::fcntl(fd, F_SETFL, O_APPEND);
    // From here on the stream owns the descriptor: failures before this point close fd, later ones
    // must use fclose() and not close both.
    std::FILE* f = ::fdopen(fd, "a");
    if (!f) {
        ::close(fd);
        throw Error(err::StorageFailure,
                    QStringLiteral("Impossibile aprire il file di log %1").arg(windowsPath));
    }
    // The file stays held while it is open: a run of another copy of the program finds it
    // held and stops before touching any archive, as a second run of the same window does.
    // (A file system without such locks leaves the file unheld.)
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        std::fclose(f);
        throw Error(err::PermissionDenied,
                    QStringLiteral("Il file di log %1 è tenuto da un'altra riapertura in corso: se ne può "
                                   "eseguire una sola alla volta")
                        .arg(windowsPath));
    }
    // Stored last, so a failed open leaves the object closed and open() may be tried again.
    file_ = f;
    return true;
}

void LogFile::write(const QString& text) {
    if (!file_)
        return;
    // The text "Fine" becomes 8 bytes: four letters, two quotes, CR and LF.
    const QByteArray record = '"' + toWindows1252(text) + "\"\r\n";
    // fwrite() may only fill the stream's buffer, so the flush is what hands the record to the
    // system and reveals a full disk. It does not wait for the disk itself.
    if (std::fwrite(record.constData(), 1, static_cast<std::size_t>(record.size()), file_) !=
            static_cast<std::size_t>(record.size()) ||
        std::fflush(file_) != 0)
        throw Error(err::StorageFailure,
                    QStringLiteral("Impossibile scrivere nel file di log: %1").arg(systemErrorText(errno)));
}

void LogFile::close() {
    if (file_) {
        // This also lets go of the flock, which belongs to the open file. Clearing the pointer
        // makes a second close(), such as the destructor's, harmless.
        std::fclose(file_);
        file_ = nullptr;
    }
}

} // namespace rp
