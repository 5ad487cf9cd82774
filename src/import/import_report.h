#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <vector>

// What an import carried: per database file its tables with their control totals, what was
// not carried and the warnings; the console prints it as the import's summary.
namespace rp::import {

struct TableReport {
    QString name;
    qint64 recordedRows = 0; // the row count the Jet table's definition records
    qint64 rowsRead = 0;
    qint64 rowsWritten = 0; // counted back in the written archive
};

enum class FileKind {
    Database,  // a Jet/Access database, rewritten as an archive
    Workgroup, // a Jet workgroup file, rewritten as a workgroup file of ours
    Other,     // any other file (copied unchanged), or an entry that is not a file
};

struct FileReport {
    QString path; // relative to the source folder, '/' between folders
    FileKind kind = FileKind::Other;
    QString format; // "Jet 4", ...
    std::vector<TableReport> tables;
    QStringList notCarried;
    QStringList relaxedRules; // rules of a table's definition its rows break, carried relaxed
    QStringList missing;      // what the file's catalog holds but did not arrive: not whole
    QStringList warnings;
    QString error; // why the file was not carried; empty when it was

    bool carried() const { return error.isEmpty(); }
};

struct ImportReport {
    QString source;
    QString destination;
    std::vector<FileReport> files; // every database and workgroup file, and every file not carried
    qint64 filesCopied = 0;        // other files copied unchanged

    // True when every file was carried (warnings and objects that are never carried aside).
    bool carriedWhole() const;
};

// The summary the console prints: per database its tables (rows read and written), what was
// not carried and the warnings; then the totals.
QString summaryText(const ImportReport& report);

// A file's report as the process that converts it hands it over.
QJsonObject toJson(const FileReport& report);
FileReport fileReportFromJson(const QJsonObject& json);

} // namespace rp::import
