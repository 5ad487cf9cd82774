#pragma once

#include <QString>

namespace rp::restore {

// The installation a restore works on, found as a run finds it.
struct Installation {
    QString root;      // installation root, ending in a backslash
    QString workgroup; // the workgroup file every archive is opened under
};

// The installation root and workgroup file by the run's rules, for the data source (0 LOCAL,
// 1 SERVER: the system database's Percorso) and the legacy-folder choice.
Installation resolveInstallation(int sourcePosition, bool legacyFolder);

} // namespace rp::restore
