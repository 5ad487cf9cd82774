#pragma once

#include <QString>

namespace rp {
namespace db {
class Connection;
}

// A table of the connection's temporary schema with the columns of one of its archive's tables,
// each under its declared type and with its default (no key, no other constraint): what a step writes into it
// is stored as it would be stored in the archive's own table, and nothing of the archive changes. Dropped
// when it goes (within the caller's transaction, if any), or left to the connection's close.
class ScratchTable {
public:
    // Dropping a large table frees its pages one by one; closing the connection discards its whole
    // temporary schema at once. `WithConnection` is for a connection of its own that closes soon after.
    enum class Ending { Dropped, WithConnection };

    // `like` is the archive's table; `name` the scratch table's, unique within the connection.
    ScratchTable(db::Connection& connection, const QString& like, const QString& name,
                 Ending ending = Ending::Dropped);
    ~ScratchTable(); // never throws
    ScratchTable(const ScratchTable&) = delete;
    ScratchTable& operator=(const ScratchTable&) = delete;

    // The name to use in statements, unqualified (as the steps name their tables).
    const QString& name() const { return name_; }
    // The same, qualified with the temporary schema and quoted.
    QString qualified() const;

private:
    db::Connection& connection_;
    QString name_;
    Ending ending_;
};

} // namespace rp
