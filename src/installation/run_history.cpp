#include "installation/run_history.h"

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/output_file.h"
#include "platform/path_mapper.h"
#include "platform/system_error_text.h"

#include <QStringList>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rp::history {

namespace {

constexpr int kFields = 10;
// Read no further than this: the trail of a lifetime of year openings is far smaller.
constexpr qint64 kMaxBytes = 64LL * 1024 * 1024;

const QString kHeader = QStringLiteral(
    "cosa\tinizio\tfine\tutente\thost\tversione\tesercizi\tesito\tcopia_di_sicurezza\trapporto");

QString escaped(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        switch (c.unicode()) {
        case u'\\':
            out += QStringLiteral("\\\\");
            break;
        case u'\t':
            out += QStringLiteral("\\t");
            break;
        case u'\n':
            out += QStringLiteral("\\n");
            break;
        case u'\r':
            out += QStringLiteral("\\r");
            break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

QString unescaped(const QString& field) {
    QString out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const QChar c = field[i];
        if (c != u'\\' || i + 1 == field.size()) {
            out += c;
            continue;
        }
        const QChar next = field[++i];
        if (next == u't')
            out += u'\t';
        else if (next == u'n')
            out += u'\n';
        else if (next == u'r')
            out += u'\r';
        else if (next == u'x' && i + 2 < field.size()) {
            bool ok = false;
            const ushort code = field.mid(i + 1, 2).toUShort(&ok, 16);
            out += ok ? QChar(code) : QChar(u'?');
            i += 2;
        } else
            out += next;
    }
    return out;
}

QString fileOf(const QString& root) {
    return root + kFileName;
}

[[noreturn]] void fail(const QString& shown, int error, const QString& doing) {
    throw Error(err::StorageFailure, QStringLiteral("Impossibile %1 lo storico delle riaperture %2: %3")
                                         .arg(doing, shown, systemErrorText(error)));
}

} // namespace

void append(const QString& root, const Entry& entry) {
    const QString shown = fileOf(root);
    const std::filesystem::path host = toHostPath(shown);
    const int fd =
        ::open(host.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        fail(shown, errno, QStringLiteral("scrivere"));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Error(err::StorageFailure,
                    QStringLiteral("Lo storico delle riaperture %1 non è un file normale: non viene scritto")
                        .arg(shown));
    }
    const QStringList fields = {entry.what,
                                isoMomentText(entry.start),
                                isoMomentText(entry.end),
                                entry.user,
                                entry.host,
                                entry.version,
                                entry.years,
                                entry.outcome,
                                entry.safetyCopy,
                                entry.report};
    QStringList line;
    for (const QString& f : fields)
        line << escaped(f);
    QByteArray bytes = (line.join(u'\t') + u'\n').toUtf8();
    // A file that does not end its last line (a write cut short) gets the line break first, so that
    // the new entry stands on a line of its own.
    if (st.st_size == 0) {
        bytes.prepend((kHeader + u'\n').toUtf8());
    } else {
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
            bytes.prepend('\n');
    }
    // One write: an append of a few hundred bytes to a regular file is not split among writers.
    int error = writeAll(fd, bytes);
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        fail(shown, error, QStringLiteral("scrivere"));
}

std::vector<Entry> read(const QString& root) {
    const QString shown = fileOf(root);
    const std::filesystem::path host = toHostPath(shown);
    const int fd = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return {};
        fail(shown, errno, QStringLiteral("leggere"));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Error(err::StorageFailure,
                    QStringLiteral("Lo storico delle riaperture %1 non è un file normale").arg(shown));
    }
    QByteArray bytes;
    char buffer[65536];
    int error = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            error = errno;
        if (n <= 0 || bytes.size() + n > kMaxBytes)
            break;
        bytes.append(buffer, static_cast<qsizetype>(n));
    }
    ::close(fd);
    if (error != 0)
        fail(shown, error, QStringLiteral("leggere"));

    std::vector<Entry> entries;
    for (const QByteArray& raw : bytes.split('\n')) {
        QString text = QString::fromUtf8(raw);
        if (text.endsWith(u'\r'))
            text.chop(1);
        if (text.isEmpty() || text == kHeader)
            continue;
        const QStringList f = text.split(u'\t');
        if (f.size() != kFields)
            continue;
        Entry e;
        e.what = unescaped(f[0]);
        e.start = QDateTime::fromString(f[1], Qt::ISODate);
        e.end = f[2].isEmpty() ? QDateTime() : QDateTime::fromString(f[2], Qt::ISODate);
        if (e.what.isEmpty() || !e.start.isValid() || (!f[2].isEmpty() && !e.end.isValid()))
            continue;
        e.user = unescaped(f[3]);
        e.host = unescaped(f[4]);
        e.version = unescaped(f[5]);
        e.years = unescaped(f[6]);
        e.outcome = unescaped(f[7]);
        e.safetyCopy = unescaped(f[8]);
        e.report = unescaped(f[9]);
        entries.push_back(std::move(e));
    }
    return entries;
}

} // namespace rp::history
