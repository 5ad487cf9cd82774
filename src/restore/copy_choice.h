#pragma once

#include "archive/safety_copy_record.h"
#include "restore/data_folder_restore.h"
#include "restore/safety_copies.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace rp::restore {

// A safety copy with what its record says of it.
struct DescribedCopy {
    SafetyCopy copy;
    std::optional<SafetyCopyRecord> record; // empty: a copy without a record (an older version's)
    // Its first line: name, when it was taken, size; then what it was taken before, what that run
    // did, and the company archives it holds.
    QString title;
    QStringList details;
};

// The copies under the root, newest first, each described (size, record, company archives).
std::vector<DescribedCopy> describeCopies(const std::filesystem::path& rootFolder);

// The copy an undo takes when none is named: the newest taken before a run that opened (or
// updated) something, or may have (its record does not say how the run ended, or there is none).
// Copies passed over are named; when every copy was taken before a run that changed nothing, the
// newest is taken all the same.
struct DefaultCopy {
    size_t index = 0;       // among the copies given
    QString why;            // said to the user
    QStringList passedOver; // the newer copies, with what their runs did
};
DefaultCopy chooseDefaultCopy(const std::vector<DescribedCopy>& copies);

// "Copie di sicurezza in <root> ...": the list `restore --list` prints and the window shows.
QString copyListText(const QString& root, const std::vector<DescribedCopy>& copies);

// What a restore did, for people: the copy (and why it was taken), where the data folder and the
// previous data are, the databases checked with their tables and rows.
QString restoredText(const RestoreResult& r);

} // namespace rp::restore
