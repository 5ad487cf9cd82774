#pragma once

#include "platform/settings.h"
#include "report/run_report.h"
#include "year_opening/year_opening_run.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace rp {

// A copy of an installation to run the year opening on without touching it.
struct DryRunCopy {
    std::filesystem::path folder;               // the scratch folder holding the copy
    Settings settings;                          // the same settings, drives and shares pointing into the copy
    std::vector<std::filesystem::path> skipped; // devices, FIFOs and sockets not copied
};

// Makes a fresh scratch folder under `parent` and copies into it the host folder
// behind every drive and share that `installation` maps (the installation root,
// the system database and the workgroup files all live behind them). The
// originals are only read: links are copied as links, those that lead into a mapped folder
// pointed at its copy; devices, FIFOs and sockets are left out. Error(err::PathNotFound) when `parent` is
// missing, Error(err::BadSetting) when the scratch folder would lie inside a mapped folder,
// Error(err::StorageFailure) naming the file when a copy fails.
DryRunCopy prepareDryRun(const Settings& installation, const std::filesystem::path& parent);

// What a dry run leaves once it is over: its reports (HTML and JSON, written anew at the top of the
// scratch folder so that they name where they are) and its log, beside them; the copy of the
// installation is removed. Returns the report with its files' new places; a report the run could
// not write, or a copy that cannot be removed, is said in `notWritten` / the returned text.
struct DryRunLeftovers {
    std::filesystem::path folder; // the scratch folder
    report::RunReport report;
    std::filesystem::path log; // empty when the run wrote none
    QString notRemoved;        // why the copy could not be removed; empty when it was
};
DryRunLeftovers keepOnlyReports(const DryRunCopy& copy, const report::RunReport& report);

// After a dry run, whatever its end: a run that left a report keeps it (and its log) as
// keepOnlyReports says, `result` then naming the report's new place; one that left none (not
// started, refused before its question) leaves nothing, and the scratch folder goes whole.
std::optional<DryRunLeftovers> finishDryRun(const DryRunCopy& copy, RunResult& result);

// What a dry run says of itself: at its start (that it is a rehearsal, and where the copy is), at
// the top of its report, and at its end (what it left and where).
QString dryRunStartLine(const DryRunCopy& copy);
QString dryRunNote(const DryRunCopy& copy);
QString dryRunEndLines(const DryRunLeftovers& left);

} // namespace rp
