#include "archive/opening_record.h"

#include "archive/tables.h"
#include "db/connection.h"
#include "db/statement.h"
#include "db/storage.h"
#include "installation/layout.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/folder_copy.h"
#include "platform/path_mapper.h"
#include "platform/system_error_text.h"
#include "platform/years.h"

#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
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

// The rows of the new archive that an opening may have left: beyond them is work entered since.
struct Ceilings {
    qint64 articles = 0;          // rows of ANAG_ART
    qint64 otherStock = 0;        // stock movements other than the opening's own
    qint64 otherStockNewYear = 0; // of which dated in the new year or later
    qint64 accounting = 0;        // rows of MOV_CONT
    double accountingNumber = 0;  // the highest Progr_Mov_Cont
};

// What the record says: its state and its time; empty when there is none (or it is not a
// regular file of the year being opened). `noted` is set once a step of the opening has ended.
struct Record {
    QString state;
    QDateTime when;
    std::optional<Ceilings> noted;
    QString step;                       // the last step noted
    std::optional<NumberRanges> copies; // the accounting copies, once the opening is done
    QStringList updates;                // "aggiornato=..." and "aggiornamento=..." lines kept as they are
};

// The keys of the notes, in the record's own words.
namespace note {
const QString Step = QStringLiteral("fase");
const QString Articles = QStringLiteral("articoli");
const QString Accounting = QStringLiteral("movimenti_contabili");
const QString AccountingNumber = QStringLiteral("ultimo_numero_contabile");
const QString Copies = QStringLiteral("copie_contabili");
const QString Updated = QStringLiteral("aggiornato");
const QString Update = QStringLiteral("aggiornamento");
} // namespace note

// "1-120,131-133"; empty: no copies. Empty when the text is no such list.
std::optional<NumberRanges> parseRanges(const QString& text) {
    NumberRanges ranges;
    if (text.isEmpty())
        return ranges;
    for (const QString& part : text.split(u',')) {
        bool ok1 = false, ok2 = false;
        const qint64 first = part.section(u'-', 0, 0).toLongLong(&ok1);
        const qint64 last = part.section(u'-', 1, 1).toLongLong(&ok2);
        if (!ok1 || !ok2 || first > last)
            return std::nullopt;
        ranges.emplace_back(first, last);
    }
    return ranges;
}

QString rangesText(const NumberRanges& ranges) {
    QStringList parts;
    for (const auto& [first, last] : ranges)
        parts << QStringLiteral("%1-%2").arg(first).arg(last);
    return parts.join(u',');
}

std::optional<Record> readRecord(const QString& root, int n) {
    const fs::path host = toHostPath(recordPath(root, n));
    const int fd = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    QByteArray bytes;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        bytes.resize(65536);
        const ssize_t got = ::read(fd, bytes.data(), static_cast<size_t>(bytes.size()));
        bytes.resize(got > 0 ? static_cast<qsizetype>(got) : 0);
    }
    ::close(fd);
    Record r;
    bool thisYear = false;
    bool step = false;
    int numbers = 0;
    Ceilings noted;
    for (const QByteArray& raw : bytes.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const QString key = line.section(u'=', 0, 0).trimmed();
        const QString value = line.section(u'=', 1).trimmed();
        bool ok = false;
        if (key == QStringLiteral("esercizio"))
            thisYear = value == newYearText();
        else if (key == QStringLiteral("stato"))
            r.state = value;
        else if (key == QStringLiteral("data"))
            r.when = QDateTime::fromString(value, Qt::ISODate);
        else if (key == note::Step) {
            step = !value.isEmpty();
            r.step = value;
        } else if (key == note::Copies)
            r.copies = parseRanges(value);
        else if (key == note::Updated || key == note::Update)
            r.updates << line;
        else if (key == note::Articles)
            noted.articles = value.toLongLong(&ok);
        else if (key == note::Accounting)
            noted.accounting = value.toLongLong(&ok);
        else if (key == note::AccountingNumber)
            noted.accountingNumber = value.toDouble(&ok);
        numbers += ok ? 1 : 0;
    }
    if (!thisYear || (r.state != kInProgress && r.state != kDone))
        return std::nullopt;
    // Notes only when whole: a record with part of them counts as one without.
    if (step && numbers == 3)
        r.noted = noted;
    return r;
}

