#include "year_opening/year_opening_run.h"

#include "accounting/opening_accounting_movements.h"
#include "archive/archive_copies.h"
#include "archive/archive_identity.h"
#include "archive/archive_triggers.h"
#include "archive/closing_archive_check.h"
#include "archive/company_discovery.h"
#include "archive/new_archive_initialisation.h"
#include "archive/opening_record.h"
#include "archive/safety_copy_record.h"
#include "archive/tables.h"
#include "db/connection.h"
#include "db/recordset.h"
#include "db/storage.h"
#include "db/transaction.h"
#include "db/workgroup.h"
#include "installation/layout.h"
#include "platform/control_characters.h"
#include "platform/error.h"
#include "platform/installation_lock.h"
#include "platform/path_mapper.h"
#include "platform/settings.h"
#include "platform/version.h"
#include "platform/years.h"
#include "report/run_collector.h"
#include "restore/data_folder_restore.h"
#include "run_state/company_job.h"
#include "run_state/form.h"
#include "run_state/progress_meter.h"
#include "run_state/step_status.h"
#include "stock/opening_stock_movements.h"
#include "stock/stock_recomputation.h"
#include "year_opening/opening_update.h"
#include "year_opening/run_preview.h"
#include "year_opening/run_trail.h"

#include <QStringList>
#include <algorithm>
#include <array>
#include <optional>

namespace rp {

namespace {

// What the run shows and writes.
namespace text {
const QString kFinalTitle = kRunTitle + QStringLiteral(" 2005");
const QString kConfirm =
    QStringLiteral("Prima di continuare è preferibile scollegare tutti gli utenti\r\nContinuare?");
const QString kGeneralError = QStringLiteral("ERRORE GENERALE, contattare l'assistenza! ");
const QString kNoSpace = QStringLiteral("La riapertura non può iniziare: lo spazio libero non basta");
const QString kRestoringStock = QStringLiteral("RIPRISTINO MAGAZZINO AZIENDA N. %1 IN CORSO...");
const QString kCompanyDone = QStringLiteral("Riapertura nuovo esercizio per L'azienda: ");
const QString kDone = QStringLiteral(" eseguita");
const QString kDoneWithErrors = QStringLiteral(" eseguita con errori");
const QString kNotDone = QStringLiteral(" non eseguita: ");
// The name under which a record of a finished opening that cannot be written is reported.
const QString kRecordProcedure = QStringLiteral("REGISTRA_RIAPERTURA");
const QString kLeftAlone = QStringLiteral("Azienda N. %1 non elaborata: %2");
const QString kReopenQuestion = QStringLiteral(
    "L'esercizio %2 dell'azienda N. %1 è %3.\r\nRiaprirlo sostituisce la cartella %4 e "
    "il nuovo archivio %5 con la copia dell'anno di chiusura: quanto registrato nel nuovo esercizio "
    "resterà solo nella copia di sicurezza.\r\nRiaprire l'esercizio %2 dell'azienda N. %1?");
const QString kReopening = QStringLiteral("Azienda N. %1: esercizio %2 %3, riaperto su richiesta");
// The new archive was not emptied: nothing more is written into it.
const QString kNotEmptied = QStringLiteral(
    "lo svuotamento del nuovo archivio non è riuscito (%1); la cartella %2 resta registrata come "
    "riapertura non conclusa e sarà rifatta dalla prossima riapertura");
const QString kInterrupted = QStringLiteral("Riapertura interrotta dall'utente");
const QString kInterruptedAtTheEnd = QStringLiteral(
    "Riapertura interrotta dall'utente durante l'ultima azienda: l'azienda è stata conclusa e non ne "
    "restano altre da aprire");
const QString kNotChosen = QStringLiteral("non scelta");
const QString kNothingToOpen = QStringLiteral(
    "Nessuna azienda da aprire: non è stata fatta alcuna copia di sicurezza e nulla è cambiato");
const QString kNothingToOpenWithErrors = QStringLiteral(
    "Nessuna azienda da aprire (con errori): non è stata fatta alcuna copia di sicurezza e nulla è cambiato");
const QString kSummaryUnattended = QStringLiteral("Esito di ogni azienda:");
const QString kNotOpenToUpdate =
    QStringLiteral("esercizio %1 non aperto: non aggiornato (lo apre la riapertura)");
const QString kOpenYearQuestion = QStringLiteral("L'esercizio %2 dell'azienda N. %1 è %3.");
const QString kOpenYearDetail = QStringLiteral(
    "Aggiorna l'apertura: porta nel nuovo esercizio le registrazioni tardive del %1 (magazzino e "
    "contabilità) e conserva quanto registrato nel %2.\nLascia com'è: l'azienda non è toccata.\n"
    "Riapri da capo: sostituisce il nuovo esercizio con la copia dell'anno di chiusura.");
const QString kUpdating =
    QStringLiteral("Azienda N. %1: esercizio %2 %3, apertura da aggiornare su richiesta");
const QString kCompanyUpdated = QStringLiteral("Aggiornamento dell'apertura per l'azienda: ");
const QString kUpdateProcedure = QStringLiteral("AGGIORNA_APERTURA");
const QString kUpdateDone = QStringLiteral("apertura aggiornata (%1)");
const QString kUpdateWould = QStringLiteral("l'aggiornamento cambierebbe: %1");
const QString kNothingToUpdate = QStringLiteral("apertura già aggiornata: nessuna modifica");
const QString kUpdateFailed = QStringLiteral("apertura non aggiornata: %1");
const QString kUnusable = QStringLiteral("L'installazione non è utilizzabile: %1");
const QString kCheckLogon = QStringLiteral(
    "Controllare l'utente e la password ([logon] user e password) nel file delle impostazioni %1");
const QString kReportNotWritten = QStringLiteral("Rapporto della riapertura non scritto: %1");
const QString kSummaryInterrupted = QStringLiteral(
    "Le aziende non elaborate saranno aperte dalla prossima riapertura; quelle concluse restano aperte");
const QString kRunSucceeded = QStringLiteral("RIAPERTURA ARCHIVI CONCLUSA CON SUCCESSO!");
const QString kRunHadErrors = QStringLiteral("RIAPERTURA ARCHIVI CONCLUSA CON ERRORI!");
const QString kUpdateSucceeded = QStringLiteral("AGGIORNAMENTO APERTURE CONCLUSO CON SUCCESSO!");
const QString kUpdateHadErrors = QStringLiteral("AGGIORNAMENTO APERTURE CONCLUSO CON ERRORI!");
const QString kUpdatesSucceeded = QStringLiteral("AGGIORNAMENTO DELLE APERTURE ESEGUITO CORRETTAMENTE");
const QString kUpdatesHadErrors = QStringLiteral("AGGIORNAMENTO DELLE APERTURE ESEGUITO CON ERRORI");
const QString kOpeningSucceeded = QStringLiteral("APERTURA NUOVO ESERCIZIO ESEGUITA CORRETTAMENTE");
const QString kOpeningHadErrors = QStringLiteral("APERTURA NUOVO ESERCIZIO ESEGUITA CON ERRORI");
// Lines of the summary that the final message carries as its detail.
const QString kSummaryCompany = QStringLiteral("Azienda N. %1 (%2):%3");
const QString kSummaryNoCompany = QStringLiteral("Nessuna azienda elaborata");
const QString kSummaryDiscoveryError = QStringLiteral("Ricerca delle aziende con errori");
const QString kSummaryCopyError = QStringLiteral("Creazione dei nuovi archivi con errori");
const QString kSummaryNotActive = QStringLiteral(
    "Nessuna azienda elaborata: %1 archivi trovati non sono riconosciuti come attivi perché il "
    "percorso dell'installazione %2 contiene '*'");
const QString kTriggersNotRun =
    QStringLiteral("Attenzione: l'archivio %1 definisce trigger (%2); la riapertura non li esegue");
} // namespace text

// Thrown at a point where the run may stop when the user has asked it to.
struct StopRequested {};

// Marks the window's run as in progress for as long as it lives.
class RunInProgress {
public:
    explicit RunInProgress(Form& form)
        : form_(form) {
        form_.runInProgress = true;
    }
    ~RunInProgress() { form_.runInProgress = false; }
    RunInProgress(const RunInProgress&) = delete;
    RunInProgress& operator=(const RunInProgress&) = delete;

private:
    Form& form_;
};

// One press of the run button: the confirmation, the set-up, the archive
// preparation, every company in turn and the closing messages.
class YearOpeningRun {
public:
    YearOpeningRun(Form& form, const RunOptions& options)
        : form_(form)
        , options_(options)
        , report_(form, options.reportNote)
        , progress_(form.port()) {
        if (options.updateOnly)
            report_.reportAnUpdate();
    }
    // The window's state outlives the run: it must not keep pointing at the run's meter.
    ~YearOpeningRun() { form_.progress = nullptr; }
    YearOpeningRun(const YearOpeningRun&) = delete;
    YearOpeningRun& operator=(const YearOpeningRun&) = delete;

