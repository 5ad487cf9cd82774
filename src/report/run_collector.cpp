#include "report/run_collector.h"

#include "archive/tables.h"
#include "db/statement.h"
#include "installation/layout.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/path_mapper.h"
#include "platform/years.h"
#include "report/control_totals.h"
#include "report/not_carried.h"
#include "report/outcome_text.h"
#include "report/report_files.h"
#include "run_state/form.h"

#include <array>
#include <exception>
#include <optional>

namespace rp::report {

namespace {

namespace mc = tables::mov_cont;

const QString kClosingArea = QStringLiteral("Ripristino magazzino chiusura");
const QString kOpeningArea = QStringLiteral("Movimenti di apertura");
const QString kNewStockArea = QStringLiteral("Giacenze nuovo archivio");
const QString kAccountingArea = QStringLiteral("Movimenti contabili");

QString depositLabel(int n) {
    return QStringLiteral("Deposito %1").arg(tables::mov_mag::depositCode(n));
}

const QString kNewArchiveBefore = QStringLiteral("Nuovo archivio prima dell'inizializzazione");
const QString kClosingAfter = QStringLiteral("Archivio di chiusura dopo il ripristino");

// Runs one reading of totals; a failure becomes a note of the company, at `noteAt` among its notes
// (a reading done in the background tells its failure where the reading began).
template <typename F> void readingAt(CompanyReport& c, qsizetype noteAt, const QString& what, F&& read) {
    QString failure;
    try {
        read();
        return;
    } catch (const Error& e) {
        failure = e.description();
    } catch (const std::exception& e) {
        failure = QString::fromLocal8Bit(e.what());
    }
    c.notes.insert(std::min(noteAt, c.notes.size()),
                   QStringLiteral("%1: totali non leggibili (%2)").arg(what, failure));
}

template <typename F> void reading(CompanyReport& c, const QString& what, F&& read) {
    readingAt(c, c.notes.size(), what, std::forward<F>(read));
}

// A company's entry in the report, before anything of it is read.
CompanyReport entryOf(int n, const QString& companyKey, const QString& name) {
    CompanyReport c;
    c.number = n;
    c.key = companyKey;
    c.name = name;
    return c;
}

} // namespace

RunCollector::RunCollector(Form& form, const QString& note)
    : form_(form)
    , note_(note) {
    report_.closingYear = closingYear();
    report_.newYear = newYear();
    form_.oddValues = this;
}

RunCollector::~RunCollector() {
    if (form_.oddValues == this)
        form_.oddValues = nullptr;
    // A reading still running is waited for by its future: it never outlives the paths it reads.
}

bool RunCollector::oddValueMet(const OddValue& value) {
    CompanyReport* c = current();
    if (!c)
        return true;
    if (!oddSeen_.contains(value.identity())) {
        oddSeen_.insert(value.identity());
        c->oddValues.push_back(value);
        return true;
    }
    return false;
}

qsizetype RunCollector::oddValuesOfCurrent() const {
    return report_.companies.empty() ? 0 : static_cast<qsizetype>(report_.companies.back().oddValues.size());
}

void RunCollector::reportOdd(const CompanyReport& c, OddValues& odd, const QString& archive) {
    for (OddValue& v : odd) {
        v.company = c.key;
        v.archive = archive;
        form_.reportOddValue(v);
    }
    odd.clear();
}

CompanyReport* RunCollector::current() {
    return report_.companies.empty() ? nullptr : &report_.companies.back();
}

void RunCollector::companyStarted(int n, const QString& companyKey, const QString& name,
                                  const QString& closingArchive) {
    takeReadings();
    CompanyReport c = entryOf(n, companyKey, name);
    c.closingArchive = closingArchive;
    c.newArchive = layout::stepArchivePath(form_.root, companyKey, newYear());
    closingFile_.clear();
    newFile_.clear();
    documentTables_.clear();
    attempts_.clear();
    notStored_.clear();
    accountingBefore_ = {};
    oddSeen_.clear();

    reading(c, QStringLiteral("Archivio di chiusura"), [&] {
        closingFile_ = toHostPath(c.closingArchive);
        const ReadOnlyArchive closing(closingFile_);
        c.closingBefore = readStock(closing, false);
    });
    // The new archive is counted while the closing stock is rebuilt (another file); the counts are
    // taken in before the new archive's initialisation begins.
    reading(c, kNewArchiveBefore, [&] {
        newFile_ = toHostPath(c.newArchive);
        newArchiveNoteAt_ = c.notes.size();
        readings_.startNewArchive(newFile_);
    });
    report_.companies.push_back(std::move(c));
}

// The counts of the new archive before its initialisation, put where they would have been read.
void RunCollector::takeNewArchiveBefore(CompanyReport& c) {
    std::optional<BackgroundReadings::NewArchive> taken = readings_.takeNewArchive();
    if (!taken)
        return;
    BackgroundReadings::NewArchive& r = *taken;
    readingAt(c, newArchiveNoteAt_, kNewArchiveBefore, [&] {
        documentTables_ = r.documentTables;
        if (r.failure)
            std::rethrow_exception(r.failure);
        c.initialisation = std::move(r.initialisation);
        c.counters = std::move(r.counters);
    });
}

// Every reading still running, taken in: at the next company and at the end of the run.
void RunCollector::takeReadings() {
    if (CompanyReport* c = current()) {
        takeNewArchiveBefore(*c);
        takeClosingMovements(*c);
        takeOpening(*c);
    }
    // The source movements count only for the accounting step's own reading.
    readings_.dropSourceMovements();
}

void RunCollector::companyEnded(const QString& state) {
    if (CompanyReport* c = current())
        c->state = state;
}

void RunCollector::companyNotStarted(int n, const QString& companyKey, const QString& name,
                                     const QString& state) {
    takeReadings();
    CompanyReport c = entryOf(n, companyKey, name);
    c.state = state;
    report_.companies.push_back(std::move(c));
}

void RunCollector::companyUpdating(int n, const QString& companyKey, const QString& name,
                                   const QString& closingArchive, const QString& newArchive) {
    companyNotStarted(n, companyKey, name, QString());
    CompanyReport& c = report_.companies.back();
    c.closingArchive = closingArchive;
    c.newArchive = newArchive;
    c.updated = true;
}

void RunCollector::check(const Check& check) {
    if (CompanyReport* c = current())
        c->checks.push_back(check);
}

void RunCollector::note(const QString& text) {
    if (CompanyReport* c = current())
        c->notes << text;
}

StepStatus RunCollector::stepDone(Step step, StepStatus status) {
    CompanyReport* c = current();
    if (!c)
        return status;
    c->steps[static_cast<size_t>(step)] =
        status == StepStatus::Ok ? StepResult::Ok : StepResult::ReportedError;
    switch (step) {
    case Step::ClosingStock:
        takeNewArchiveBefore(*c);
        readClosingAfter(*c);
        startSourceReading();
        break;
    case Step::Initialisation:
        readInitialised(*c);
        break;
    case Step::OpeningStock:
        takeClosingMovements(*c);
        readOpening(*c);
        break;
    case Step::Accounting:
        readAccounting(*c);
        break;
    }
    return status;
}

void RunCollector::closingStockRebuilt(SumsServedBy from) {
    if (CompanyReport* c = current())
        c->closingSums = from;
}

void RunCollector::setStopReason(const QString& reason) {
    report_.stopReason = reason;
}

void RunCollector::movementStored(const QString& /*table*/) {
    attempts_.push_back(MovementOutcome::Stored);
}

void RunCollector::movementNotStored(const QString& /*table*/, const AccountingMovement& m,
                                     MovementOutcome outcome, const QString& failure) {
    notStored_.push_back(notCarried(m, outcome, failure, static_cast<qint64>(attempts_.size()) + 1));
    attempts_.push_back(outcome);
}

// The articles at once; the million movements on a thread of their own while the new archive is
// initialised and given its opening movements: no step writes the closing archive meanwhile.
void RunCollector::readClosingAfter(CompanyReport& c) {
    reading(c, kClosingAfter, [&] {
        ArticleKeys reachedKeys;
        OddValues odd;
        {
            const ReadOnlyArchive closing(closingFile_);
            c.closingAfter = readStockArticles(closing, &reachedKeys, &odd);
        }
        const bool keysEmpty = reachedKeys.empty();
        reportOdd(c, odd, c.closingArchive);
        closingMovementsNoteAt_ = c.notes.size();
        // The rebuild has named every odd quantity among the movements it summed, so a reading taken in
        // later adds no line out of place. A rebuild that reached no article may never have read the
        // movements: then they are read now, so that their lines come where they always did.
        readings_.startClosingMovements(closingFile_, std::move(reachedKeys), !keysEmpty);
        if (keysEmpty)
            takeClosingMovements(c);
    });
}

// The closing archive's movement sums, and the checks of the rebuilt stock against them, put where
// they would have been read.
void RunCollector::takeClosingMovements(CompanyReport& c) {
    if (!readings_.closingMovementsStarted())
        return;
    readingAt(c, closingMovementsNoteAt_, kClosingAfter, [&] {
        BackgroundReadings::ClosingMovements r = readings_.takeClosingMovements();
        c.closingAfter.movements = r.totals.movements;
        c.closingAfter.movementsWithoutArticle = r.totals.movementsWithoutArticle;
        c.closingAfter.qtaWithoutArticle = r.totals.qtaWithoutArticle;
        reportOdd(c, r.odd, c.closingArchive);
        for (int n = 1; n <= kStockDeposits; ++n) {
            const size_t i = static_cast<size_t>(n - 1);
            c.checks.push_back(
                {kClosingArea, depositLabel(n) + QStringLiteral(": giacenza ricostruita = movimenti"),
                 c.closingAfter.movements[i], c.closingAfter.stockRebuilt[i], Figure::Quantity});
        }
    });
}

// The opening readings and their checks, put where they would have been read.
void RunCollector::takeOpening(CompanyReport& c) {
    std::optional<BackgroundReadings::Opening> taken = readings_.takeOpening();
    if (!taken)
        return;
    BackgroundReadings::Opening& r = *taken;
    const qsizetype notesBefore = c.notes.size();
    readingAt(c, openingNoteAt_, QStringLiteral("Movimenti di apertura"), [&] {
        if (r.closingRead)
            reportOdd(c, r.closingOdd, c.closingArchive);
        if (r.failure)
            std::rethrow_exception(r.failure);
        reportOdd(c, r.newOdd, c.newArchive);
        OpeningTotals& totals = r.totals;
        totals.read = true;
        c.opening = totals;
        for (int j = 0; j < 2; ++j) {
            const size_t i = static_cast<size_t>(j);
            const QString dep = depositLabel(j + 1);
            c.checks.push_back({kOpeningArea,
                                dep + QStringLiteral(": movimenti = articoli con giacenza %1 in chiusura")
                                          .arg(tables::anag_art::giacenza(j + 1)),
                                static_cast<double>(totals.closingArticles[i]),
                                static_cast<double>(totals.movements[i]), Figure::Count});
            c.checks.push_back({kOpeningArea,
                                dep + QStringLiteral(": Qta dei movimenti = %1 di chiusura")
                                          .arg(tables::anag_art::giacenza(j + 1)),
                                totals.closingStock[i], totals.qta[i], Figure::Quantity});
        }
    });
    // A failure note of the first reading went in at its place: the second's comes after it.
    readingAt(c, openingNoteAt_ + (c.notes.size() - notesBefore),
              QStringLiteral("Giacenze del nuovo archivio"), [&] {
                  if (r.newStockFailure)
                      std::rethrow_exception(r.newStockFailure);
                  c.newStock = r.newStock;
                  reportOdd(c, r.newStockOdd, c.newArchive);
                  for (int n = 1; n <= kStockDeposits; ++n) {
                      const size_t i = static_cast<size_t>(n - 1);
                      c.checks.push_back(
                          {kNewStockArea,
                           depositLabel(n) + QStringLiteral(": giacenza = movimenti di apertura"),
                           c.newStock.movements[i], c.newStock.stockRebuilt[i], Figure::Quantity});
                  }
              });
}

void RunCollector::readInitialised(CompanyReport& c) {
    reading(c, QStringLiteral("Nuovo archivio dopo l'inizializzazione"), [&] {
        const ReadOnlyArchive created(newFile_);
        const std::vector<TableRows> after = readInitialisationRows(created, documentTables_);
        if (c.initialisation.size() != after.size())
            c.initialisation = after; // nothing was read before: the "after" counts alone
        for (size_t i = 0; i < after.size(); ++i)
            c.initialisation[i].after = after[i].before;
        const std::vector<CounterValues> counters = readCounters(created);
        if (c.counters.size() != counters.size())
            c.counters = counters;
        for (size_t i = 0; i < counters.size(); ++i)
            c.counters[i].after = counters[i].before;
    });
}

// The opening movements and the new archive's stock are read on a thread of their own while the
// accounting step copies its movements: that step writes no table these readings read.
void RunCollector::readOpening(CompanyReport& c) {
    openingNoteAt_ = c.notes.size();
    readings_.startOpening(closingFile_, newFile_);
    reading(c, QStringLiteral("Movimenti contabili prima della copia"), [&] {
        const ReadOnlyArchive created(newFile_);
        OddValues odd;
        accountingBefore_ = readAccountingRows(created, &odd);
        reportOdd(c, odd, c.newArchive);
        const QJsonValue counter = readCounter(created, tables::contatori::ProgrMovCont);
        if (counter.isDouble())
            c.accounting.counterBefore = counter.toDouble();
    });
}

// The closing archive's accounting movements are read on a thread of their own from here on, while
// the steps that follow only read that archive (the second core is mostly idle in the initialisation
// and the opening stock); their totals are made once the accounting step has said what became of each.
void RunCollector::startSourceReading() {
    readings_.startSourceMovements(closingFile_);
}

void RunCollector::readAccounting(CompanyReport& c) {
    takeOpening(c);
    AccountingTotals& a = c.accounting;
    a.attempted = static_cast<qint64>(attempts_.size());
    for (const MovementOutcome outcome : attempts_) {
        a.stored += outcome == MovementOutcome::Stored ? 1 : 0;
        a.refused += outcome == MovementOutcome::Refused ? 1 : 0;
        a.failed += outcome == MovementOutcome::Failed ? 1 : 0;
    }
    reading(c, QStringLiteral("Movimenti contabili"), [&] {
        std::optional<BackgroundReadings::SourceMovements> taken = readings_.takeSourceMovements();
        BackgroundReadings::SourceMovements source =
            taken ? std::move(*taken) : BackgroundReadings::readSourceMovementsNow(closingFile_);
        // The source rows in the order the step reads them: the n-th movement handed to the writer is the
        // n-th row.
        qint64 ordinal = 0;
        // Carried movements whose amount was 0 or Null: the writer leaves that column to the table's default.
        std::array<qint64, 3> leftToDefault{};
        size_t nextNotStored = 0;
        for (const SourceMovement& m : source.movements) {
            const size_t i = static_cast<size_t>(ordinal++);
            if (i >= attempts_.size())
                continue;
            if (attempts_[i] == MovementOutcome::Stored) {
                const std::array<double, 3> amounts = {m.amounts.imponibile, m.amounts.imposta,
                                                       m.amounts.totale};
                for (size_t k = 0; k < 3; ++k)
                    if (amounts[k] == 0)
                        ++leftToDefault[k];
                a.sourceCarried.imponibile += m.amounts.imponibile;
                a.sourceCarried.imposta += m.amounts.imposta;
                a.sourceCarried.totale += m.amounts.totale;
            } else if (nextNotStored < notStored_.size()) {
                NotCarried d = notStored_[nextNotStored++];
                d.rowId = m.rowId;
                d.amounts = m.amounts;
                a.notCarried.push_back(std::move(d));
            }
        }
        a.closingMovements = ordinal;
        OddValues odd = std::move(source.odd);
        reportOdd(c, odd, c.closingArchive);

        const ReadOnlyArchive created(newFile_);
        const AccountingRows after = readAccountingRows(created, &odd);
        reportOdd(c, odd, c.newArchive);
        a.copies = after.rows - accountingBefore_.rows;
        // The copies' amounts that the writer actually wrote: defaults of the unset columns are not carried.
        const QString newTable = created.table(mc::Table);
        const auto defaultOf = [&](const QString& name) {
            db::Statement d(
                created.database(),
                QStringLiteral(
                    "SELECT dflt_value FROM pragma_table_info(?1) WHERE name = ?2 COLLATE NOCASE"));
            d.bind(1, db::Value(newTable));
            d.bind(2, db::Value(name));
            if (!d.step() || d.isNull(0))
                return 0.0;
            QString text = d.columnText(0).trimmed();
            while (text.startsWith(QLatin1Char('(')) && text.endsWith(QLatin1Char(')')))
                text = text.mid(1, text.size() - 2).trimmed();
            return db::parseNumberText(text).value_or(0.0);
        };
        a.copiesAmounts = {after.amounts.imponibile - accountingBefore_.amounts.imponibile -
                               defaultOf(mc::ImponibileMovCont) * static_cast<double>(leftToDefault[0]),
                           after.amounts.imposta - accountingBefore_.amounts.imposta -
                               defaultOf(mc::ImpostaMovCont) * static_cast<double>(leftToDefault[1]),
                           after.amounts.totale - accountingBefore_.amounts.totale -
                               defaultOf(mc::TotaleMovCont) * static_cast<double>(leftToDefault[2])};
        const QJsonValue counter = readCounter(created, tables::contatori::ProgrMovCont);
        if (counter.isDouble())
            a.counterAfter = counter.toDouble();
        if (a.counterBefore && a.counterAfter)
            a.numbersLost = static_cast<qint64>(*a.counterAfter - *a.counterBefore) - a.copies;
        a.read = true;

        c.checks.push_back({kAccountingArea,
                            QStringLiteral("Movimenti in chiusura = copiati + rifiutati + non registrati"),
                            static_cast<double>(a.closingMovements),
                            static_cast<double>(a.copies + a.refused + a.failed), Figure::Count});
        c.checks.push_back({kAccountingArea,
                            QStringLiteral("Copie nel nuovo archivio = movimenti registrati"),
                            static_cast<double>(a.stored), static_cast<double>(a.copies), Figure::Count});
        c.checks.push_back({kAccountingArea, QStringLiteral("Imponibile: copie = movimenti copiati"),
                            a.sourceCarried.imponibile, a.copiesAmounts.imponibile, Figure::Amount});
        c.checks.push_back({kAccountingArea, QStringLiteral("Imposta: copie = movimenti copiati"),
                            a.sourceCarried.imposta, a.copiesAmounts.imposta, Figure::Amount});
        c.checks.push_back({kAccountingArea, QStringLiteral("Totale: copie = movimenti copiati"),
                            a.sourceCarried.totale, a.copiesAmounts.totale, Figure::Amount});
    });
}

std::shared_ptr<const RunReport> RunCollector::finish(RunOutcome outcome) {
    if (finished_)
        return finished_;
    takeReadings();
    describeOutcome(report_, outcome);
    report_.generatedAt = Clock::now();
    report_.root = form_.root;
    report_.note = note_;
    writeReportFiles(report_, noFiles_);
    // A report that could not be written leaves no clean run behind.
    if (!report_.notWritten.isEmpty() && outcome == RunOutcome::Completed)
        describeOutcome(report_, RunOutcome::CompletedWithErrors);
    finished_ = std::make_shared<const RunReport>(report_);
    return finished_;
}

} // namespace rp::report
