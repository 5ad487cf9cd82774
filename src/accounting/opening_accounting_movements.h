#pragma once

#include "accounting/accounting_movement_writer.h"
#include "run_state/step_status.h"

#include <QString>
#include <functional>

namespace rp {
class RunContext;
struct CompanyJob;
class AccountingMovementObserver;
namespace db {
class Connection;
}

// Stores every accounting movement of the closing archive again in the new
// archive, each through the accounting movement writer. Closes the job's closing
// connection first (the opening stock movements leave it open).
StepStatus carryAccountingMovements(RunContext& run, CompanyJob& job,
                                    AccountingMovementObserver* observer = nullptr);

// Gives every movement of the closing archive's MOV_CONT to `writer`, in table order, as the step
// above gives them. `wanted`, when given, picks the rows by their row id (the others are not read);
// `told`, when given, hears what became of each movement given. Returns whether every movement given
// was stored. Errors of the reading pass on.
bool giveMovementsToWriter(RunContext& run, db::Connection& closingArchive, AccountingMovementWriter& writer,
                           const QString& companyKey, const std::function<bool(qint64)>& wanted = {},
                           const std::function<void(qint64, MovementOutcome)>& told = {});

} // namespace rp
