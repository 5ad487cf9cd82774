#include "archive/new_archive_initialisation.h"

#include "archive/archive_identity.h"
#include "archive/table_existence.h"
#include "archive/tables.h"
#include "db/connection.h"
#include "db/statement.h"
#include "db/storage.h"
#include "platform/disk_space.h"
#include "platform/error.h"
#include "platform/path_mapper.h"
#include "platform/years.h"
#include "run_state/company_job.h"
#include "run_state/run_context.h"

#include <QDateTime>
#include <filesystem>
#include <vector>

namespace rp {

namespace {

namespace t = rp::tables;

const QString kProcedure = QStringLiteral("INIZIALIZZAZIONE_FILE");

// A statement that has changed the archive, kept so that it can be applied again.
struct Done {
    QString sql;
    std::vector<db::Value> params;
};

// Runs one step; a table that the archive lacks makes the step a no-op.
template <class Step> bool skippingMissingTable(Step&& step) {
    try {
        step();
        return true;
    } catch (const Error& e) {
        if (e.number() != err::TableNotFound)
            throw;
        return false;
    }
}

// Days from the management application's day 0.
double serialOf(const QDateTime& dt) {
    return static_cast<double>(db::kDayZero.daysTo(dt.date())) +
           dt.time().msecsSinceStartOfDay() / 86400000.0;
}

// The due date of a row as a point in time: a date, a date written as text, or a
// day serial number; nullopt when the value is none of these (the row stays).
std::optional<double> dueSerial(const db::Value& v) {
    switch (v.kind()) {
    case db::Value::Kind::DateTime:
        return serialOf(v.dateTime());
    case db::Value::Kind::Text: {
        const QDateTime dt = db::parseDateText(v.text());
        if (dt.isValid())
            return serialOf(dt);
        return std::nullopt;
    }
    case db::Value::Kind::Integer:
    case db::Value::Kind::Double:
        return v.toDouble();
    case db::Value::Kind::Null:
    case db::Value::Kind::Boolean:
    case db::Value::Kind::Time:
        break;
    }
    return std::nullopt;
}

class Initialisation {
public:
    Initialisation(RunContext& run, const CompanyJob& job)
        : run_(run)
        , job_(job) {}

    void run();
    // After a failure: what the second connection did stays, the rest is discarded.
    void keepSecondConnectionWork() noexcept;

private:
    void execute(const QString& sql, const std::vector<db::Value>& params = {});
    void deleteAll(const QString& table) {
        execute(QStringLiteral("DELETE FROM ") + db::quoteIdentifier(table));
    }
    void deleteExpiredDueDates();
    void emptyDocumentTables();
    void resetCounters();

