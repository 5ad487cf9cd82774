#pragma once

#include "db/database.h"

#include <filesystem>

namespace rp::db::detail {

// The database behind an open connection. Recordsets keep a reference to it so
// that a recordset left open never points at a freed handle; once the connection
// closes, the database is closed and those recordsets report a closed object.
struct Session {
    Session(Database opened, std::filesystem::path hostFile)
        : database(std::move(opened))
        , file(std::move(hostFile)) {}

    // Discards a pending transaction.
    void close() {
        if (!database.isOpen())
            return;
        database.close();
        ++generation;
    }

    Database database;
    std::filesystem::path file;
    unsigned generation = 0;
};

} // namespace rp::db::detail
