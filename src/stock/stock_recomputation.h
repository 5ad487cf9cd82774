#pragma once

#include "stock/sums_options.h"
#include "stock/sums_read_ahead.h"

#include <QString>

namespace rp {
class RunContext;
namespace db {
class Connection;
}

// Rebuilds Giacenza1..5 of every article of the archive behind `archive` from its
// stock movements (`companyKey`, "Azienda_" + number, names the company in the message
// about a quantity that is not a number: such a movement is left out). Inside the caller's transaction the
// rows are saved there; otherwise in one transaction of its own, which keeps what was saved when an error
// passes through. Traps no error: failures reach the caller. `ahead`, when given, may hold the sums
// of the archive's movements already (stock/sums_source.h says where else they come from).
// Returns where the sums came from.
SumsServedBy rebuildStock(RunContext& run, db::Connection& archive, const QString& companyKey,
                          MovementSumsAhead* ahead = nullptr, const SumsOptions& options = {});

} // namespace rp
