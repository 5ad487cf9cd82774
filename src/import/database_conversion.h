#pragma once

#include "import/import_report.h"

#include <QString>
#include <filesystem>
#include <functional>

namespace rp::import {

// Called as a table is read: its name, the rows read so far and the rows its definition records.
using TableProgress = std::function<void(const QString& table, qint64 rows, qint64 recordedRows)>;

// Reads every user table of a Jet/Access file and writes it into a new archive at `target`
// (which must not exist), in one transaction: the rows first, then the indexes; then reads the
// archive back (rows counted per table, the engine's integrity check). Fills `report` as it
// goes. Throws rp::Error when the file cannot be carried whole; `target` may then be left
// half-written and is the caller's to remove.
void convertDatabase(const std::filesystem::path& jetFile, const std::filesystem::path& target,
                     FileReport& report, const TableProgress& progress);

} // namespace rp::import
