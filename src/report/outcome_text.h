#pragma once

#include "report/run_report.h"
#include "run_state/run_outcome.h"

namespace rp::report {

// The report's outcome, as a key ("completed", "interrupted", ...) and in words, for an opening or,
// when the report is an update's, for an update of opened years.
void describeOutcome(RunReport& report, RunOutcome outcome);

} // namespace rp::report
