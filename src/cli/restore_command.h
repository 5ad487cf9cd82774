#pragma once

#include <QStringList>
#include <cstdio>

namespace rp::cli {

// `riapertura-cli restore [--from NAME] [--list] [--yes] [--source LOCAL|SERVER] [--legacy-folder]`:
// puts a safety copy (Copia_dati_<ddmmyyyy> under the installation root) back as the data
// folder, keeping the current one beside it; `--list` shows the copies and changes nothing.
// `args` are the words after "restore". Returns the exit status: 0 restored (or listed),
// 2 refused or failed (with a message on `err`), 3 answered no, 64 a wrong command line,
// 78 unusable settings.
int restoreCommand(const QStringList& args, std::FILE* in = stdin, std::FILE* out = stdout,
                   std::FILE* err = stderr);

// The usage line of the command.
const char* restoreUsage();

} // namespace rp::cli
