#pragma once

#include "run_state/step_status.h"

#include <QString>

namespace rp {
class RunContext;
struct CompanyJob;
class AccountingMovementObserver;

// Stores every accounting movement of the closing archive again in the new
// archive, each through the accounting movement writer. Closes the job's closing
// connection first (the opening stock movements leave it open).
StepStatus carryAccountingMovements(RunContext& run, CompanyJob& job,
                                    AccountingMovementObserver* observer = nullptr);

} // namespace rp
