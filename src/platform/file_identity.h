#pragma once

#include <filesystem>
#include <optional>
#include <sys/types.h>

namespace rp {

// What makes two paths one file or folder: the device and the inode they lead to, links
// followed. Two spellings, a symbolic link and a bind mount of one folder compare equal.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of what the path leads to; empty when nothing is there.
std::optional<FileIdentity> identityOf(const std::filesystem::path& path);

// True when both paths lead to one existing file or folder.
bool sameEntry(const std::filesystem::path& a, const std::filesystem::path& b);

// True when `inner` is `outer` or lies below it, links resolved. A path that does not exist
// yet is judged by the folders on its way that do.
bool liesWithin(const std::filesystem::path& inner, const std::filesystem::path& outer);

// True when the two folders are one, or one lies inside the other.
inline bool overlap(const std::filesystem::path& a, const std::filesystem::path& b) {
    return liesWithin(a, b) || liesWithin(b, a);
}

} // namespace rp
