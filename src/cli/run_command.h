#pragma once

#include <QStringList>
#include <cstdio>

namespace rp::cli {

// `riapertura-cli run [--yes] [--source LOCAL|SERVER] [--legacy-folder] [--dry-run]
// [--report FILE]`: the year-opening run on the console, followed by a summary of
// its control totals. `--report` writes the run report's JSON to FILE too;
// `--dry-run` runs on a copy of the installation made in a scratch folder and
// leaves the installation untouched. `args` are the words after "run". Returns the
// exit status: 0 every step succeeded, 1 some step reported an error or the control
// totals show a discrepancy, 2 the run stopped (or the settings or the command line
// are wrong), 3 not started, 4 the program was ended by a step. The environment variable RIAPERTURA_TODAY
// (yyyy-mm-dd) stands in for today's date.
int runCommand(const QStringList& args, std::FILE* in = stdin, std::FILE* out = stdout,
               std::FILE* err = stderr);

// The usage line of the command.
const char* runUsage();

} // namespace rp::cli
