#pragma once

#include <filesystem>

namespace rp {

// Copies a folder with replace-and-merge: a missing destination is created with
// the whole content of the source; an existing one receives the source's content,
// files of the same name replaced, files present only in the destination kept.
// Each file is written beside its target and renamed over it, so a target is
// never left half-written. A database's "-journal", "-wal" and "-shm" companions
// travel with it: one left beside a replaced database is removed unless the
// source has one too.
// Errors: Error(err::PathNotFound) when the source folder does not exist,
// Error(err::PermissionDenied) when a target cannot be written, other I/O
// failures as Error(err::StorageFailure); each names the file.
void copyFolder(const std::filesystem::path& source, const std::filesystem::path& destination);

} // namespace rp
