#pragma once

#include "platform/settings.h"

#include <QString>
#include <vector>

namespace rp {

// Whether settings not yet in effect lead to a usable installation: the host folder given for
// drive C: holds the installation root, the system database and the two workgroup files where
// a run looks for them (the local installation, as the window starts), and the logon of the
// settings is accepted by both workgroup files. Only reads.
struct InstallationCheck {
    struct Item {
        QString what;        // "Radice dell'installazione", ...
        QString windowsPath; // as the run names it
        QString hostPath;    // where it was looked for on this host
        bool found = false;
    };
    std::vector<Item> items;
    // Why the check could not look, or why the logon was refused; empty when neither.
    QString problem;

    bool passed() const;
    // Each item, "presente" or "ASSENTE", with where it was looked for; then the problem. Never
    // the password.
    QString text() const;
};

InstallationCheck checkInstallation(const Settings& candidate);

} // namespace rp
