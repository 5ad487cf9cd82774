#pragma once

#include "accounting/accounting_movement_writer.h"
#include "report/background_readings.h"
#include "report/control_totals.h"
#include "report/run_report.h"
#include "run_state/run_outcome.h"
#include "run_state/step_status.h"

#include <QSet>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace rp {
class Form;
}

namespace rp::report {

// Gathers the run report while a year-opening run works: after each step of a
// company it reads that step's control totals from the archives, and it hears
// from the accounting writer what became of each movement. At the end it writes
// the report beside the log file. It never changes what the run does: a total
// that cannot be read becomes a note in the report, never an error of the run.
class RunCollector final : public AccountingMovementObserver, public OddValueSink {
public:
    // `note` goes at the top of the report. The run hands the collector to the
    // accounting step as the writer's observer.
    RunCollector(Form& form, const QString& note);
    ~RunCollector();
    RunCollector(const RunCollector&) = delete;
    RunCollector& operator=(const RunCollector&) = delete;

    // A company whose closing archive the run has opened and named: the totals
    // of both archives before anything is changed.
    void companyStarted(int n, const QString& companyKey, const QString& name, const QString& closingArchive);
    // A step of the current company has returned; its totals are read now.
    // Returns `status`, so that the call can wrap the step's own.
    StepStatus stepDone(Step step, StepStatus status);
    // The current company's closing stock was rebuilt with sums from `from`.
    void closingStockRebuilt(SumsServedBy from);
    void setStopReason(const QString& reason);
    // Who ran the run, where, when, and the safety copy it made.
    void setRunDetails(const RunDetails& details) { report_.run = details; }
    // How the current company ended ("aperta", "lasciata com'è"...).
    void companyEnded(const QString& state);
    // A company the run was to open and never reached: listed, with nothing read.
    void companyNotStarted(int n, const QString& companyKey, const QString& name, const QString& state);
    // Company n's opened year is brought up to date: its entry names both archives and takes the
    // update's checks (check()) instead of the readings of an opening's steps.
    void companyUpdating(int n, const QString& companyKey, const QString& name, const QString& closingArchive,
                         const QString& newArchive);
    // A control total of the current company that its update read.
    void check(const Check& check);
    // The run updates opened years: the report says so.
    void reportAnUpdate() { report_.update = true; }
    // The report is kept in memory only, for the reason given: the installation is another
    // run's or restore's to write to.
    void writeNoFiles(const QString& reason) { noFiles_ = reason; }
    // A line for the current company's notes (a warning of the run).
    void note(const QString& text);

    void movementStored(const QString& table) override;
    void movementNotStored(const QString& table, const AccountingMovement& movement, MovementOutcome outcome,
                           const QString& failure) override;
    // Kept for the current company unless it has been met already.
    bool oddValueMet(const OddValue& value) override;
    // Odd values of the company being worked on: such a company ends with errors.
    qsizetype oddValuesOfCurrent() const;

    // Ends the report and writes it beside the log file (once: later calls give
    // back the same report).
    std::shared_ptr<const RunReport> finish(RunOutcome outcome);
    bool finished() const { return finished_ != nullptr; }

private:
    CompanyReport* current();
    void takeNewArchiveBefore(CompanyReport& c);
    void takeClosingMovements(CompanyReport& c);
    void takeOpening(CompanyReport& c);
    void takeReadings();
    void readClosingAfter(CompanyReport& c);
    void readInitialised(CompanyReport& c);
    void readOpening(CompanyReport& c);
    void startSourceReading();
    void readAccounting(CompanyReport& c);
    // The odd values a reading of totals met, named with the company and the archive.
    void reportOdd(const CompanyReport& c, OddValues& odd, const QString& archive);

    Form& form_;
    QString note_;
    QString noFiles_;
    RunReport report_;
    std::shared_ptr<const RunReport> finished_;
    std::filesystem::path closingFile_;
    std::filesystem::path newFile_;
    QStringList documentTables_;
    // What became of each movement given to the writer (hundreds of thousands), in order;
    // the details only of the few that were not stored, in the same order.
    std::vector<MovementOutcome> attempts_;
    std::vector<NotCarried> notStored_;
    AccountingRows accountingBefore_;
    QSet<QString> oddSeen_; // identities of the current company's odd values
    // Readings of totals running on threads of their own, each with the place among the company's
    // notes where a failure of it belongs. Declared last: they are waited for before anything else goes.
    qsizetype newArchiveNoteAt_ = 0;
    qsizetype closingMovementsNoteAt_ = 0;
    qsizetype openingNoteAt_ = 0;
    BackgroundReadings readings_;
};

} // namespace rp::report
