#pragma once

#include "cli/command.h"

namespace rp::cli {

// `riapertura-cli sample DIR`: writes a sample installation into DIR.
Command sampleCommand();

} // namespace rp::cli