// The record written whole beside its place and renamed over it (a link there is replaced, never
// followed).
void writeRecord(const QString& root, int n, const QString& state, const QString& notes = {},
                 const QDateTime& when = {}) {
    const QString shown = recordPath(root, n);
    const fs::path host = toHostPath(shown);
    const QByteArray text =
        (QStringLiteral("esercizio=%1\nstato=%2\ndata=%3\n")
             .arg(newYearText(), state, (when.isValid() ? when : Clock::now()).toString(Qt::ISODate)) +
         notes)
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
    try {
        moveIntoPlace(part, host);
    } catch (const Error&) {
        // The record in place stays as it was; its would-be successor goes.
        std::error_code ignored;
        fs::remove(part, ignored);
        throw;
    }
}

// The earliest date of the opening stock movements of the new year in the new archive; empty
// when it holds none or cannot be read.
std::optional<QDate> openingMovementsDate(const QString& archive, const QString& workgroup) {
    try {
        db::Connection connection;
        connection.open(layout::companyConnectionText(archive, workgroup));
        if (!connection.hasTable(mov::Table))
            return std::nullopt;
        return newYearOpeningDate(connection);
    } catch (const Error&) {
        return std::nullopt;
    }
}

// A count that the archive cannot give (a table or column missing) counts as none.
template <class Query> qint64 countOrNone(Query&& query) {
    try {
        return query();
    } catch (const Error&) {
        return 0;
    }
}

qint64 countOf(db::Connection& c, const QString& sql, const std::vector<db::Value>& params = {}) {
    db::Statement s(c, sql);
    s.bindAll(params);
    if (!s.step())
        return 0;
    return static_cast<qint64>(s.column(0).toDouble());
}

// What the archive holds of each kind of row that tells work from an opening's own. The stock
// movements, the one long count, only when asked: the notes do not need them.
enum class StockMovements { Counted, Left };
Ceilings rowsOf(db::Connection& c, StockMovements stock) {
    // The opening's own stock movements: "RIAPERTURA" on 1 January of the new year.
    const QString other =
        QStringLiteral("FROM %1 WHERE NOT coalesce(rp_fold(%2) = ?1 AND substr(%3, 1, 10) = ?2, 0)")
            .arg(db::quoteIdentifier(mov::Table), db::quoteIdentifier(mov::TipoMov),
                 db::quoteIdentifier(mov::DataMov));
    const std::vector<db::Value> own = {db::Value(db::foldCase(mov::OpeningKind)),
                                        db::Value(QDate(newYear(), 1, 1).toString(Qt::ISODate))};
    Ceilings r;
    r.articles = countOrNone([&] {
        return countOf(c, QStringLiteral("SELECT count(*) FROM ") +
                              db::quoteIdentifier(tables::anag_art::Table));
    });
    if (stock == StockMovements::Counted) {
        r.otherStock =
            countOrNone([&] { return countOf(c, QStringLiteral("SELECT count(*) ") + other, own); });
        r.otherStockNewYear = countOrNone([&] {
            std::vector<db::Value> params = own;
            params.emplace_back(newYearText());
            return countOf(
                c,
                QStringLiteral("SELECT count(*) ") + other +
                    QStringLiteral(" AND substr(%1, 1, 4) >= ?3").arg(db::quoteIdentifier(mov::DataMov)),
                params);
        });
    }
    r.accounting = countOrNone([&] {
        return countOf(c, QStringLiteral("SELECT count(*) FROM ") +
                              db::quoteIdentifier(tables::mov_cont::Table));
    });
    r.accountingNumber = static_cast<double>(countOrNone([&] {
        return countOf(c, QStringLiteral("SELECT coalesce(max(%1), 0) FROM %2")
                              .arg(db::quoteIdentifier(tables::mov_cont::ProgrMovCont),
                                   db::quoteIdentifier(tables::mov_cont::Table)));
    }));
    return r;
}

