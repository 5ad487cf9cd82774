#pragma once

#include <QString>
#include <filesystem>
#include <vector>

namespace rp::db {

// Rows of one table of a database.
struct TableRows {
    QString table;
    qint64 rows = 0;

    bool operator==(const TableRows&) const = default;
};

enum class IntegrityCheck { Skip, Run };

// Opens an existing database file as every connection does (never creating it, a file that
// is not a database refused and named), runs the engine's integrity check when asked, and
// counts the rows of every table, in name order. Error(err::CannotOpen) naming the file and
// the check's first finding when the database is damaged.
std::vector<TableRows> inspectDatabaseFile(const std::filesystem::path& file, const QString& shownName,
                                           IntegrityCheck check);

} // namespace rp::db
