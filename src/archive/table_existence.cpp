#include "archive/table_existence.h"

#include "db/connection.h"
#include "db/storage.h"

namespace rp {

bool tableExists(db::Connection& connection, const db::Value& tableName) {
    bool found = false;
    try {
        if (connection.state() != db::Connection::StateOpen)
            return false;
        // The ordinary user tables only; the wanted name is compared here, not given to the engine.
        const QStringList names = connection.tableNames();
        if (names.isEmpty())
            return false; // the first row's name cannot be read
        const QString wanted = db::trimBlanks(tableName.toText()).toUpper();
        for (const QString& name : names) {
            if (db::trimBlanks(name.toUpper()) == wanted)
                found = true;
        }
    } catch (...) {
        return found;
    }
    return found;
}

} // namespace rp
