#include "restore/installation.h"

#include "archive/tables.h"
#include "db/connection.h"
#include "db/recordset.h"
#include "db/storage.h"
#include "installation/layout.h"
#include "platform/error.h"
#include "platform/path_mapper.h"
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
    if (row.eof())
        throw Error(err::NoCurrentRecord, QStringLiteral("La tabella system non contiene righe"));
    const QString path = row.field(tables::system_db::Percorso).toText();
    row.close();
    return path;
}

} // namespace

Installation resolveInstallation(int sourcePosition, bool legacyFolder) {
    layout::RootInputs in;
    in.programFiles = programFilesFolderName(operatingSystemName(queryVersion()));
    in.sourcePosition = sourcePosition;
    if (sourcePosition != 0) {
        in.percorso = percorso(in.programFiles);
    } else {
        in.legacyFolderBox = legacyFolder ? 1 : 0;
        if (!legacyFolder)
            in.programFilesX86 = entryExists(layout::kProgramFilesX86);
    }
    return {layout::installationRoot(in),
            layout::workgroupPath(entryExists(layout::kProgramFilesX86), in.programFiles)};
}

} // namespace rp::restore
