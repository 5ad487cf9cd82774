#pragma once

#include "platform/settings.h"

#include <filesystem>
#include <vector>

namespace rp::cli {

// A copy of an installation to run the year opening on without touching it.
struct DryRunCopy {
    std::filesystem::path folder;               // the scratch folder holding the copy
    Settings settings;                          // the same settings, drives and shares pointing into the copy
    std::vector<std::filesystem::path> skipped; // devices, FIFOs and sockets not copied
};

// Makes a fresh scratch folder under `parent` and copies into it the host folder
// behind every drive and share that `installation` maps (the installation root,
// the system database and the workgroup files all live behind them). The
// originals are only read: links are copied as links, those that lead into a mapped folder
// pointed at its copy; devices, FIFOs and sockets are left out. Error(err::PathNotFound) when `parent` is
// missing, Error(err::BadSetting) when the scratch folder would lie inside a mapped folder,
// Error(err::StorageFailure) naming the file when a copy fails.
DryRunCopy prepareDryRun(const Settings& installation, const std::filesystem::path& parent);

} // namespace rp::cli
