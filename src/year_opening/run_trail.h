#pragma once

#include "archive/safety_copy_record.h"
#include "run_state/run_outcome.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <map>

namespace rp {

namespace report {
struct RunReport;
}

// The trail a run leaves for whoever looks back on it: who ran it, where, when and with which
// version; the record inside the safety copy it made (what the copy was taken before, and what the
// run then did to each company); the line of the installation's history. None of it changes what
// the run does or how it ends: what cannot be written is said, as a warning.
class RunTrail {
public:
    // The run begins now. `what` is "run", or "update" for a run that only updates openings.
    explicit RunTrail(const QString& what = QStringLiteral("run"));

    const QDateTime& started() const { return started_; }
    const QString& user() const { return record_.user; }
    const QString& host() const { return record_.host; }
    const QString& years() const { return record_.years; }
    // The safety copy made, as a Windows path; empty when the run made none.
    const QString& safetyCopy() const { return copy_; }

    // The safety copy has been made: its record is written at its top. Returns why it could not
    // be, or an empty text.
    QString copyTaken(const QString& copyFolder, const QList<int>& toOpen);
    // What became of company n; a later word for the same company replaces an earlier one.
    void company(int n, CompanyFate fate, const QString& why = {});
    bool heardOf(int n) const { return fates_.count(n) > 0; }
    // The company fates the run heard of, in number order.
    const std::map<int, SafetyCopyRecord::Company>& companies() const { return fates_; }

    // The run has ended: the safety copy's record says what it did (the companies it was to open and
    // never reached "non iniziata"), and the installation's history gets its line. Returns the
    // warnings, one per thing that could not be written.
    QStringList finish(const QString& root, RunOutcome outcome, const report::RunReport* report);

private:
    QDateTime started_;
    SafetyCopyRecord record_;
    QString copy_;
    std::map<int, SafetyCopyRecord::Company> fates_;
    bool finished_ = false;
};

} // namespace rp
