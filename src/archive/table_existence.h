#pragma once

#include "db/value.h"

namespace rp {
namespace db {
class Connection;
}

// True when the database behind an open connection has an ordinary table of
// that name (trimmed, without regard to case); false otherwise and on any error.
bool tableExists(db::Connection& connection, const db::Value& tableName);

} // namespace rp
