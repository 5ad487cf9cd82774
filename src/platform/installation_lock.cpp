/*
 * Takes an exclusive, non-blocking flock on a file in the installation root and holds it for the
 * life of the object. The constructor opens the file, checks what it opened, then locks it; a
 * failure at any of these steps throws, with a message for the user. The open descriptor is the
 * lock, so it stays in fd_ until the destructor.
 */
#include "platform/installation_lock.h"

#include "platform/error.h"
#include "platform/path_mapper.h"
#include "platform/system_error_text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rp {

namespace {
const QString kLockFile = QStringLiteral("riapertura.lock");
}

InstallationLock::InstallationLock(const QString& root) {
    const QString shown = root + kLockFile;
    const std::filesystem::path host = toHostPath(shown);
    // O_CLOEXEC matters to the lock: a program started with the descriptor inherited would keep
    // the flock held after this object closed its own.
    fd_ = ::open(host.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        const int e = errno;
        // A link in the lock's place is never followed: it could lead anywhere.
        struct stat link {};
        // errno was saved first because lstat() may overwrite it. ELOOP can also come from links
        // in the folders above, so the entry itself is checked before it is called a link.
        if (e == ELOOP && ::lstat(host.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            throw Error(
                err::PermissionDenied,
                QStringLiteral("Il file di blocco %1 è un collegamento simbolico, che non viene seguito: "
                               "rimuoverlo (sarà creato un file normale) e riprovare")
                    .arg(shown));
        throw Error(
            e == ENOENT || e == ENOTDIR ? err::PathNotFound : err::PermissionDenied,
            QStringLiteral("Impossibile aprire il file di blocco %1: %2").arg(shown, systemErrorText(e)));
    }
    struct stat st {};
    // The check is made on the descriptor, so it concerns the very file that will be locked, even
    // if the name is changed meanwhile.
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd_);
        // A constructor that throws gets no destructor call, so each failure after the open closes
        // the descriptor itself.
        fd_ = -1;
        throw Error(
            err::PermissionDenied,
            QStringLiteral("Il file di blocco %1 non è un file normale: sostituirlo con un file normale")
                .arg(shown));
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd_);
        fd_ = -1;
        if (e == EWOULDBLOCK)
            throw Error(
                err::PermissionDenied,
                QStringLiteral("Una riapertura o un ripristino è in corso sull'installazione %1 (%2 è "
                               "bloccato): attendere che finisca e riprovare")
                    .arg(root, shown));
        throw Error(err::PermissionDenied,
                    QStringLiteral("Impossibile bloccare %1: %2").arg(shown, systemErrorText(e)));
    }
}

// Closing releases the lock; the file stays on disk, so that later runs lock the same file.
InstallationLock::~InstallationLock() {
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace rp
