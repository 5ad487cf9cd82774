#pragma once

#include "db/database_check.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <vector>

namespace rp {
class WindowPort;
}

namespace rp::restore {

// What to restore, and where.
struct RestoreRequest {
    QString root;      // installation root, ending in a backslash
    QString workgroup; // the workgroup file the archives are opened under
    QString copyName;  // the safety copy to restore; empty for the newest
};

// A database of the restored data folder and the rows of its tables, equal to the copy's.
struct RestoredDatabase {
    QString file; // Windows path in the data folder
    std::vector<db::TableRows> tables;
};

struct RestoreResult {
    bool confirmed = false; // false: the user answered no and nothing was changed
    QString copyName;
    QDate copyDate;
    QString dataFolder;   // root + "dati"
    QString previousData; // where the data folder was moved; empty when there was none
    std::vector<RestoredDatabase> databases;
    QString logProblem;    // why the log holds no record of the restore; empty when it does
    QStringList recovered; // what an interrupted restore had left, and where it went
    // Without a copy named: why this copy was taken, and the newer ones passed over.
    QString why;
    QStringList passedOver;
    QString historyProblem; // why the installation's history holds no line of the restore; empty when it does
};

// The folder the copy is put together in, beside the data folder, before it takes its place.
inline const QString kStagingFolder = QStringLiteral("dati_ripristino_in_corso");
// "dati_prima_del_ripristino_<yyyyMMdd-HHmmss>": where the data folder is kept.
QString previousDataFolderName(const QDateTime& when);

// What a restore killed half-way left, put right when a run or a restore starts (the installation
// lock held): a data folder swapped out and not yet renamed gets its "dati_prima_del_ripristino_"
// name (or the data folder's, when that is missing); a missing data folder with such folders
// beside it gets the newest back. One line per thing done; empty when there was nothing to do.
// Error(err::PermissionDenied) when a rename fails.
QStringList recoverInterruptedRestore(const QString& root);

// Puts a safety copy back as the installation's data folder.
// It holds the installation lock (InstallationLock) throughout and first puts right what a killed
// restore left (recoverInterruptedRestore). Before anything is changed, it refuses when a run holds the log,
// when the copy lacks a company archive of the data folder (the new year's aside, which a run creates), when
// a database of the copy fails the integrity check or cannot be opened, or when its archives' logon fails;
// then asks for confirmation on the window. The copy is copied (and stays) into a folder beside the data
// folder and checked there (same tables, same rows); only then is the data folder renamed beside
// itself and the checked copy renamed into its place. A failure before that leaves the data folder
// as it was; a failure of the last rename puts the data folder back. A folder left by a restore that
// was killed is cleared first. The log of the restored folder records the restore.
// Errors: Error with a number and a description that says what was left where.
RestoreResult restoreDataFolder(const RestoreRequest& request, WindowPort& window);

} // namespace rp::restore
