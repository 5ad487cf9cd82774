#pragma once

#include "cli/command.h"

namespace rp::cli {

// `riapertura-cli run`: the year-opening run in a terminal, followed by a summary
// of its control totals; `--report` writes the run report's JSON to a file too (or
// to standard output), `--dry-run` runs on a scratch copy of the installation.
Command runCommand();

// The same run bringing opened years up to date (`riapertura-cli update`, see update_command.h).
int updateOpeningsCommand(const Arguments& args, const Console& console);

} // namespace rp::cli
