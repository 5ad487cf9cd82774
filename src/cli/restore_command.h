#pragma once

#include "cli/command.h"

namespace rp::cli {

// `riapertura-cli restore`: puts a safety copy (Copia_dati_<ddmmyyyy> under the
// installation root) back as the data folder, keeping the current one beside it;
// `--list` shows the copies and changes nothing.
Command restoreCommand();

} // namespace rp::cli
