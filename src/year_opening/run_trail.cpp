/*
 * Collects what happens during a run and writes it to two places, the record in the safety copy
 * and the history line. The constructor fixes who, where and when, copyTaken writes a first
 * record, company notes the fates, and finish completes the record and appends the line. An Error
 * while writing becomes a returned warning instead of stopping the run.
 */
#include "year_opening/run_trail.h"

#include "installation/run_history.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/host_path_text.h"
#include "platform/path_mapper.h"
#include "platform/version.h"
#include "platform/who.h"
#include "platform/years.h"
#include "report/run_report.h"

namespace rp {

namespace {
const QString kRecordNotWritten = QStringLiteral(
    "Attenzione: la scheda della copia di sicurezza %1 non è stata scritta (%2); la copia resta "
    "utilizzabile");
const QString kHistoryNotWritten =
    QStringLiteral("Attenzione: la riga dello storico delle riaperture non è stata scritta: %1");
} // namespace

RunTrail::RunTrail(const QString& what)
    : started_(Clock::now()) {
    record_.what = what;
    record_.taken = started_;
    record_.user = currentUserName();
    record_.host = currentHostName();
    record_.version = programVersion();
    record_.years = closingYearText() + u'-' + newYearText();
}

QString RunTrail::copyTaken(const QString& copyFolder, const QList<int>& toOpen) {
    // Set before the write, so that after a failure finish still knows the copy and tries the
    // record again.
    copy_ = copyFolder;
    record_.taken = Clock::now();
    record_.toOpen = toOpen;
    try {
        writeSafetyCopyRecord(toHostPath(copy_), record_);
    } catch (const Error& e) {
        return kRecordNotWritten.arg(copy_, e.description());
    }
    return {};
}

void RunTrail::company(int n, CompanyFate fate, const QString& why) {
    // The run stores Failed when it starts opening a company and replaces it at the end, so an
    // error part-way leaves Failed standing.
    fates_[n] = {n, fate, why};
}

QStringList RunTrail::finish(const QString& root, RunOutcome outcome, const report::RunReport* report) {
    // The run can get here twice, from its closing message and again from execute; the first
    // call's outcome stands.
    if (finished_)
        return {};
    finished_ = true;
    QStringList warnings;
    SafetyCopyRecord ended = record_;
    ended.ended = Clock::now();
    ended.outcome = outcomeKey(outcome);
    for (const int n : record_.toOpen)
        if (!fates_.count(n))
            fates_[n] = {n, CompanyFate::NotStarted, {}};
    for (const auto& [n, c] : fates_)
        ended.companies.push_back(c);
    if (!copy_.isEmpty()) {
        try {
            writeSafetyCopyRecord(toHostPath(copy_), ended);
        } catch (const Error& e) {
            warnings << kRecordNotWritten.arg(copy_, e.description());
        }
    }
    // An empty root skips only the history line; the copy's record has been dealt with already.
    if (root.isEmpty())
        return warnings;
    history::Entry line;
    line.what = record_.what;
    line.start = started_;
    line.end = ended.ended;
    line.user = record_.user;
    line.host = record_.host;
    line.version = record_.version;
    line.years = record_.years;
    line.outcome = ended.outcome;
    line.safetyCopy = copy_;
    if (report && !report->htmlFile.empty())
        line.report = hostPathText(report->htmlFile);
    try {
        history::append(root, line);
    } catch (const Error& e) {
        warnings << kHistoryNotWritten.arg(e.description());
    }
    return warnings;
}

} // namespace rp
