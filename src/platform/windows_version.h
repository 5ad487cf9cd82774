#pragma once

#include <QString>

namespace rp {

// What the version query reports: platform identifier, major and minor version.
struct VersionInfo {
    unsigned platform = 0;
    unsigned major = 0;
    unsigned minor = 0;
};

// The version that the settings make the program believe it runs on.
VersionInfo queryVersion();
// The operating-system name by the decision table ("Windows 7", "Windows Vista", "", "Failed", ...).
QString operatingSystemName(const VersionInfo& v);
// "Program files" for Windows Vista or Windows 7 (any letter case), "Programmi" otherwise.
QString programFilesFolderName(const QString& osName);

} // namespace rp
