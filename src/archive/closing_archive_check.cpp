#include "archive/closing_archive_check.h"

#include "archive/tables.h"
#include "db/connection.h"

namespace rp {

QStringList missingInClosingArchive(const db::Connection& archive) {
    QStringList missing;
    for (const tables::RequiredTable& need : tables::closingArchiveNeeds()) {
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

} // namespace rp
