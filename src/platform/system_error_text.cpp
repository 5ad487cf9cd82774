/*
 * Turns errno values into short Italian phrases. The overload for std::error_code hands its value
 * to the errno one when the category says it is an errno, so both give the same words for the same
 * cause.
 */
#include "platform/system_error_text.h"

#include <cerrno>

namespace rp {

QString systemErrorText(int errorNumber) {
    switch (errorNumber) {
    case ENOENT:
        return QStringLiteral("file o cartella inesistente");
    case EACCES:
        return QStringLiteral("permesso negato");
    case EPERM:
        return QStringLiteral("operazione non permessa");
    case EEXIST:
        return QStringLiteral("esiste già");
    case ENOTDIR:
        return QStringLiteral("una parte del percorso non è una cartella");
    case EISDIR:
        return QStringLiteral("è una cartella");
    case ENOTEMPTY:
        return QStringLiteral("la cartella non è vuota");
    case ENOSPC:
        return QStringLiteral("spazio esaurito sul disco");
    case EDQUOT:
        return QStringLiteral("quota del disco superata");
    case EROFS:
        return QStringLiteral("file system in sola lettura");
    case EIO:
        return QStringLiteral("errore di lettura o scrittura sul disco");
    case ENAMETOOLONG:
        return QStringLiteral("nome troppo lungo");
    case ELOOP:
        return QStringLiteral("troppi collegamenti simbolici");
    case EBUSY:
        return QStringLiteral("risorsa occupata");
    case EXDEV:
        return QStringLiteral("su un altro file system");
    // EMFILE is the limit of this process and ENFILE that of the whole system; one text serves for
    // both.
    case EMFILE:
    case ENFILE:
        return QStringLiteral("troppi file aperti");
    case EFBIG:
        return QStringLiteral("file troppo grande");
    case EINVAL:
        return QStringLiteral("argomento non valido");
    case EAGAIN:
        return QStringLiteral("risorsa momentaneamente non disponibile");
    case ENXIO:
        return QStringLiteral("dispositivo inesistente");
    case ETXTBSY:
        return QStringLiteral("file in uso");
    default:
        // Keeps the number, so that a cause without words of its own can still be looked up: 9999
        // gives "errore di sistema 9999".
        return QStringLiteral("errore di sistema %1").arg(errorNumber);
    }
}

QString systemErrorText(const std::error_code& ec) {
    // On POSIX systems both categories carry errno values. In another category the same number has
    // another meaning: a 2 there need not be ENOENT, so it stays out of the table and gives
    // "errore 2".
    if (ec.category() == std::generic_category() || ec.category() == std::system_category())
        return systemErrorText(ec.value());
    return QStringLiteral("errore %1").arg(ec.value());
}

} // namespace rp
