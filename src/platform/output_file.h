#pragma once

#include <QByteArray>
#include <QString>
#include <filesystem>

namespace rp {

// Files the program writes for people (the run reports). None is written through a
// symbolic link, and nothing that is not a regular file (a device, a FIFO) is ever replaced.

// Writes every byte of `bytes` to the open descriptor, again after an interruption. 0, or the
// errno of the failure.
int writeAll(int fd, const QByteArray& bytes);

// Creates `file` (it must not exist) and writes the bytes to disk. False, with nothing
// written, when an entry of that name is already there. Error(err::StorageFailure) naming
// the file for any other failure; a file left half-written is removed.
bool writeNewFile(const std::filesystem::path& file, const QByteArray& bytes);

// Writes the bytes to a file a user named: a missing or regular file gets the bytes whole
// (written beside it and renamed over it, so it is never left half-written); a device or a
// FIFO is written in place. Error(err::StorageFailure) naming the file for a symbolic link,
// a folder, a FIFO nobody reads or any failure.
void writeNamedFile(const std::filesystem::path& file, const QByteArray& bytes);

// A file name for a temporary companion of `name`: "." + name + suffix, the name cut short
// where the whole would pass the file system's 255 bytes.
std::filesystem::path companionName(const std::filesystem::path& name, const std::string& suffix);

} // namespace rp
