#pragma once

#include "import/import_report.h"

#include <QString>
#include <filesystem>
#include <functional>
#include <optional>

namespace rp::import {

// Called as a table is read: its name, the rows read so far and the rows its definition records.
using TableProgress = std::function<void(const QString& table, qint64 rows, qint64 recordedRows)>;

// What the conversion is doing, so that a reader that stops can be told where it stopped.
enum class Phase {
    Open,       // the library opens the file and reads its catalog
    Catalog,    // the tables and other objects are listed
    Definition, // the library reads a table's definition (columns, indexes)
    Rows,       // the rows of a table are read and written
    Indexes,    // the archive's indexes are built
    Check,      // the written archive is read back
};
using PhaseChange = std::function<void(Phase phase, const QString& table)>;

// "la definizione della tabella Clienti", for "... while reading ...".
QString phaseText(Phase phase, const QString& table);
// The phase's name in the messages between the reader and the import, and back.
QString phaseName(Phase phase);
std::optional<Phase> phaseNamed(const QString& name);

// Reads every user table of a Jet/Access file and writes it into a new archive at `target`
// (which must not exist), in one transaction: the rows first, then the indexes; then reads the
// archive back (rows counted per table, the engine's integrity check). Fills `report` as it
// goes and tells `phase` what it begins. Throws rp::Error when the file cannot be carried whole; `target` may
// then be left half-written and is the caller's to remove.
void convertDatabase(const std::filesystem::path& jetFile, const std::filesystem::path& target,
                     FileReport& report, const TableProgress& progress, const PhaseChange& phase = {});

} // namespace rp::import
