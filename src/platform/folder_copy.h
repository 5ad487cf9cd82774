#pragma once

#include <QString>
#include <filesystem>
#include <vector>

namespace rp {

// How a copy's errors name its two folders: the texts the user knows them by (the Windows
// paths of a run), each followed by the path inside. Empty: the host paths.
struct CopyNames {
    QString source;
    QString destination;
};

// Whether the files written stay in the page cache once they are on disk. A copy that nothing
// reads again soon (a safety copy) gives its memory back at once, to the files read next.
enum class CopiedPages { Cached, Dropped };

// What a copy passed over.
struct CopyResult {
    // Devices, FIFOs and sockets of the source, relative to it: never opened, never copied.
    std::vector<std::filesystem::path> skipped;
};

// Copies a folder with replace-and-merge: a missing destination is created with
// the whole content of the source; an existing one receives the source's content,
// files of the same name replaced, files present only in the destination kept.
// Each file is written beside its target and renamed over it, so a target is
// never left half-written. A database's "-journal", "-wal" and "-shm" companions
// travel with it: one left beside a replaced database is removed unless the
// source has one too.
// Symbolic links inside the source are copied as links, never followed, so the copy
// never leaves the source's tree; inside the destination none is written through.
// Errors: Error(err::PathNotFound) when the source folder does not exist,
// Error(err::PathFileAccess) when the two folders are one or the source lies inside the
// destination, Error(err::PermissionDenied) when a target cannot be written, other I/O
// failures as Error(err::StorageFailure); each names the file.
CopyResult copyFolder(const std::filesystem::path& source, const std::filesystem::path& destination,
                      const CopyNames& names = {}, CopiedPages pages = CopiedPages::Cached);

// A new hidden name beside `target` for a file that is written whole before it is renamed
// over the target: ".<name>.part-<pid>-<n>". Folder copies pass such files over.
std::filesystem::path partFileFor(const std::filesystem::path& target);

// Renames a finished part file over its target and makes the rename durable. Errors name
// the target, as copyFolder's do.
void moveIntoPlace(const std::filesystem::path& part, const std::filesystem::path& target);

// Copies one file to `target` through a part file, keeping the source's permissions and
// modification time. Errors as copyFolder's.
void copyFile(const std::filesystem::path& source, const std::filesystem::path& target);

} // namespace rp
