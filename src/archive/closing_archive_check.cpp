/*
 * Compares a closing archive with the tables and columns the steps need, and words the result for
 * the user. All gaps are gathered in one pass, so the archive can be completed in one go.
 */
#include "archive/closing_archive_check.h"

#include "archive/tables.h"
#include "db/connection.h"

namespace rp {

QStringList missingInClosingArchive(const db::Connection& archive) {
    QStringList missing;
    for (const tables::RequiredTable& need : tables::closingArchiveNeeds()) {
        // A missing table is reported once and its columns are skipped, as listing each of them
        // would add nothing.
        if (!archive.hasTable(need.table)) {
            missing << QStringLiteral("tabella %1").arg(need.table);
            continue;
        }
        const QStringList present = archive.columnNames(need.table);
        for (const QString& column : need.columns)
            if (!present.contains(column, Qt::CaseInsensitive))
                missing << QStringLiteral("colonna %1.%2").arg(need.table, column);
    }
    return missing;
}

QString incompleteArchiveLine(const QString& companyKey, const QString& archivePath,
                              const QStringList& missing) {
    return QStringLiteral(
               "Archivio di chiusura incompleto: azienda %1, archivio %2; mancano: %3. L'azienda non "
               "viene riaperta: completare l'archivio e ripetere la riapertura")
        .arg(companyKey, archivePath, missing.join(QStringLiteral(", ")));
}

} // namespace rp
