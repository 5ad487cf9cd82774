#include "platform/output_file.h"

#include "platform/error.h"
#include "platform/host_path_text.h"
#include "platform/system_error_text.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace rp {

int writeAll(int fd, const QByteArray& bytes) {
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t put = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return errno;
        done += put;
    }
    return 0;
}

namespace {

constexpr size_t kNameMax = 255;

[[noreturn]] void fail(const fs::path& file, const QString& why) {
    throw Error(err::StorageFailure,
                QStringLiteral("Impossibile scrivere %1: %2").arg(hostPathText(file), why));
}

[[noreturn]] void failErrno(const fs::path& file, int e) {
    fail(file, systemErrorText(e));
}

// Creates `file` (false when an entry of that name is there) and writes the bytes to disk; a
// file left half-written is removed. Errors name `shownFile`, the file the user knows of.
bool createFile(const fs::path& file, const fs::path& shownFile, const QByteArray& bytes) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST)
            return false;
        failErrno(shownFile, errno);
    }
    int e = writeAll(fd, bytes);
    if (e == 0 && ::fsync(fd) != 0)
        e = errno;
    if (::close(fd) != 0 && e == 0)
        e = errno;
    if (e != 0) {
        ::unlink(file.c_str());
        failErrno(shownFile, e);
    }
    return true;
}

} // namespace

fs::path companionName(const fs::path& name, const std::string& suffix) {
    std::string base = name.native();
    const size_t room = kNameMax - 1 - suffix.size();
    if (base.size() > room) {
        base.resize(room);
        // Not in the middle of a UTF-8 sequence: the name stays readable.
        while (!base.empty() && (static_cast<unsigned char>(base.back()) & 0xc0) == 0x80)
            base.pop_back();
        if (!base.empty() && static_cast<unsigned char>(base.back()) >= 0xc0)
            base.pop_back();
    }
    return "." + base + suffix;
}

bool writeNewFile(const fs::path& file, const QByteArray& bytes) {
    return createFile(file, file, bytes);
}

void writeNamedFile(const fs::path& file, const QByteArray& bytes) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode))
            fail(file, QStringLiteral("è un collegamento simbolico; indicare il file stesso"));
        if (S_ISDIR(st.st_mode))
            fail(file, QStringLiteral("è una cartella"));
        if (!S_ISREG(st.st_mode)) {
            // A device or a FIFO keeps its place: the bytes go into it. A FIFO that nobody
            // reads is refused rather than waited on.
            const int fd = ::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0 && errno == ENXIO)
                fail(file, QStringLiteral("è una FIFO che nessuno sta leggendo"));
            if (fd < 0)
                failErrno(file, errno);
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            const int e = writeAll(fd, bytes);
            ::close(fd);
            if (e != 0)
                failErrno(file, e);
            return;
        }
    } else if (errno != ENOENT) {
        failErrno(file, errno);
    }
    // Written beside the file and renamed over it: a link made meanwhile in its place is
    // replaced, never followed.
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    for (int n = 1; n <= 100; ++n) {
        const fs::path temp = folder / companionName(file.filename(), ".part-" + std::to_string(::getpid()) +
                                                                          "-" + std::to_string(n));
        if (!createFile(temp, file, bytes))
            continue;
        if (::rename(temp.c_str(), file.c_str()) != 0) {
            const int e = errno;
            ::unlink(temp.c_str());
            failErrno(file, e);
        }
        return;
    }
    fail(file, QStringLiteral("nessun nome libero per il file temporaneo"));
}

} // namespace rp