Ceilings rowsOfArchive(const QString& archive, const QString& workgroup,
                       StockMovements stock = StockMovements::Counted) {
    db::Connection c;
    c.open(layout::companyConnectionText(archive, workgroup));
    return rowsOf(c, stock);
}

// What no step of an opening leaves in company n's new archive, said plainly; empty when there is
// none. Until a step has ended the new archive is the closing archive's copy, so the closing archive
// gives the ceilings; once the emptying has ended every stock movement other than the opening's own
// is work.
QString workSinceOpening(const QString& root, int n, const QString& workgroup,
                         const std::optional<Record>& record) {
    try {
        const Ceilings now = rowsOfArchive(layout::companyArchivePath(root, n, newYear()), workgroup);
        Ceilings most;
        if (record && record->noted) {
            most = *record->noted;
        } else {
            if (!regularFileExists(layout::companyArchivePath(root, n, closingYear())))
                return {};
            most = rowsOfArchive(layout::companyArchivePath(root, n, closingYear()), workgroup);
            // The copy's accounting movements keep their closing-year numbers.
            most.accountingNumber = std::numeric_limits<double>::infinity();
        }
        QStringList work;
        const qint64 stock =
            std::max(now.otherStock - most.otherStock, now.otherStockNewYear - most.otherStockNewYear);
        if (stock > 0)
            work << (stock == 1 ? QStringLiteral("1 movimento di magazzino registrato dopo la riapertura")
                                : QStringLiteral("%1 movimenti di magazzino registrati dopo la riapertura")
                                      .arg(stock));
        if (now.accounting > most.accounting)
            work << (now.accounting - most.accounting == 1
                         ? QStringLiteral("1 movimento contabile in più di quelli riportati dalla riapertura")
                         : QStringLiteral(
                               "%1 movimenti contabili in più di quelli riportati dalla riapertura")
                               .arg(now.accounting - most.accounting));
        else if (now.accountingNumber > most.accountingNumber)
            work << QStringLiteral("movimenti contabili numerati oltre quelli riportati dalla riapertura");
        if (now.articles > most.articles)
            work << (now.articles - most.articles == 1
                         ? QStringLiteral("1 articolo aggiunto dopo la riapertura")
                         : QStringLiteral("%1 articoli aggiunti dopo la riapertura")
                               .arg(now.articles - most.articles));
        return work.join(QStringLiteral(", "));
    } catch (const Error&) {
        return {}; // an archive that cannot be read: the copy replaces it, as it always did
    }
}

} // namespace

