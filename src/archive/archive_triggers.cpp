/*
 * Lists an archive's triggers by reading its schema table, without changing anything.
 */
#include "archive/archive_triggers.h"

#include "db/connection.h"
#include "db/statement.h"
#include "platform/control_characters.h"

namespace rp {

QStringList archiveTriggers(db::Connection& connection) {
    db::Statement s(connection,
                    QStringLiteral("SELECT name, tbl_name FROM sqlite_schema WHERE type = 'trigger' "
                                   "ORDER BY rowid"));
    QStringList triggers;
    // Names come from the archive, so control characters are escaped before they reach a message.
    while (s.step())
        triggers << escapeControlCharacters(QStringLiteral("%1 (%2)").arg(s.columnText(0), s.columnText(1)));
    return triggers;
}

} // namespace rp
