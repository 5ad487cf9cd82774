#pragma once

#include "db/connection.h"

#include <QString>
#include <QStringList>

namespace rp {

// One company of a run, as every per-company step needs it: its number and key, both archives as
// the steps spell them and their connection texts, the new-year folder, and the archives that none
// of its writes may reach. Built once per company, so that no step rebuilds a path of its own.
struct CompanyJob {
    // Company n of the installation; `activeClosingArchives` are every active company's closing
    // archive (as discovery found it and as the layout spells it).
    CompanyJob(const QString& root, const QString& workgroup, int n, QStringList activeClosingArchives = {});
    CompanyJob(const CompanyJob&) = delete;
    CompanyJob& operator=(const CompanyJob&) = delete;

    int number;
    QString key;               // "Azienda_n", also its ID_Azienda
    QString closingArchive;    // root + "Dati\Esercizi\<key>\<closing year>\dati.mdb"
    QString newArchive;        // the same for the new year
    QString newYearFolder;     // root + "dati\esercizi\<key>\<new year>"
    QString closingConnection; // connection texts of the two archives, with the run's logon
    QString newConnection;
    QStringList activeClosingArchives;

    // The closing archive's connection that the opening stock movements open and leave to the
    // accounting carry-over, which closes it before it opens its own. A failure of the first may
    // leave a transaction pending on it: the second then cannot close it, and says so.
    db::Connection closing;
};

} // namespace rp