    RunContext& run_;
    const CompanyJob& job_;
    db::Connection cn_;
    TableNames tables_;
    bool secondConnection_ = false;
    std::vector<Done> secondDone_;
};

// One engine handle stands for the procedure's two connections on the same
// file: the first one's deletions and the second one's work share its
// transaction, and the second one's statements are remembered so that a
// failure can keep them while discarding the first one's.
void Initialisation::execute(const QString& sql, const std::vector<db::Value>& params) {
    cn_.execute(sql, params);
    if (secondConnection_)
        secondDone_.push_back({sql, params});
}

void Initialisation::run() {
    run_.setProgressLine(QStringLiteral("STO INIZIALIZZANDO IL NUOVO ARCHIVIO..."));
    refuseClosingArchiveAsNew(job_);
    cn_.setConnectionString(job_.newConnection);
    cn_.open();
    cn_.beginTrans();

    for (const QString& table : t::movementTables())
        skippingMissingTable([&] { deleteAll(table); });
    skippingMissingTable([&] {
        execute(QStringLiteral("DELETE FROM %1 WHERE %2 <> 0")
                    .arg(db::quoteIdentifier(t::anag_art::Table),
                         db::quoteIdentifier(t::anag_art::ArticoloBloccato)));
    });
    // Rows are deleted from here on, never tables: the names are read once.
    tables_ = TableNames::read(cn_);
    if (tables_.contains(db::Value(t::scadenziario::Table)))
        skippingMissingTable([&] { deleteExpiredDueDates(); });

    // From here on the work is the second connection's: outside the transaction.
    secondConnection_ = true;
    emptyDocumentTables();
    run_.setProgressLine(QStringLiteral("STO RESETTANDO I PROGRESSIVI..."));
    resetCounters();

    cn_.commitTrans();
    cn_.close();
    run_.tick(Control::chkInizializzazione);
}

void Initialisation::deleteExpiredDueDates() {
    // Due before 31 December of the closing year, compared as dates whatever the stored form.
    const double limit = serialOf(QDateTime(QDate(closingYear(), 12, 31), QTime(0, 0)));
    const QString table = db::quoteIdentifier(t::scadenziario::Table);
    std::vector<qint64> expired;
    {
        db::Statement scan(cn_, QStringLiteral("SELECT rowid, %1 FROM %2")
                                    .arg(db::quoteIdentifier(t::scadenziario::Scadenza), table));
        const db::ColumnKind kind = scan.columnKind(1);
        while (scan.step()) {
            const auto due = dueSerial(scan.column(1, kind));
            if (due && *due < limit)
                expired.push_back(scan.columnInt64(0));
        }
    }
    db::Statement del(cn_, QStringLiteral("DELETE FROM %1 WHERE rowid = ?1").arg(table));
    for (qint64 row : expired) {
        del.bind(1, db::Value(row));
        del.exec();
    }
}

void Initialisation::emptyDocumentTables() {
    // The active causals and the name of their document tables.
    std::vector<db::Value> names;
    bool opened = false;
    skippingMissingTable([&] {
        db::Statement list(cn_, QStringLiteral("SELECT %1, %2 AS tabella FROM %3 WHERE %4 <> 0")
                                    .arg(db::quoteIdentifier(t::causali::TipoCausale),
                                         db::quoteIdentifier(t::causali::NomeTabellaArchiviazione),
                                         db::quoteIdentifier(t::causali::Table),
                                         db::quoteIdentifier(t::causali::AttivazioneCausale)));
        opened = true;
        const db::ColumnKind kind = list.columnKind(1);
        while (list.step())
            names.push_back(list.column(1, kind));
    });
    if (!opened)
        throw Error(err::ObjectClosed,
                    QStringLiteral("Operazione non consentita: l'elenco delle causali non è aperto"));
    if (names.empty())
        throw Error(err::NoCurrentRecord, QStringLiteral("Nessun record corrente: nessuna causale attiva"));

    const QStringList& kept = t::documents::keptNames();
    for (const db::Value& tabella : names) {
        // A Null name counts as kept; the kept names are compared exactly.
        if (tabella.isNull())
            continue;
        const QString name = tabella.toText();
        if (kept.contains(name, Qt::CaseSensitive))
            continue;
        // The name comes from the archive: it only ever names one table (blanks
        // after it are no part of a table name written in a statement).
        QString table = name;
        while (table.endsWith(QLatin1Char(' ')))
            table.chop(1);
        skippingMissingTable([&] { deleteAll(t::documents::headerTable(table)); });
        if (tables_.contains(db::Value(t::documents::detailTable(name))))
            skippingMissingTable([&] { deleteAll(t::documents::detailTable(table)); });
    }
}

void Initialisation::resetCounters() {
    const QString table = db::quoteIdentifier(t::contatori::Table);
    std::optional<qint64> firstRow;
    bool opened = false;
    skippingMissingTable([&] {
        db::Statement first(cn_, QStringLiteral("SELECT rowid FROM %1 ORDER BY rowid LIMIT 1").arg(table));
        opened = true;
        if (first.step())
            firstRow = first.columnInt64(0);
    });
    if (!opened)
        throw Error(err::ObjectClosed,
                    QStringLiteral("Operazione non consentita: la tabella dei contatori non è aperta"));
    if (!firstRow)
        throw Error(err::NoCurrentRecord,
                    QStringLiteral("Nessun record corrente nella tabella dei contatori"));

    const QStringList columns = cn_.columnNames(t::contatori::Table);
    QStringList sets;
    std::vector<db::Value> params;
    for (const QString& name : t::contatori::resetCounters()) {
        if (!columns.contains(name, Qt::CaseInsensitive))
            throw Error(err::ItemNotFound,
                        QStringLiteral("Elemento non trovato nell'insieme: campo '%1'").arg(name));
        params.emplace_back(0);
        sets << QStringLiteral("%1 = ?%2").arg(db::quoteIdentifier(name)).arg(params.size());
    }
    params.emplace_back(*firstRow);
    execute(QStringLiteral("UPDATE %1 SET %2 WHERE rowid = ?%3")
                .arg(table, sets.join(QStringLiteral(", ")))
                .arg(params.size()),
            params);
}

void Initialisation::keepSecondConnectionWork() noexcept {
    try {
        if (!cn_.isOpen())
            return;
        cn_.rollbackTrans();
        if (secondDone_.empty())
            return;
        cn_.beginTrans();
        for (const Done& d : secondDone_)
            cn_.execute(d.sql, d.params);
        cn_.commitTrans();
    } catch (...) {
        cn_.rollbackTrans();
    }
}

// A storage failure on a file system without room for the emptying: how much it needs (its journal
// holds at most every page of the archive) against what is free. Empty otherwise.
QString spaceShortage(const CompanyJob& job, const Error& e) {
    if (e.number() != err::StorageFailure)
        return {};
    try {
        const QString& archive = job.newArchive;
        const std::filesystem::path host = toHostPath(archive);
        std::error_code ec;
        const auto size = std::filesystem::file_size(host, ec);
        const std::optional<qint64> free = availableBytes(host.parent_path());
        if (ec || !free || *free >= static_cast<qint64>(size))
            return {};
        return QStringLiteral("; spazio su disco insufficiente per svuotare %1: servono fino a %2 liberi, "
                              "ce ne sono %3. Liberare almeno %4 e ripetere la riapertura")
            .arg(archive, sizeText(static_cast<qint64>(size)), sizeText(*free),
                 sizeText(static_cast<qint64>(size) - *free));
    } catch (const Error&) {
        return {};
    }
}

} // namespace

StepStatus emptyNewArchive(RunContext& run, const CompanyJob& job, QString* failure) {
    Initialisation step(run, job);
    try {
        step.run();
        return StepStatus::Ok;
    } catch (const Error& e) {
        step.keepSecondConnectionWork();
        const QString description = e.description() + spaceShortage(job, e);
        run.reportStepError(e.number(), description, kProcedure);
        if (failure)
            *failure = description;
        return StepStatus::ReportedError;
    }
}

} // namespace rp
