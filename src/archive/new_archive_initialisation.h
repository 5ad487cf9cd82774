#pragma once

#include "run_state/step_status.h"

#include <QString>

namespace rp {
class RunContext;
struct CompanyJob;

// Empties a company's new-year archive of last year's movements, blocked
// articles, expired due dates and document tables, and resets its counters. When it fails, `failure`
// (when given) receives what its message said; a storage failure on a file system too full for the
// emptying says how much room it needs.
StepStatus emptyNewArchive(RunContext& run, const CompanyJob& job, QString* failure = nullptr);

} // namespace rp
