#pragma once

#include "platform/settings.h"

#include <QString>
#include <filesystem>

namespace rp {

// Turns the Windows paths that the program's texts keep (drive letters, UNC
// shares, backslashes) into host paths, at the moment a file is touched.
// Each component is matched against what exists without regard to letter case,
// an exact match first; components that do not exist are kept as spelled, so a
// path under a missing folder maps to a host path that does not exist.
class PathMapper {
public:
    explicit PathMapper(const Settings& s);

    // Error(err::BadSetting) for a drive or share that the settings do not map,
    // Error(err::PathNotFound) for a text that is not an absolute Windows path.
    std::filesystem::path toHost(const QString& windowsPath) const;

private:
    Settings settings_;
};

// Mapper over the settings in effect.
std::filesystem::path toHostPath(const QString& windowsPath);

// True when a regular file exists at the path. A missing folder on the way is
// "absent", never an error; so is a hidden file (its name starts with a dot).
bool regularFileExists(const QString& windowsPath);
// True when anything (folder or file) exists at the path.
bool entryExists(const QString& windowsPath);

// For Windows paths that name nothing: where each was looked for on this host, and
// the setting (and the settings file) that chooses those folders, as lines of a message.
QString whereLookedFor(const QStringList& windowsPaths);

} // namespace rp
