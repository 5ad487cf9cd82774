#pragma once

#include "report/run_report.h"
#include "run_state/run_outcome.h"

#include <QList>
#include <QString>
#include <atomic>
#include <memory>

namespace rp {
class Form;

// What a front end asks of a run besides the window's own state.
struct RunOptions {
    // A line put at the top of the run report (the dry run names its copy there).
    QString reportNote;
    // Companies whose new year is opened again although it is open already (their new-year
    // folder and archive replaced by a copy of the closing year's, the safety copy keeping them).
    QList<int> reopen;
    // The companies to open, by number; empty: every company found. The others are left as they
    // are ("non scelta") and do not count as errors.
    QList<int> companies;
    // The window asks, company by company, before opening a year again; the console does not
    // (only `reopen` opens a year again there). Its question offers to update the opening instead.
    bool askBeforeReopening = false;
    // The window offers "Non fermarti dopo ogni azienda" with its confirmation, ticked as
    // `unattended` says; a run left to itself tells each company's end in the event list and shows
    // one summary at the end.
    bool offerUnattended = false;
    bool unattended = false;
    // Only updates (`riapertura-cli update`): no year is opened; the chosen companies whose new year
    // is open are brought up to date with late entries in their closing year, keeping the new year's
    // work. A company whose new year is not open is left as it is (a run opens it).
    bool updateOnly = false;
    // With `updateOnly`: only reads. Every update is worked out and discarded, without a question,
    // a safety copy or the new-year copies; the result says whether anything would change.
    bool checkOnly = false;
    // Set (to the signal's number) when the user asks the run to stop. The run looks at it between
    // steps that leave the installation whole: before the safety copy, before the new-year copies
    // and before each company; a company in progress is finished first.
    const std::atomic<int>* stopRequest = nullptr;
};

// What a run leaves for the front ends.
struct RunResult {
    RunOutcome outcome = RunOutcome::NotStarted;
    // The run report, written beside the log file; empty when the run did not start.
    std::shared_ptr<const report::RunReport> report;
    // The number of the general error that stopped the run; 0 when none did.
    long stopError = 0;
    // The run stopped because the system database or a workgroup file is not where
    // the settings put drive C: (a first start without settings, most often).
    bool installationNotFound = false;
    // Why the installation cannot be used (the logon refused, the system database missing or
    // unreadable), found before the question: nothing was asked nor written. The front end shows
    // it; the console's status is then the one of unusable settings.
    QString unusable;
    // The choice "Non fermarti dopo ogni azienda" as the user left it in the confirmation.
    bool unattended = false;
    // An update changed something (with checkOnly: would change), or left copies to look at.
    bool updateFoundChanges = false;
};

// The click handler of cmd: the whole year opening, from the confirmation to
// the final message. Traps every error (general error message).
RunResult runYearOpening(Form& form, const RunOptions& options = {});

} // namespace rp
