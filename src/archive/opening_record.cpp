#include "archive/opening_record.h"

#include "archive/tables.h"
#include "db/connection.h"
#include "db/statement.h"
#include "db/storage.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/folder_copy.h"
#include "platform/path_mapper.h"
#include "platform/system_error_text.h"
#include "platform/years.h"
#include "run/layout.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace rp {

namespace {

namespace mov = tables::mov_mag;

const QString kInProgress = QStringLiteral("in corso");
const QString kDone = QStringLiteral("eseguita");

QString recordPath(const QString& root, int n) {
    return layout::companyYearFolder(root, n, newYear()) +
           QStringLiteral("\\riapertura_%1.txt").arg(newYear());
}

// What the record says: its state and its time; empty when there is none (or it is not a
// regular file of the year being opened).
struct Record {
    QString state;
    QDateTime when;
};

std::optional<Record> readRecord(const QString& root, int n) {
    const fs::path host = toHostPath(recordPath(root, n));
    const int fd = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    QByteArray bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        bytes.resize(4096);
        const ssize_t got = ::read(fd, bytes.data(), static_cast<size_t>(bytes.size()));
        bytes.resize(got > 0 ? static_cast<qsizetype>(got) : 0);
    }
    ::close(fd);
    Record r;
    bool thisYear = false;
    for (const QByteArray& raw : bytes.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const QString key = line.section(u'=', 0, 0).trimmed();
        const QString value = line.section(u'=', 1).trimmed();
        if (key == QStringLiteral("esercizio"))
            thisYear = value == newYearText();
        else if (key == QStringLiteral("stato"))
            r.state = value;
        else if (key == QStringLiteral("data"))
            r.when = QDateTime::fromString(value, Qt::ISODate);
    }
    if (!thisYear || (r.state != kInProgress && r.state != kDone))
        return std::nullopt;
    return r;
}

// The record written whole beside its place and renamed over it (a link there is replaced, never
// followed).
void writeRecord(const QString& root, int n, const QString& state) {
    const QString shown = recordPath(root, n);
    const fs::path host = toHostPath(shown);
    const QByteArray text = QStringLiteral("esercizio=%1\nstato=%2\ndata=%3\n")
                                .arg(newYearText(), state, Clock::now().toString(Qt::ISODate))
                                .toUtf8();
    const fs::path part = partFileFor(host);
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    bool ok = fd >= 0;
    if (ok) {
        ok = ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size() &&
             ::fsync(fd) == 0;
        const int e = errno;
        ok = ::close(fd) == 0 && ok;
        errno = e;
    }
    if (!ok) {
        const int e = errno;
        std::error_code ignored;
        fs::remove(part, ignored);
        throw Error(e == EACCES || e == EPERM || e == EROFS ? err::PermissionDenied : err::StorageFailure,
                    QStringLiteral("Impossibile scrivere %1: %2").arg(shown, systemErrorText(e)));
    }
    moveIntoPlace(part, host);
}

// The earliest date of the opening stock movements of the new year in the new archive; empty
// when it holds none or cannot be read.
std::optional<QDate> openingMovementsDate(const QString& archive, const QString& workgroup) {
    try {
        db::Connection connection;
        connection.open(layout::companyConnectionText(archive, workgroup));
        if (!connection.hasTable(mov::Table))
            return std::nullopt;
        db::Statement s(
            connection,
            QStringLiteral("SELECT min(%1) FROM %2 WHERE rp_fold(%3) = ?1 AND substr(%1, 1, 4) = ?2")
                .arg(db::quoteIdentifier(mov::DataMov), db::quoteIdentifier(mov::Table),
                     db::quoteIdentifier(mov::TipoMov)));
        s.bind(1, db::Value(db::foldCase(mov::OpeningKind)));
        s.bind(2, db::Value(newYearText()));
        if (!s.step())
            return std::nullopt;
        const db::Value first = s.column(0);
        if (first.isNull())
            return std::nullopt;
        const QDate date = QDate::fromString(first.toText().left(10), Qt::ISODate);
        return date.isValid() ? date : QDate(newYear(), 1, 1);
    } catch (const Error&) {
        return std::nullopt;
    }
}

} // namespace

QString YearOpened::line() const {
    return QStringLiteral("esercizio %1 già aperto il %2: non riaperto")
        .arg(newYearText(), date.toString(QStringLiteral("dd/MM/yyyy")));
}

std::optional<YearOpened> newYearAlreadyOpen(const QString& root, int n, const QString& workgroup) {
    const QString archive = layout::companyArchivePath(root, n, newYear());
    if (!regularFileExists(archive))
        return std::nullopt;
    if (const auto record = readRecord(root, n)) {
        if (record->state == kDone)
            return YearOpened{record->when.date(), true};
        return std::nullopt; // an opening of ours that did not end: it starts again
    }
    if (const auto date = openingMovementsDate(archive, workgroup))
        return YearOpened{*date, false};
    return std::nullopt;
}

void forgetOpeningRecord(const QString& root, int n) {
    const QString shown = recordPath(root, n);
    std::error_code ec;
    fs::remove(toHostPath(shown), ec);
    if (ec)
        throw Error(err::PermissionDenied,
                    QStringLiteral("Impossibile rimuovere %1: %2").arg(shown, systemErrorText(ec)));
}

void recordOpeningStarted(const QString& root, int n) {
    writeRecord(root, n, kInProgress);
}

void recordOpeningDone(const QString& root, int n) {
    writeRecord(root, n, kDone);
}

} // namespace rp
