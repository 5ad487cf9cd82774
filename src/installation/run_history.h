#pragma once

#include <QDateTime>
#include <QString>
#include <vector>

// The installation's trail of year openings, updates and restores: one line per run or restore in
// "riaperture.tsv" in the installation root, beside the lock file and outside the data folder, so
// that a restore never rolls it back. UTF-8, tab-separated, a header line first.
namespace rp::history {

inline const QString kFileName = QStringLiteral("riaperture.tsv");

struct Entry {
    QString what; // "run", "update", "restore"
    QDateTime start, end;
    QString user, host, version, years, outcome, safetyCopy, report;
};

// One line appended to root + kFileName (the file and its header made when missing). A tab, a line
// break or a backslash in a value is written as \t, \n, \r or \\, any other control character as
// \xHH, so that each entry stays one line of ten fields. The file is never written through a link,
// nor when it is not a regular file. Error(err::StorageFailure) naming the file when the line
// cannot be written whole.
void append(const QString& root, const Entry& entry);

// Every entry, oldest first; none when the file is missing. A damaged line (not ten fields, or a
// time that does not read) is skipped, not fatal. Error(err::StorageFailure) naming the file when
// it exists but cannot be read.
std::vector<Entry> read(const QString& root);

} // namespace rp::history
