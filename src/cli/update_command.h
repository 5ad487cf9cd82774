#pragma once

#include "cli/command.h"

namespace rp::cli {

// `riapertura-cli update`: brings opened years up to date with late entries in their closing
// year, keeping the new year's own work; `--check` only reads and says what would change.
Command updateCommand();

} // namespace rp::cli
