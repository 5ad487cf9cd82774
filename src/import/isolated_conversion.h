#pragma once

#include "import/database_conversion.h"

#include <chrono>

namespace rp::import {

// convertDatabase in a child process of its own. The Jet library is C code that reads whatever
// a file holds: on a damaged file it may crash or loop. In a child, that costs only that file:
// the child is stopped when it reports no progress for `stallLimit`, and a crash or a stop
// becomes the file's error. What the library prints is kept out of the console and quoted in
// that error. The child tells the import which phase it is in, and a fault signal says whether
// it struck inside the library or in the import's own code, so that the error says whose fault
// it is. The child dies with the import and holds no descriptor but its pipes and the files it
// opens. Returns the file's report; its error is set when the file was not carried, and
// `target` is then removed.
FileReport convertIsolated(const std::filesystem::path& jetFile, const std::filesystem::path& target,
                           const TableProgress& progress, std::chrono::milliseconds stallLimit);

} // namespace rp::import
