#pragma once

#include "run_state/step_status.h"

#include <QString>
#include <QStringList>

namespace rp {
class RunContext;
struct CompanyJob;
namespace db {
class Connection;
class Value;
} // namespace db

// Writes one opening movement per article and deposit "01"/"02" carrying the
// closing stock into the new archive, then rebuilds the new archive's stock.
// Leaves the job's closing connection open for the accounting carry-over. May end
// the program (RunContext::endProgram) when the new archive already holds them.
StepStatus writeOpeningStock(RunContext& run, CompanyJob& job);

// The columns of MOV_MAG an opening movement sets, in the order it sets them (the number first).
QStringList openingMovementColumns();

// The opening movements an opening writes from the articles of `closing` as they are read there,
// appended to `table` of `target` (MOV_MAG, or a table of its columns) and numbered from `counter`,
// which ends as the number of the next movement. With `noCounterRow` the first movement fails as a
// counters table without rows makes it fail. Returns the movements written.
qint64 appendOpeningMovements(RunContext& run, db::Connection& closing, db::Connection& target,
                              const QString& table, const QString& companyKey, db::Value& counter,
                              bool noCounterRow);

} // namespace rp
