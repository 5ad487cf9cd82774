/*
 * Works out where the installation lies from the data source and the legacy-folder choice. The
 * path rules stay in layout; this code supplies the program-files folder name for the running
 * Windows and a callback that reads the root from the system database.
 */
#include "restore/installation.h"

#include "archive/tables.h"
#include "db/connection.h"
#include "db/recordset.h"
#include "db/storage.h"
#include "installation/layout.h"
#include "platform/error.h"
#include "platform/windows_version.h"

namespace rp::restore {

namespace {

// The installation root kept in the system database's first row.
QString percorso(const QString& programFiles) {
    db::Connection connection;
    connection.open(layout::systemConnectionText(programFiles));
    db::Recordset row;
    row.open(QStringLiteral("select * from ") + db::quoteIdentifier(tables::system_db::Table), connection,
             db::CursorType::Keyset, db::LockType::ReadOnly);
    // An empty table is an error here, so the caller never mistakes it for a root.
    if (row.eof())
        throw Error(err::NoCurrentRecord, QStringLiteral("La tabella system non contiene righe"));
    const QString path = row.field(tables::system_db::Percorso).toText();
    row.close();
    return path;
}

} // namespace

Installation resolveInstallation(int sourcePosition, bool legacyFolder) {
    const QString programFiles = programFilesFolderName(operatingSystemName(queryVersion()));
    // The database is opened only if layout calls the lambda.
    return layout::resolveInstallation(sourcePosition, legacyFolder, programFiles,
                                       [&] { return percorso(programFiles); });
}

} // namespace rp::restore
