#pragma once

#include "import/import_report.h"

#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

// Turning a copy of an installation whose archives are Jet/Access files into one whose
// archives follow the storage contract: the same tree, the databases rewritten, every other
// file copied unchanged.
namespace rp::import {

enum class EntryKind {
    Database,  // a Jet/Access database: rewritten as an archive
    Workgroup, // a Jet workgroup file (.mdw): rewritten as a workgroup file of ours
    Copy,      // any other file: copied unchanged, modification time kept
    Folder,
    Damaged, // named as an Access file but not a Jet (nor an SQLite) file: not carried
    Skipped, // a symbolic link or a special file: not carried
};

struct ImportEntry {
    std::filesystem::path relative;
    EntryKind kind = EntryKind::Copy;
};

// What an import will do, read before anything is written.
struct ImportPlan {
    std::filesystem::path source;
    std::filesystem::path destination;
    std::vector<ImportEntry> entries; // folders before what they hold, in name order
    int count(EntryKind kind) const;
};

// Error(err::PathNotFound) when the source is not a folder; Error(err::PermissionDenied) when
// the destination is anything but an empty folder or a missing one, or lies inside the source.
ImportPlan planImport(const std::filesystem::path& source, const std::filesystem::path& destination);

// Where the import stands, for a progress bar.
struct ImportProgress {
    int file = 0; // 1-based, among the plan's files
    int files = 0;
    QString path;  // of the file, relative to the source
    QString table; // of a database being read; empty otherwise
    qint64 rows = 0;
    qint64 recordedRows = 0;
};

struct ImportOptions {
    QString user;     // the one account of every rewritten workgroup file
    QString password; // its password; it appears in no report
    // A database whose reader reports no progress for this long is given up as damaged.
    std::chrono::milliseconds stallLimit = std::chrono::minutes(2);
    std::function<void(const ImportProgress&)> progress;
};

// Carries out a plan. A file that cannot be carried is reported and leaves nothing under its
// name; the others are carried all the same. Throws rp::Error only when the destination cannot
// be written at all.
ImportReport runImport(const ImportPlan& plan, const ImportOptions& options);

} // namespace rp::import
