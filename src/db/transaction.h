#pragma once

#include <memory>

namespace rp::db {

class Connection;
class Database;

// A transaction on a database, with an explicit rule for what happens to it when it
// is left without commit() or rollback() (an error passing through, an early return):
//   OnUnwind::RollBack  what it holds is discarded;
//   OnUnwind::Commit    what was saved so far is kept (and discarded only if that commit fails).
// With Begin::UnlessPending it joins a transaction already pending on the database
// instead of failing: it then owns nothing, and commits or rolls back nothing.
// A database closed under it has discarded it already. The destructor never throws.
class Transaction {
public:
    enum class OnUnwind { RollBack, Commit };
    enum class Begin { Always, UnlessPending };

    // The database must outlive the transaction; on a connection, the transaction keeps
    // the connection's database alive itself.
    Transaction(Database& database, OnUnwind rule, Begin begin = Begin::Always);
    Transaction(Connection& connection, OnUnwind rule, Begin begin = Begin::Always);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Whether this object began the transaction and it has not ended yet.
    bool owns() const { return owned_; }
    // Whether the engine has rolled back the owned transaction on its own (an I/O or
    // full-disk failure does): nothing of it is left to commit.
    bool lost() const;

    // Commits an owned transaction. When the commit fails the transaction is rolled
    // back and the error passes on. Nothing for a joined one.
    void commit();
    // Discards an owned transaction. Nothing for a joined one.
    void rollback() noexcept;

private:
    Transaction(std::shared_ptr<void> keepAlive, Database& database, OnUnwind rule, Begin begin);

    std::shared_ptr<void> keepAlive_;
    Database& database_;
    OnUnwind rule_;
    bool owned_ = false;
};

} // namespace rp::db