    RunResult execute();

private:
    enum class Start { Confirmed, NotConfirmed, NoSpace, NotCopyable, Failed, Unusable };
    Start begin();
    RunOutcome work();
    bool confirmed(RunPreview& preview);
    void checkCompanyLogon();
    void planProgress(const RunPreview& preview);
    void openInstallationFile(const QString& connectionText, const QStringList& files);
    void openSystemDatabase();
    void lockWindow();
    void resolveInstallation();
    void holdInstallation();
    void tellRecovered();
    void refuseDataFolderLeadingOutside();
    void openLog();
    bool prepareArchives();
    void decideCompaniesLeftAlone();
    bool reopenAllowed(int n, const YearOpened& opened);
    StepStatus leaveCompanyAlone(int n, const QString& name, const QString& why,
                                 CompanyFate fate = CompanyFate::LeftAlone);
    void tellCompany(const QString& text, MessageIcon icon);
    void companyEnded(int n, CompanyFate fate, const QString& why = {});
    bool anyCompanyToOpen() const;
    QList<int> companiesToOpen() const;
    void takeSafetyCopy(bool& copied);
    std::shared_ptr<const report::RunReport> endReport(RunOutcome outcome);
    void addNotStarted();
    StepStatus updateCompany(int n, const QString& name);
    void recordCompanyDone(int n, StepStatus& status);
    StepStatus noteStep(int n, OpeningStep step);
    std::vector<std::filesystem::path> checkClosingArchives();
    void processCompanies();
    void notReached(int n);
    std::optional<StepStatus> processCompany(int n, const QString& slot);
    void warnAboutTriggers(const QString& closingArchive);
    QString readCompanyName(const QString& companyKey);
    void restoreClosingStock(int n, const QString& companyKey);
    RunOutcome finish();
    void stopIfRequested() const;
    RunOutcome interrupted(bool afterTheLastCompany);
    bool stopAsked() const { return options_.stopRequest && options_.stopRequest->load() != 0; }
    void showGeneralError(const Error& e);
    void showGeneralError(const QString& description);

