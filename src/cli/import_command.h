#pragma once

#include "cli/command.h"

namespace rp::cli {

// `riapertura-cli import SOURCE [--to DIR] [--yes]`: rebuilds the tree of SOURCE (a copy of an
// old drive C:, or of a folder of it) under DIR, by default the host folder of C: in the
// settings, with every Jet/Access database rewritten as an archive of ours and every other
// file copied unchanged; then prints what it carried. Asks for confirmation unless --yes.
Command importCommand();

} // namespace rp::cli
