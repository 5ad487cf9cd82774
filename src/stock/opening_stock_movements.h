#pragma once

#include "run_state/step_status.h"

#include <QString>

namespace rp {
class RunContext;
struct CompanyJob;

// Writes one opening movement per article and deposit "01"/"02" carrying the
// closing stock into the new archive, then rebuilds the new archive's stock.
// Leaves the job's closing connection open for the accounting carry-over. May end
// the program (RunContext::endProgram) when the new archive already holds them.
StepStatus writeOpeningStock(RunContext& run, CompanyJob& job);

} // namespace rp