    Form& form_;
    const RunOptions& options_;
    // Held for the whole run: no restore, and no run of another process, meanwhile.
    std::optional<InstallationLock> lock_;
    // What an interrupted restore had left, put right before the run began.
    QStringList recovered_;
    // The closing archives' movements, summed while the archives are copied.
    std::optional<MovementSumsAhead> sumsAhead_;
    // Declared before the recordsets so that they are let go first.
    db::Connection connection_;
    db::Recordset systemRow_;
    db::Recordset companyName_;
    bool preparationErrors_ = false;
    bool companyErrors_ = false;
    // Where the files that could not be opened were looked for, and the setting that moves them.
    QString notFoundHint_;
    long stopError_ = 0;
    QStringList summary_;
    // Control totals read after every step, and the report written at the end of the run.
    report::RunCollector report_;
    // What the confirmation showed: the companies found, chosen and checked.
    std::optional<RunPreview> preview_;
    QString unusable_;
    ProgressMeter progress_;
    // Companies the user did not choose: left as they are, not an error.
    std::array<bool, 10> notChosen_{};
    // Companies this program had opened whole before: left as they are, not an error either.
    std::array<bool, 10> doneBefore_{};
    // After its checks the run found no company to open: it makes no safety copy.
    bool nothingToOpen_ = false;
    // Who, where, when; the safety copy's record and the history line. Begun with the work.
    std::optional<RunTrail> trail_;
    // Companies whose opened year is brought up to date instead of opened.
    std::array<bool, 10> updating_{};
    bool updateFoundChanges_ = false;
};

RunResult YearOpeningRun::execute() {
    const Start start = begin();
    if (start == Start::NotConfirmed)
        return {};
    if (start == Start::Unusable) {
        return {RunOutcome::Stopped, nullptr, err::BadSetting, !notFoundHint_.isEmpty(), unusable_};
    }
    if (start == Start::NoSpace)
        return {RunOutcome::Stopped, nullptr, err::DiskFull, false, {}};
    if (start == Start::NotCopyable)
        return {RunOutcome::Stopped, nullptr, err::PermissionDenied, false, {}};
    const RunOutcome outcome = start == Start::Failed ? RunOutcome::Stopped : work();
    // Every run that started leaves its report, a failed one too, and its line in the history.
    RunResult result{outcome, endReport(outcome), stopError_, !notFoundHint_.isEmpty(), {}};
    result.unattended = form_.unattended;
    result.updateFoundChanges = updateFoundChanges_;
    return result;
}

// The installation found and what the run would do there shown with the question; only read,
// nothing is written before the user says yes. A safety copy that cannot fit is not begun: the
// run is refused before the question.
YearOpeningRun::Start YearOpeningRun::begin() {
    // What concerns the whole installation: with any of it wrong no company can be opened.
    try {
        openSystemDatabase();
        resolveInstallation();
        checkCompanyLogon();
    } catch (const Error& e) {
        unusable_ = text::kUnusable.arg(e.description());
        if (e.number() == err::CannotOpen && (e.description().contains(QStringLiteral("password errata")) ||
                                              e.description().contains(QStringLiteral("utente sconosciuto"))))
            unusable_ += QStringLiteral(". ") + text::kCheckLogon.arg(Settings::configPath());
        if (!notFoundHint_.isEmpty())
            unusable_ += QStringLiteral("\n\n") + notFoundHint_;
        return Start::Unusable;
    }
    try {
        preview_ = previewRun(form_.root, form_.workgroup, options_.reopen, options_.askBeforeReopening,
                              options_.companies, options_.updateOnly);
    } catch (const Error& e) {
        showGeneralError(e);
        return Start::Failed;
    } catch (const std::exception& e) {
        showGeneralError(QString::fromLocal8Bit(e.what()));
        return Start::Failed;
    }
    if (const QString unreadable = preview_->notCopyable(); !unreadable.isEmpty()) {
        form_.message(unreadable, MessageButtons::Ok, MessageIcon::Critical, kRunTitle,
                      preview_->companyLines(), preview_->summary());
        return Start::NotCopyable;
    }
    if (!preview_->enoughSpace()) {
        form_.message(text::kNoSpace, MessageButtons::Ok, MessageIcon::Critical, kRunTitle,
                      preview_->companyLines(), preview_->summary());
        return Start::NoSpace;
    }
    // A check only reads: nothing to confirm.
    if (!options_.checkOnly && !confirmed(*preview_))
        return Start::NotConfirmed;
    planProgress(*preview_);
    return Start::Confirmed;
}

RunOutcome YearOpeningRun::work() {
    trail_.emplace(options_.updateOnly ? QStringLiteral("update") : QStringLiteral("run"));
    try {
        lockWindow();
        holdInstallation();
        refuseDataFolderLeadingOutside();
        openLog();
        tellRecovered();
        if (!prepareArchives())
            return RunOutcome::Stopped;
        processCompanies();
        sumsAhead_.reset();
        // A stop asked during the last company found no company left to stop before: it is still
        // the user's stop, and the outcome says so.
        if (stopAsked())
            return interrupted(true);
        return finish();
    } catch (const StopRequested&) {
        return interrupted(false);
    } catch (const ProgramEnded&) {
        // Nothing pending is committed: the run's objects are released as it unwinds.
        return RunOutcome::ProgramEnded;
    } catch (const Error& e) {
        showGeneralError(e);
    } catch (const std::exception& e) {
        showGeneralError(QString::fromLocal8Bit(e.what()));
    }
    return RunOutcome::Stopped;
}

// The question, with what the run is about to do and the companies it found: those it can open are
// chosen unless the user unticks them; the others are listed with the reason, and cannot be chosen.
bool YearOpeningRun::confirmed(RunPreview& preview) {
    std::vector<CompanyChoice> choices;
    for (const RunPreview::Company& c : preview.companies) {
        const bool openable = c.problem.isEmpty() && (!c.opened || c.reopened || options_.askBeforeReopening);
        // An open year is ticked only when asked for; ticking it in the window leads to the question
        // about opening it again.
        choices.push_back({c.number, c.line(), openable, openable && c.chosen && (!c.opened || c.reopened)});
    }
    bool unattended = options_.unattended;
    if (form_.port().confirmRun(text::kConfirm, kRunTitle, preview.summary(), choices,
                                options_.offerUnattended ? &unattended : nullptr) != MessageAnswer::Yes)
        return false;
    form_.unattended = unattended;
    for (RunPreview::Company& c : preview.companies) {
        const auto choice = std::find_if(choices.begin(), choices.end(),
                                         [&](const CompanyChoice& x) { return x.number == c.number; });
        if (choice != choices.end() && choice->selectable)
            c.chosen = choice->chosen;
    }
    return true;
}

// The workgroup file of the companies' archives checked with the run's logon before the question
// (the system database's was checked when it was opened). It lives in the data folder: when that is
// missing, a restore was interrupted and the run puts the folder back once it holds the installation;
// the logon is checked where the first archive is opened.
void YearOpeningRun::checkCompanyLogon() {
    if (!entryExists(form_.root + layout::kDataFolder))
        return;
    const Settings& s = settings();
    db::checkLogon(toHostPath(form_.workgroup), form_.workgroup, s.user, s.password);
}

// The work the run is about to do, for its progress: the safety copy, then each company it opens.
void YearOpeningRun::planProgress(const RunPreview& preview) {
    std::vector<ProgressMeter::PlannedCompany> planned;
    for (const RunPreview::Company& c : preview.companies)
        if (c.willOpen())
            planned.push_back({c.number, c.work});
    progress_.plan(preview.safetyCopyBytes, planned);
    form_.progress = &progress_;
}

// Opens the run's connection. When it fails because one of `files` (the database and
// the workgroup file it needs) is missing, the general error will say where each was
// looked for on this host and which setting chooses that folder.
void YearOpeningRun::openInstallationFile(const QString& connectionText, const QStringList& files) {
    try {
        connection_.open(connectionText);
    } catch (const Error&) {
        try {
            QStringList missing;
            for (const QString& file : files) {
                if (!regularFileExists(file))
                    missing << file;
            }
            notFoundHint_ = whereLookedFor(missing);
        } catch (const Error&) {
            // a drive that is not mapped: the error being thrown says so already
        }
        throw;
    }
}

// The system database and its first row. A table without rows stops the run.
void YearOpeningRun::openSystemDatabase() {
    openInstallationFile(
        layout::systemConnectionText(form_.programFiles),
        {layout::systemWorkgroupPath(form_.programFiles), layout::systemDatabasePath(form_.programFiles)});
    systemRow_.open(QStringLiteral("select * from ") + db::quoteIdentifier(tables::system_db::Table),
                    connection_, db::CursorType::Keyset, db::LockType::ReadOnly);
    systemRow_.moveFirst();
    if (systemRow_.eof())
        throw Error(err::NoCurrentRecord, QStringLiteral("La tabella system non contiene righe"));
}

// From here on neither button can be pressed and the years cannot be edited.
void YearOpeningRun::lockWindow() {
    form_.setEnabled(Control::cmd, false);
    form_.setEnabled(Control::cmdChiudi, false);
    form_.port().setLocked(Control::txtDbNew, true);
    form_.port().setLocked(Control::txtDbOld, true);
}

// The installation root and the workgroup file. The inputs are consulted only as far
// as the rules need them.
void YearOpeningRun::resolveInstallation() {
    const layout::Installation installation = layout::resolveInstallation(
        form_.port().selectedPosition(Control::cmbSorgente), form_.port().value(Control::chkUlmo) != 0,
        form_.programFiles, [this] { return systemRow_.field(tables::system_db::Percorso).toText(); });
    form_.root = installation.root;
    form_.workgroup = installation.workgroup;

    // The system database is not read again: let it go now, so that no connection of
    // ours is open on a file while the folders are copied.
    systemRow_.close();
    connection_.close();
}

// The installation's lock, shared with restores; then what a killed restore left is put right, so
// that the run finds the data folder in its place. An installation root that does not exist has
// nothing to lock: the log's folder is missing too, and the run stops there.
void YearOpeningRun::holdInstallation() {
    if (!entryExists(form_.root))
        return;
    try {
        lock_.emplace(form_.root);
    } catch (const Error& e) {
        report_.writeNoFiles(e.description()); // nothing goes into an installation another one holds
        throw;
    }
    recovered_ = restore::recoverInterruptedRestore(form_.root);
}

// What was put right before the run, in the event list, the log and a message.
void YearOpeningRun::tellRecovered() {
    for (const QString& line : recovered_) {
        form_.note(line);
        report_.note(line);
        // The line is in the event list already: a run left to itself does not stop for it.
        if (!form_.unattended)
            form_.message(line, MessageButtons::Ok, MessageIcon::Information, kRunTitle);
    }
}

// A data folder (or log folder) reached through a link that leads outside the installation: the
// run would write where neither its safety copy nor a dry run's scratch copy reaches. Stops the run.
void YearOpeningRun::refuseDataFolderLeadingOutside() {
    if (const auto why = dataFolderLeadsOutside(form_.root))
        throw Error(err::PathFileAccess, *why);
}

// The log file. A second run in the same window keeps writing to the stream already open.
void YearOpeningRun::openLog() {
    if (form_.port().value(Control::chklog) == 1 && !form_.log.isOpen())
        form_.log.open(layout::logFilePath(form_.root));
}

// Discovery and the new-year folders, with the safety copy of the whole data folder before any archive
// is copied or changed. When the safety copy fails the run stops there.
bool YearOpeningRun::prepareArchives() {
    if (discoverCompanies(form_) == StepStatus::ReportedError) {
        preparationErrors_ = true;
        summary_ << text::kSummaryDiscoveryError;
    }
    decideCompaniesLeftAlone();
    // A check only reads: no safety copy, no new-year copy.
    if (options_.checkOnly)
        return true;
    std::vector<std::filesystem::path> closingArchives = checkClosingArchives();
    // The companies being updated get no new-year copy: the copies pass them over as left alone. One
    // whose closing archive failed its checks is left alone indeed.
    for (size_t i = 0; i < updating_.size(); ++i) {
        if (updating_[i] && !form_.leftAlone[i].isEmpty())
            updating_[i] = false;
        else if (updating_[i])
            form_.leftAlone[i] = QStringLiteral("aggiornamento");
    }
    const auto unmarkUpdates = [this] {
        for (size_t i = 0; i < updating_.size(); ++i)
            if (updating_[i])
                form_.leftAlone[i].clear();
    };
    stopIfRequested();
    // A retry with every company open already (or left out) changes nothing: no copy is made, and
    // the companies are named with their reasons as they are passed over.
    if (!anyCompanyToOpen()) {
        nothingToOpen_ = true;
        return true;
    }
    // Their movements summed ahead of the rebuilds while the archives are copied: the copies leave a
    // core idle.
    sumsAhead_.emplace(std::move(closingArchives));
    progress_.begin(WorkStep::SafetyCopy);
    bool copied = false;
    takeSafetyCopy(copied);
    if (!copied) {
        unmarkUpdates();
        sumsAhead_.reset();
        report_.setStopReason(QStringLiteral("copia di salvataggio non riuscita"));
        form_.setEnabled(Control::cmd, true);
        form_.setEnabled(Control::cmdChiudi, true);
        return false;
    }
    form_.tick(Control::chkCopia);
    stopIfRequested();
    progress_.begin(WorkStep::NewYearCopies);
    if (copyNewYearArchives(form_) == StepStatus::ReportedError) {
        preparationErrors_ = true;
        summary_ << text::kSummaryCopyError;
    }
    unmarkUpdates();
    sumsAhead_->copiesDone();
    return true;
}

// Before anything is copied: the companies the run leaves untouched. Those whose data are reached
// through a link that leads outside the data folder, and those whose new year is open already
// unless opening them again was asked for (and, in the window, confirmed).
void YearOpeningRun::decideCompaniesLeftAlone() {
    form_.leftAlone.fill(QString());
    notChosen_.fill(false);
    doneBefore_.fill(false);
    for (int n = 1; n <= layout::kCompanySlots; ++n) {
        if (!layout::CompanySlot::parse(form_.companies[static_cast<size_t>(n - 1)]).active)
            continue;
        QString& leftAlone = form_.leftAlone[static_cast<size_t>(n - 1)];
        const RunPreview::Company* found = preview_ ? preview_->company(n) : nullptr;
        const bool chosen = !found || found->chosen;
        if (const auto link = linkLeadingOutside(form_.root, n)) {
            leftAlone = *link;
            continue;
        }
        if (found && !found->problem.isEmpty()) {
            leftAlone = found->problem;
            continue;
        }
        const std::optional<YearOpened> opened = newYearAlreadyOpen(form_.root, n, form_.workgroup);
        updating_[static_cast<size_t>(n - 1)] = false;
        if (options_.updateOnly) {
            // Only open years are updated; the others are the run's to open, and no error here.
            if (chosen && opened && opened->inUse.isEmpty()) {
                updating_[static_cast<size_t>(n - 1)] = true;
            } else {
                leftAlone = !chosen  ? text::kNotChosen
                            : opened ? opened->line()
                                     : text::kNotOpenToUpdate.arg(newYearText());
                notChosen_[static_cast<size_t>(n - 1)] = !chosen || !opened;
            }
            continue;
        }
        if (opened && ((!chosen && !options_.reopen.contains(n)) || !reopenAllowed(n, *opened))) {
            if (!updating_[static_cast<size_t>(n - 1)]) {
                // Opened whole by this program, with its day, and nothing entered since: a retry's
                // business.
                const bool ours = opened->openedWholeHere();
                leftAlone = ours ? opened->retryLine() : opened->line();
                doneBefore_[static_cast<size_t>(n - 1)] = ours;
            }
        } else if (!opened && !chosen) {
            leftAlone = text::kNotChosen;
            notChosen_[static_cast<size_t>(n - 1)] = true;
        }
    }
}

// Opening an open year again is asked for by its company's number, or confirmed in the window.
bool YearOpeningRun::reopenAllowed(int n, const YearOpened& opened) {
    bool allowed = options_.reopen.contains(n);
    if (!allowed && options_.askBeforeReopening && opened.inUse.isEmpty()) {
        // First what to do with it: update its opening (the default), leave it, or open it again.
        const OpenYearChoice choice = form_.port().askAboutOpenYear(
            text::kOpenYearQuestion.arg(QString::number(n), newYearText(), opened.state()),
            text::kOpenYearDetail.arg(closingYearText(), newYearText()), kRunTitle);
        if (choice == OpenYearChoice::Update) {
            updating_[static_cast<size_t>(n - 1)] = true;
            form_.note(text::kUpdating.arg(QString::number(n), newYearText(), opened.state()));
            return false;
        }
        if (choice == OpenYearChoice::Leave)
            return false;
    }
    if (!allowed && options_.askBeforeReopening) {
        const QString question =
            text::kReopenQuestion.arg(QString::number(n), newYearText(), opened.state(),
                                      layout::companyYearFolder(form_.root, n, newYear()),
                                      layout::companyArchivePath(form_.root, n, newYear()));
        allowed = form_.message(question, MessageButtons::YesNo, MessageIcon::Exclamation, kRunTitle) ==
                  MessageAnswer::Yes;
    }
    if (allowed)
        form_.note(text::kReopening.arg(QString::number(n), newYearText(), opened.state()));
    return allowed;
}

// A company the run leaves untouched: why, in the event list, the log, the report and the summary.
// One the user did not choose is no error and needs no message.
StepStatus YearOpeningRun::leaveCompanyAlone(int n, const QString& name, const QString& why,
                                             CompanyFate fate) {
    if (connection_.isOpen())
        connection_.close();
    form_.note(text::kLeftAlone.arg(QString::number(n), why));
    report_.note(why);
    companyEnded(n, fate, why);
    summary_ << text::kSummaryCompany.arg(QString::number(n), name, QStringLiteral(" ") + why);
    if (fate == CompanyFate::LeftAlone &&
        (notChosen_[static_cast<size_t>(n - 1)] || doneBefore_[static_cast<size_t>(n - 1)]))
        return StepStatus::Ok;
    tellCompany(text::kCompanyDone + name + text::kNotDone + why, MessageIcon::Exclamation);
    return StepStatus::ReportedError;
}

// A company's closing message: a box, or in a run left to itself a line of the event list, the log
// and the report.
void YearOpeningRun::tellCompany(const QString& text, MessageIcon icon) {
    if (form_.unattended)
        report_.note(text);
    form_.tell(text, icon, kRunTitle);
}

// What became of company n, for the report, the safety copy's record and the history.
void YearOpeningRun::companyEnded(int n, CompanyFate fate, const QString& why) {
    report_.companyEnded(fateText(fate));
    if (trail_)
        trail_->company(n, fate, why);
}

// Whether any active company is still to be worked on after the checks and choices.
bool YearOpeningRun::anyCompanyToOpen() const {
    return !companiesToOpen().isEmpty();
}

QList<int> YearOpeningRun::companiesToOpen() const {
    QList<int> open;
    for (int n = 1; n <= layout::kCompanySlots; ++n)
        if (layout::CompanySlot::parse(form_.companies[static_cast<size_t>(n - 1)]).active &&
            (form_.leftAlone[static_cast<size_t>(n - 1)].isEmpty() || updating_[static_cast<size_t>(n - 1)]))
            open << n;
    return open;
}

// The safety copy of the whole data folder, and its record: what it was taken before.
void YearOpeningRun::takeSafetyCopy(bool& copied) {
    QString folder;
    copied = makeSafetyCopy(form_, form_.root + layout::kDataFolder, &folder);
    if (!copied)
        return;
    if (const QString problem = trail_->copyTaken(folder, companiesToOpen()); !problem.isEmpty()) {
        form_.note(problem);
        summary_ << problem;
    }
}

// The report ended, with who ran the run, where and when; then the safety copy's record and the
// history say how it ended. What of them cannot be written is said in the event list and the log
// (and, before the final message, in its summary): it does not change how the run ended.
std::shared_ptr<const report::RunReport> YearOpeningRun::endReport(RunOutcome outcome) {
    if (!trail_)
        return report_.finish(outcome);
    if (!report_.finished()) {
        report::RunDetails details;
        details.started = trail_->started();
        details.user = trail_->user();
        details.host = trail_->host();
        details.version = programVersion();
        details.years = trail_->years();
        details.settingsFile = Settings::configPath();
        details.safetyCopy = trail_->safetyCopy();
        report_.setRunDetails(details);
    }
    std::shared_ptr<const report::RunReport> written = report_.finish(outcome);
    // Only a run that holds the installation writes into it: another run's or restore's is left alone.
    // A check only reads: it leaves no line in the history either.
    for (const QString& warning :
         trail_->finish(lock_ && !options_.checkOnly ? form_.root : QString(), outcome, written.get())) {
        summary_ << warning;
        try {
            form_.note(warning);
        } catch (const Error&) {
            // a log that cannot be written either: the final message still says it
        }
    }
    return written;
}

// Companies the run was to open and never reached (it was stopped first): listed as such.
void YearOpeningRun::addNotStarted() {
    if (!trail_ || !preview_)
        return;
    for (const int n : companiesToOpen()) {
        if (trail_->heardOf(n))
            continue;
        const RunPreview::Company* found = preview_->company(n);
        const QString name = found && !found->name.isEmpty() ? found->name : layout::companyKey(n);
        report_.companyNotStarted(n, layout::companyKey(n), name, fateText(CompanyFate::NotStarted));
        trail_->company(n, CompanyFate::NotStarted);
    }
}

// What a step left in the new archive, noted in the record of the opening in progress, so that a
// later run tells the opening's own rows from work entered since. A note that cannot be written
// leaves the earlier ones, which still hold; it is an error of the company, whose record then stays
// "in corso".
StepStatus YearOpeningRun::noteStep(int n, OpeningStep step) {
    try {
        recordOpeningStep(form_.root, n, form_.workgroup, step);
        return StepStatus::Ok;
    } catch (const Error& e) {
        form_.reportStepError(e.number(), e.description(), text::kRecordProcedure);
        report_.note(e.description());
        return StepStatus::ReportedError;
    }
}

// Every step of the company succeeded: its new year is open from now on, and a later run leaves
// it alone. A company with errors keeps its record of an opening in progress, so that the next run
// opens it again. A record that cannot be written is an error of the company.
void YearOpeningRun::recordCompanyDone(int n, StepStatus& status) {
    if (status != StepStatus::Ok)
        return;
    try {
        recordOpeningDone(form_.root, n);
    } catch (const Error& e) {
        form_.reportStepError(e.number(), e.description(), text::kRecordProcedure);
        report_.note(e.description());
        status = StepStatus::ReportedError;
    }
}

// Every active company's closing archive is asked, before anything is written, for the
// tables and columns the steps read there. A company whose archive lacks any is left alone: it
// gets no new-year folder and nothing of it is changed; the others go on. Returns the archives
// that were opened (with the run's logon) and lack nothing, in company order.
std::vector<std::filesystem::path> YearOpeningRun::checkClosingArchives() {
    std::vector<std::filesystem::path> opened;
    for (int n = 1; n <= layout::kCompanySlots; ++n) {
        const layout::CompanySlot company =
            layout::CompanySlot::parse(form_.companies[static_cast<size_t>(n - 1)]);
        QString& leftAlone = form_.leftAlone[static_cast<size_t>(n - 1)];
        if (!company.active || !leftAlone.isEmpty() || !regularFileExists(company.archivePath))
            continue;
        QStringList missing;
        std::filesystem::path file;
        try {
            db::Connection archive;
            archive.open(layout::companyConnectionText(company.archivePath, form_.workgroup));
            file = archive.hostFile();
            missing = missingInClosingArchive(archive);
        } catch (const Error&) {
            continue; // an archive that cannot be opened stops the run where the company is opened
        }
        if (missing.isEmpty()) {
            opened.push_back(file);
            continue;
        }
        leftAlone = incompleteArchiveLine(layout::companyKey(n), company.archivePath, missing);
    }
    return opened;
}

// Every active company, in number order.
void YearOpeningRun::processCompanies() {
    int notActive = 0;
    for (int n = 1; n <= layout::kCompanySlots; ++n) {
        const QString slot = form_.companies[static_cast<size_t>(n - 1)];
        if (slot.isEmpty()) {
            notReached(n);
            continue;
        }
        stopIfRequested();
        const std::optional<StepStatus> status = processCompany(n, slot);
        if (!status && !layout::CompanySlot::parse(slot).active)
            ++notActive;
        if (status && *status == StepStatus::ReportedError)
            companyErrors_ = true;
    }
    // Archives found whose slot the '*' of the root splits elsewhere: nothing is done for
    // them, and the run says so instead of reporting success.
    if (notActive > 0) {
        const QString line = text::kSummaryNotActive.arg(QString::number(notActive), form_.root);
        form_.note(line);
        summary_ << line;
        preparationErrors_ = true;
    }
}

// A company whose folder the checks found but could not read has no slot: discovery did not reach
// its archive. It is named in the event list, the log, the report and the summary, as an error.
void YearOpeningRun::notReached(int n) {
    const RunPreview::Company* found = preview_ ? preview_->company(n) : nullptr;
    if (!found || found->problem.isEmpty())
        return;
    const QString name = found->name.isEmpty() ? layout::companyKey(n) : found->name;
    form_.note(text::kLeftAlone.arg(QString::number(n), found->problem));
    report_.note(text::kLeftAlone.arg(QString::number(n), found->problem));
    summary_ << text::kSummaryCompany.arg(QString::number(n), name, QStringLiteral(" ") + found->problem);
    if (trail_)
        trail_->company(n, CompanyFate::LeftAlone, found->problem);
    companyErrors_ = true;
}

// One company, from its slot to its message. Empty when the company is skipped.
std::optional<StepStatus> YearOpeningRun::processCompany(int n, const QString& slot) {
    const layout::CompanySlot company = layout::CompanySlot::parse(slot);
    if (!company.active)
        return std::nullopt;

    form_.clear(Control::chkCreazioneMagazzino);
    form_.clear(Control::chkCreazioneMovimContabili);
    form_.clear(Control::chkInizializzazione);
    form_.clear(Control::chkRipristinoMagazzino);
    form_.setCaption(Control::lblAziendaLavorata, QString::number(n));

    // An archive that vanished since discovery is passed over without a word.
    const QString& closingArchive = company.archivePath;
    if (!regularFileExists(closingArchive))
        return std::nullopt;

    const QString key = layout::companyKey(n);
    if (connection_.isOpen())
        connection_.close();
    // A company left alone because its checks failed may have an archive that does not open: it is
    // named by what the checks read, or by its key.
    if (const QString& why = form_.leftAlone[static_cast<size_t>(n - 1)]; !why.isEmpty()) {
        const RunPreview::Company* found = preview_ ? preview_->company(n) : nullptr;
        const QString name = found && !found->name.isEmpty() ? found->name : key;
        form_.setCaption(Control::lblAzienda, name);
        report_.companyStarted(n, key, name, closingArchive);
        return leaveCompanyAlone(n, name, why);
    }
    openInstallationFile(layout::companyConnectionText(closingArchive, form_.workgroup), {form_.workgroup});
    const QString name = readCompanyName(key);
    form_.setCaption(Control::lblAzienda, name);
    if (updating_[static_cast<size_t>(n - 1)]) {
        connection_.close();
        return updateCompany(n, name);
    }
    report_.companyStarted(n, key, name, closingArchive);
    // Until the company ends, an error that stops the run leaves it part-way.
    trail_->company(n, CompanyFate::Failed, QStringLiteral("riapertura fermata a metà"));
    warnAboutTriggers(closingArchive);

    // A new-year folder that is a closing one was not copied into: nothing of the company is
    // changed, its closing archive included.
    if (const auto conflict = newYearFolderConflict(form_, n)) {
        connection_.close();
        report_.note(*conflict);
        companyEnded(n, CompanyFate::LeftAlone, *conflict);
        tellCompany(text::kCompanyDone + name + text::kDoneWithErrors, MessageIcon::Exclamation);
        summary_ << text::kSummaryCompany.arg(QString::number(n), name, text::kDoneWithErrors);
        return StepStatus::ReportedError;
    }

    progress_.begin(WorkStep::ClosingStock, n);
    restoreClosingStock(n, key);
    CompanyJob job = form_.job(n);
    report_.stepDone(report::Step::ClosingStock, StepStatus::Ok);

    // Each step reports its own failure. A new archive that was not emptied still holds the closing
    // year's movements: nothing is added to them, and the company is left for the next run.
    progress_.begin(WorkStep::Initialisation, n);
    QString notEmptied;
    const StepStatus emptied =
        report_.stepDone(report::Step::Initialisation, emptyNewArchive(form_, job, &notEmptied));
    if (emptied != StepStatus::Ok)
        return leaveCompanyAlone(
            n, name, text::kNotEmptied.arg(notEmptied, layout::companyYearFolder(form_.root, n, newYear())),
            CompanyFate::Failed);
    StepStatus status = noteStep(n, OpeningStep::Emptied);
    progress_.begin(WorkStep::OpeningStock, n);
    status = worst(status, report_.stepDone(report::Step::OpeningStock, writeOpeningStock(form_, job)));
    status = worst(status, noteStep(n, OpeningStep::StockCarried));
    progress_.begin(WorkStep::Accounting, n);
    status = worst(
        status, report_.stepDone(report::Step::Accounting, carryAccountingMovements(form_, job, &report_)));
    status = worst(status, noteStep(n, OpeningStep::AccountingCarried));
    recordCompanyDone(n, status);

    // A value not of its column's kind was left out somewhere: the company's figures are not whole.
    if (report_.oddValuesOfCurrent() > 0)
        status = StepStatus::ReportedError;
    const bool ok = status == StepStatus::Ok;
    const QString outcome = ok ? text::kDone : text::kDoneWithErrors;
    companyEnded(n, ok ? CompanyFate::Opened : CompanyFate::OpenedWithErrors);
    tellCompany(text::kCompanyDone + name + outcome,
                ok ? MessageIcon::Information : MessageIcon::Exclamation);
    summary_ << text::kSummaryCompany.arg(QString::number(n), name, outcome);
    return status;
}

// A company whose opened year is brought up to date: what changed (or, in a check, would change)
// in the event list, the log, the report and the summary. A failure leaves its new archive as it was.
StepStatus YearOpeningRun::updateCompany(int n, const QString& name) {
    StepStatus status = StepStatus::Ok;
    QString outcome;
    std::optional<CompanyUpdate> done;
    QString failure;
    // The report's entry for the company, without the readings of an opening's steps: the update's
    // own lines and totals say what it found, and its work does not share the archives with them.
    const CompanyJob job = form_.job(n);
    report_.companyUpdating(n, job.key, name, job.closingArchive, job.newArchive);
    try {
        done = updateOpenedYear(form_, job, !options_.checkOnly, sumsAhead_ ? &*sumsAhead_ : nullptr);
    } catch (const Error& e) {
        form_.reportStepError(e.number(), e.description(), text::kUpdateProcedure);
        failure = e.description();
    }
    if (done) {
        const CompanyUpdate& update = *done;
        for (const QString& line : update.lines()) {
            form_.note(line);
            report_.note(line);
        }
        for (const report::Check& check : update.controls)
            report_.check(check);
        if (update.changed() || update.needsAttention())
            updateFoundChanges_ = true;
        if (update.needsAttention() || report_.oddValuesOfCurrent() > 0)
            status = StepStatus::ReportedError;
        if (!update.changed() && !update.needsAttention())
            outcome = text::kNothingToUpdate;
        else
            outcome = (options_.checkOnly ? text::kUpdateWould : text::kUpdateDone).arg(update.summary());
    } else {
        report_.note(failure);
        status = StepStatus::ReportedError;
        outcome = text::kUpdateFailed.arg(failure);
    }
    report_.note(outcome);
    // A failed update left its archives as they were (its one transaction undone), and so did a check.
    const bool changed = done && done->changed() && !options_.checkOnly;
    companyEnded(n, changed ? CompanyFate::Updated : CompanyFate::LeftAlone, outcome);
    if (!options_.checkOnly)
        tellCompany(text::kCompanyUpdated + name + QStringLiteral(": ") + outcome,
                    status == StepStatus::Ok ? MessageIcon::Information : MessageIcon::Exclamation);
    summary_ << text::kSummaryCompany.arg(QString::number(n), name, QStringLiteral(" ") + outcome);
    return status;
}

// Triggers of the closing archive (the new one is its copy) are never run: the engine's
// connections have them off. The log and the report say that there are some.
void YearOpeningRun::warnAboutTriggers(const QString& closingArchive) {
    const QStringList triggers = archiveTriggers(connection_);
    if (triggers.isEmpty())
        return;
    const QString warning = text::kTriggersNotRun.arg(closingArchive, triggers.join(QStringLiteral(", ")));
    form_.note(warning);
    report_.note(warning);
}

// The company's name from its own row of AZIENDE. No row, or a
// Null name, stops the run.
QString YearOpeningRun::readCompanyName(const QString& companyKey) {
    if (companyName_.isOpen())
        companyName_.close();
    const QString sql = QStringLiteral("select * from %1 where rp_fold(%2) = rp_fold(?)")
                            .arg(db::quoteIdentifier(tables::aziende::Table),
                                 db::quoteIdentifier(tables::aziende::IdAzienda));
    companyName_.open(sql, connection_, db::CursorType::Keyset, db::LockType::ReadOnly,
                      {db::Value(companyKey)});
    return companyName_.field(tables::aziende::RagioneSociale1).toText();
}

// The closing archive's stock rebuilt inside one transaction.
// A failure leaves the transaction, which discards what it holds, and stops the run.
void YearOpeningRun::restoreClosingStock(int n, const QString& companyKey) {
    db::Transaction transaction(connection_, db::Transaction::OnUnwind::RollBack);
    form_.setProgressLine(text::kRestoringStock.arg(n));
    report_.closingStockRebuilt(
        rebuildStock(form_, connection_, companyKey, sumsAhead_ ? &*sumsAhead_ : nullptr));
    transaction.commit();
    connection_.close();
}

// The closing progress line and message, which say whether any step reported an error.
RunOutcome YearOpeningRun::finish() {
    bool errors = preparationErrors_ || companyErrors_;
    progress_.finish();
    if (summary_.isEmpty())
        summary_ << text::kSummaryNoCompany;
    // The report is written first: a run whose report could not be written did not end well.
    const std::shared_ptr<const report::RunReport> written =
        endReport(errors ? RunOutcome::CompletedWithErrors : RunOutcome::Completed);
    if (!written->notWritten.isEmpty()) {
        errors = true;
        const QString line = text::kReportNotWritten.arg(written->notWritten);
        form_.note(line);
        summary_ << line;
    }
    form_.setEnabled(Control::cmdChiudi, true);
    if (nothingToOpen_) {
        const QString line = errors ? text::kNothingToOpenWithErrors : text::kNothingToOpen;
        form_.setProgressLine(line);
        form_.message(line, MessageButtons::Ok, errors ? MessageIcon::Exclamation : MessageIcon::Information,
                      text::kFinalTitle, {}, summary_.join(u'\n'));
        return errors ? RunOutcome::CompletedWithErrors : RunOutcome::Completed;
    }
    if (options_.updateOnly)
        form_.setProgressLine(errors ? text::kUpdateHadErrors : text::kUpdateSucceeded);
    else
        form_.setProgressLine(errors ? text::kRunHadErrors : text::kRunSucceeded);
    // A run left to itself shows every company's end at once; the control totals follow in the final
    // message's detail.
    const QString atOnce =
        form_.unattended ? text::kSummaryUnattended + u'\n' + summary_.join(u'\n') : QString();
    summary_ << QString() << report::summaryLines(*written);
    const QString& ended = options_.updateOnly ? (errors ? text::kUpdatesHadErrors : text::kUpdatesSucceeded)
                                               : (errors ? text::kOpeningHadErrors : text::kOpeningSucceeded);
    form_.message(ended, MessageButtons::Ok, errors ? MessageIcon::Exclamation : MessageIcon::Information,
                  text::kFinalTitle, summary_.join(u'\n'), atOnce);
    return errors ? RunOutcome::CompletedWithErrors : RunOutcome::Completed;
}

void YearOpeningRun::stopIfRequested() const {
    if (stopAsked())
        throw StopRequested();
}

// Stopped at the user's request between two companies: every company is either opened whole or
// left for the next run. The event list, the log and the report say so; the final message
// carries the summary so far.
RunOutcome YearOpeningRun::interrupted(bool afterTheLastCompany) {
    if (connection_.isOpen())
        connection_.close();
    form_.setEnabled(Control::cmdChiudi, true);
    const QString line = afterTheLastCompany ? text::kInterruptedAtTheEnd : text::kInterrupted;
    form_.note(line);
    // The stop is the run's, not the last company's: the report says it in its header.
    report_.setStopReason(line);
    addNotStarted();
    summary_ << (afterTheLastCompany ? line : text::kSummaryInterrupted);
    const QString atOnce =
        form_.unattended ? text::kSummaryUnattended + u'\n' + summary_.join(u'\n') : QString();
    const std::shared_ptr<const report::RunReport> written = endReport(RunOutcome::Interrupted);
    summary_ << QString() << report::summaryLines(*written);
    form_.message(line, MessageButtons::Ok, MessageIcon::Exclamation, text::kFinalTitle, summary_.join(u'\n'),
                  atOnce);
    return RunOutcome::Interrupted;
}

void YearOpeningRun::showGeneralError(const Error& e) {
    stopError_ = e.number();
    showGeneralError(e.description());
}

// The run's one handler: the message, and nothing else (no button enabled, the log left open).
void YearOpeningRun::showGeneralError(const QString& description) {
    report_.setStopReason(description);
    const QString hint = notFoundHint_.isEmpty() ? QString() : QStringLiteral("\n\n") + notFoundHint_;
    form_.message(text::kGeneralError + description + hint, MessageButtons::Ok, MessageIcon::Critical,
                  kRunTitle);
}

} // namespace

RunResult runYearOpening(Form& form, const RunOptions& options) {
    // A click on cmd while a run is in progress (a step enables it again) is ignored.
    if (form.runInProgress)
        return {};
    const RunInProgress inProgress(form);
    YearOpeningRun run(form, options);
    return run.execute();
}

} // namespace rp
