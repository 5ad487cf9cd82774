#pragma once

#include "installation/layout.h"

namespace rp::restore {

using layout::Installation;

// The installation as a run finds it, for the data source (0 LOCAL, 1 SERVER: the system
// database's Percorso) and the legacy-folder choice.
Installation resolveInstallation(int sourcePosition, bool legacyFolder);

} // namespace rp::restore
