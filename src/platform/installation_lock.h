#pragma once

#include <QString>

namespace rp {

// The one lock that runs and restores of an installation share, whatever else exists: an
// exclusive flock() on "riapertura.lock" in the installation root, beside the data folder (not in
// it: a restore moves the data folder away). Held from construction until destruction; the system
// lets it go when the process dies, so a killed run or restore leaves nothing to clear.
class InstallationLock {
public:
    // `root`: the installation root as a Windows path ending in a backslash.
    // Error(err::PermissionDenied) when another run or restore holds it, or when the lock file
    // cannot be opened (a link or anything but a regular file is refused); Error(err::PathNotFound)
    // when the root is missing.
    explicit InstallationLock(const QString& root);
    ~InstallationLock();
    InstallationLock(const InstallationLock&) = delete;
    InstallationLock& operator=(const InstallationLock&) = delete;

private:
    int fd_ = -1;
};

} // namespace rp
