#pragma once

#include "cli/command.h"

namespace rp::cli {

// `riapertura-cli history`: the installation's record of year openings, updates and restores
// (riaperture.tsv in the installation root) as a table.
Command historyCommand();

} // namespace rp::cli
