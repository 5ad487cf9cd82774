#include "archive/table_existence.h"

#include "db/connection.h"
#include "db/storage.h"
#include "platform/error.h"

namespace rp {

TableNames TableNames::read(db::Connection& connection) {
    TableNames tables;
    try {
        if (connection.state() != db::Connection::StateOpen)
            return tables;
        // The ordinary user tables only; a wanted name is compared here, never given to the engine.
        for (const QString& name : connection.tableNames())
            tables.names_.insert(db::trimBlanks(name.toUpper()));
    } catch (const Error&) {
        // a schema that cannot be read holds no table that can be found
    }
    return tables;
}

bool TableNames::contains(const db::Value& tableName) const {
    try {
        return names_.contains(db::trimBlanks(tableName.toText()).toUpper());
    } catch (const Error&) {
        return false; // a name with no text names no table
    }
}

bool tableExists(db::Connection& connection, const db::Value& tableName) {
    return TableNames::read(connection).contains(tableName);
}

} // namespace rp
