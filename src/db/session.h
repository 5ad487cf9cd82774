#pragma once

#include <filesystem>
#include <sqlite3.h>

namespace rp::db::detail {

// The engine handle behind an open connection. Recordsets keep a reference to
// it so that a recordset left open never points at a freed handle; once the
// connection closes, `db` is null and those recordsets report a closed object.
struct Session {
    Session(sqlite3* handle, std::filesystem::path hostFile)
        : db(handle)
        , file(std::move(hostFile)) {}
    ~Session() { close(true); }

    void close(bool discardTransaction) {
        if (!db)
            return;
        // Statements that recordsets still hold are reset so that none keeps a lock on the file.
        for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s))
            sqlite3_reset(s);
        if (inTransaction && discardTransaction)
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        inTransaction = false;
        // Statements still held by recordsets are finalised with them; v2 closes once they are.
        sqlite3_close_v2(db);
        db = nullptr;
        ++generation;
    }

    sqlite3* db = nullptr;
    std::filesystem::path file;
    bool inTransaction = false;
    unsigned generation = 0;
};

} // namespace rp::db::detail
