#pragma once

#include "db/connection.h"

namespace rp::db {

// One statement run on a connection, nothing read back. The connection it is
// bound to may change between executions.
class Command {
public:
    void setActiveConnection(Connection& c) { connection_ = &c; }
    void setCommandText(const QString& sql) { sql_ = sql; }
    // Returns the rows changed.
    int execute(const std::vector<Value>& params = {});

private:
    Connection* connection_ = nullptr;
    QString sql_;
};

} // namespace rp::db