std::optional<QDate> newYearOpeningDate(db::Connection& archive) {
    db::Statement s(archive,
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
}

QString YearOpened::state() const {
    if (!inUse.isEmpty())
        return QStringLiteral("in uso (%1)").arg(inUse);
    if (!date.isValid())
        return QStringLiteral("già aperto (data non registrata)");
    return QStringLiteral("già aperto il %1").arg(date.toString(QStringLiteral("dd/MM/yyyy")));
}

QString YearOpened::retryLine() const {
    return QStringLiteral("già aperta il %1 da questo programma")
        .arg(date.toString(QStringLiteral("dd/MM/yyyy")));
}

QString YearOpened::line() const {
    return QStringLiteral("esercizio %1 %2: non riaperto").arg(newYearText(), state());
}

std::optional<YearOpened> newYearAlreadyOpen(const QString& root, int n, const QString& workgroup) {
    const QString archive = layout::companyArchivePath(root, n, newYear());
    if (!regularFileExists(archive))
        return std::nullopt;
    const std::optional<Record> record = readRecord(root, n);
    if (record && record->state == kDone)
        return YearOpened{record->when.date(), true, {}};
    if (!record) {
        if (const auto date = openingMovementsDate(archive, workgroup))
            return YearOpened{*date, false, {}};
    }
    // An opening of ours that did not end starts again, unless the year has been worked in since.
    const QString work = workSinceOpening(root, n, workgroup, record);
    if (work.isEmpty())
        return std::nullopt;
    return YearOpened{record ? record->when.date() : QDate(), record.has_value(), work};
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

namespace {

// The notes of the steps as the record holds them, to be written again.
QString notesOf(const Record& r) {
    if (!r.noted)
        return {};
    return QStringLiteral("%1=%2\n%3=%4\n%5=%6\n%7=%8\n")
        .arg(note::Step, r.step, note::Articles)
        .arg(r.noted->articles)
        .arg(note::Accounting)
        .arg(r.noted->accounting)
        .arg(note::AccountingNumber)
        .arg(r.noted->accountingNumber, 0, 'f', 0);
}

} // namespace

void recordOpeningDone(const QString& root, int n) {
    const std::optional<Record> r = readRecord(root, n);
    QString notes;
    // Once the accounting step has ended its copies are the rows numbered 1 to the highest it gave.
    if (r && r->noted && r->step == QStringLiteral("contabilita")) {
        const auto highest = static_cast<qint64>(r->noted->accountingNumber);
        notes = notesOf(*r) +
                QStringLiteral("%1=%2\n").arg(note::Copies,
                                              highest > 0 ? QStringLiteral("1-%1").arg(highest) : QString());
    }
    writeRecord(root, n, kDone, notes);
}

std::optional<NumberRanges> recordedAccountingCopies(const QString& root, int n) {
    const std::optional<Record> r = readRecord(root, n);
    if (!r || r->state != kDone)
        return std::nullopt;
    return r->copies;
}

void recordOpeningUpdated(const QString& root, int n, const NumberRanges& copies, const QString& changes) {
    const std::optional<Record> r = readRecord(root, n);
    QString text = r ? notesOf(*r) : QString();
    text += QStringLiteral("%1=%2\n").arg(note::Copies, rangesText(copies));
    // The earlier updates stay listed, the newest last; a line holds no line break.
    if (r)
        for (const QString& line : r->updates)
            text += line + u'\n';
    QString what = changes;
    what.replace(u'\n', u' ').replace(u'\r', u' ');
    text += QStringLiteral("%1=%2\n%3=%4\n")
                .arg(note::Updated, Clock::now().toString(Qt::ISODate), note::Update, what);
    // The day the year was opened stays the record's own.
    writeRecord(root, n, kDone, text, r ? r->when : QDateTime());
}

void recordOpeningStep(const QString& root, int n, const QString& workgroup, OpeningStep step) {
    Ceilings noted =
        rowsOfArchive(layout::companyArchivePath(root, n, newYear()), workgroup, StockMovements::Left);
    if (step != OpeningStep::AccountingCarried) {
        // The accounting step still to come copies at most every closing movement, numbered from 1.
        const Ceilings closing = rowsOfArchive(layout::companyArchivePath(root, n, closingYear()), workgroup,
                                               StockMovements::Left);
        noted.accounting = std::max(noted.accounting, closing.accounting);
        noted.accountingNumber = std::max(noted.accountingNumber, static_cast<double>(closing.accounting));
    }
    static const char* const kSteps[] = {"svuotamento", "magazzino", "contabilita"};
    writeRecord(root, n, kInProgress,
                QStringLiteral("%1=%2\n%3=%4\n%5=%6\n%7=%8\n")
                    .arg(note::Step, QString::fromLatin1(kSteps[static_cast<int>(step)]), note::Articles)
                    .arg(noted.articles)
                    .arg(note::Accounting)
                    .arg(noted.accounting)
                    .arg(note::AccountingNumber)
                    .arg(noted.accountingNumber, 0, 'f', 0));
}

} // namespace rp
