/*
 * Runs the stored SQL on the bound connection, refusing when none has been bound.
 */
#include "db/command.h"

#include "platform/error.h"

namespace rp::db {

int Command::execute(const std::vector<Value>& params) {
    if (!connection_)
        throw Error(err::ObjectClosed, QStringLiteral("Il comando non ha una connessione"));
    return connection_->execute(sql_, params);
}

} // namespace rp::db
