#pragma once

#include "db/value.h"

#include <QSet>
#include <QString>

namespace rp {
namespace db {
class Connection;
}

// The ordinary tables of a database as they were when read: a procedure that looks up many
// names in an archive whose tables it does not create or drop reads the schema once.
class TableNames {
public:
    // The tables behind an open connection; none when the connection is closed or the
    // names cannot be read.
    static TableNames read(db::Connection& connection);

    // Whether a table of that name (trimmed, without regard to case) was there.
    bool contains(const db::Value& tableName) const;

private:
    QSet<QString> names_; // trimmed and upper-cased
};

// True when the database behind an open connection has an ordinary table of
// that name (trimmed, without regard to case); false otherwise and on any error.
bool tableExists(db::Connection& connection, const db::Value& tableName);

} // namespace rp
