/*
 * Runs Transaction against a small archive and checks which changes survive when it is committed,
 * left by an exception, joined to a pending transaction or rolled back underneath by the engine.
 * Changes go through connection_, while the outcome is read back through a separate read-only
 * handle, so a count shows what was really committed and not what the connection itself sees. Each
 * test starts from two rows, 'A' and 'B', in a fresh folder.
 */
#include "db/connection.h"
#include "db/database.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "db_fixture.h"
#include "platform/error.h"

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

using namespace rp;
using namespace rp::db;

namespace {

using Rule = Transaction::OnUnwind;
using Begin = Transaction::Begin;

class TransactionTest : public test::DbFixture {
protected:
    // The base set-up must come first: it maps C: to the temporary folder and writes the workgroup
    // file, and connectionText() names paths on that drive.
    void SetUp() override {
        DbFixture::SetUp();
        makeArchive("CREATE TABLE MOV_MAG(ID INTEGER PRIMARY KEY, CodArt TEXT);"
                    "INSERT INTO MOV_MAG(CodArt) VALUES ('A'), ('B');");
        connection_.open(connectionText());
    }
    void TearDown() override {
        // Rolling back comes before close() because closing with a transaction pending throws, and
        // a test may end with one still pending. It also runs when none is pending.
        connection_.rollbackTrans();
        connection_.close();
        DbFixture::TearDown();
    }

    QString rows() { return scalar("SELECT count(*) FROM MOV_MAG"); }

    Connection connection_;
};

struct UnwindCase {
    const char* name;
    Rule rule;
    bool committed; // commit() reached before leaving
    // Kept as text because rows() returns the count as text.
    const char* rowsAfter;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const UnwindCase& c, std::ostream* out) {
    *out << c.name;
}

class TransactionRule : public TransactionTest, public ::testing::WithParamInterface<UnwindCase> {};

TEST_P(TransactionRule, SaysWhatBecomesOfWhatWasSavedWhenAnErrorLeavesIt) {
    const UnwindCase& c = GetParam();
    // Outside a transaction these two statements take effect at once and leave one row. The later
    // DELETE then gives a clear answer: 1 means it was undone, 0 means it was kept.
    connection_.execute(QStringLiteral("DELETE FROM MOV_MAG"));
    connection_.execute(QStringLiteral("INSERT INTO MOV_MAG(CodArt) VALUES ('A')"));
    try {
        Transaction t(connection_, c.rule);
        EXPECT_TRUE(t.owns());
        EXPECT_TRUE(connection_.inTransaction());
        connection_.execute(QStringLiteral("DELETE FROM MOV_MAG"));
        // On the throwing path the destructor of t applies the rule during unwinding, before the
        // handler is entered, so the checks below see the finished result.
        if (c.committed)
            t.commit();
        else
            throw std::runtime_error("leaving");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(connection_.inTransaction());
    EXPECT_EQ(rows(), c.rowsAfter);
}

// Only RollBack left without commit() restores the row. An explicit commit() wins over the rule,
// and Commit keeps the deletion even when an exception leaves the scope.
INSTANTIATE_TEST_SUITE_P(Rules, TransactionRule,
                         ::testing::Values(UnwindCase{"rollBackLeftByAnError", Rule::RollBack, false, "1"},
                                           UnwindCase{"rollBackCommitted", Rule::RollBack, true, "0"},
                                           UnwindCase{"commitLeftByAnError", Rule::Commit, false, "0"},
                                           UnwindCase{"commitCommitted", Rule::Commit, true, "0"}),
                         [](const ::testing::TestParamInfo<UnwindCase>& row) {
                             return std::string(row.param.name);
                         });

TEST_F(TransactionTest, JoiningTheCallersTransactionEndsNothingOfIt) {
    connection_.beginTrans();
    // Both rules are tried because neither commit() nor the destructor of a joined object may end
    // the outer transaction. The second pass finds no 'A' left to delete.
    for (const Rule rule : {Rule::RollBack, Rule::Commit}) {
        Transaction joined(connection_, rule, Begin::UnlessPending);
        EXPECT_FALSE(joined.owns());
        connection_.execute(QStringLiteral("DELETE FROM MOV_MAG WHERE CodArt = 'A'"));
        joined.commit();
    }
    EXPECT_TRUE(connection_.inTransaction());
    connection_.rollbackTrans();
    // Two rows again: had either joined object committed, the deletion of 'A' would have stayed
    // and the count would be 1.
    EXPECT_EQ(rows(), "2");

    // Without Begin::UnlessPending a second transaction is refused.
    connection_.beginTrans();
    try {
        Transaction second(connection_, Rule::RollBack);
        ADD_FAILURE() << "a second transaction began";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), err::SqlError);
    }
    // The refused constructor leaves the first transaction pending; TearDown rolls it back.
    EXPECT_TRUE(connection_.inTransaction());
}

TEST_F(TransactionTest, OneTheEngineRolledBackIsLostAndLeavingItThrowsNothing) {
    {
        Transaction t(connection_, Rule::Commit);
        connection_.execute(QStringLiteral("DELETE FROM MOV_MAG"));
        // What the engine does itself after an I/O or full-disk failure.
        connection_.execute(QStringLiteral("ROLLBACK"));
        EXPECT_TRUE(t.lost());
    } // its commit fails: rolled back, and the error does not leave the destructor
    EXPECT_FALSE(connection_.inTransaction());
    EXPECT_EQ(rows(), "2");

    Transaction t(connection_, Rule::RollBack);
    connection_.execute(QStringLiteral("DELETE FROM MOV_MAG")); // begins it in the engine
    connection_.execute(QStringLiteral("ROLLBACK"));
    EXPECT_THROW(t.commit(), Error);
    // The failed commit() also gives up ownership, so the destructor has nothing left to end.
    EXPECT_FALSE(t.owns());
    EXPECT_FALSE(connection_.inTransaction());
}

// A transaction that holds no change yet takes no lock: another connection can still write
// the archive, whether the transaction has only read or done nothing at all. It keeps its
// meaning: closing fails, and a change made afterwards, through a statement or SQL text, is
// still discarded with it.
TEST_F(TransactionTest, OneWithoutChangesHoldsNoLock) {
    connection_.beginTrans();
    {
        // The inner scope destroys the statement, and with it the unfinished read, before the
        // engine's state is checked and the second connection writes.
        Statement s(connection_, QStringLiteral("SELECT count(*) FROM MOV_MAG"));
        ASSERT_TRUE(s.step());
    }
    EXPECT_FALSE(connection_.database().engineInTransaction());
    Connection writer;
    writer.open(connectionText());
    EXPECT_EQ(writer.execute(QStringLiteral("UPDATE MOV_MAG SET CodArt = 'W'")), 2);
    writer.close();
    try {
        connection_.close();
        ADD_FAILURE() << "closed with a transaction pending";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), err::CloseInTransaction);
    }

    connection_.execute(QStringLiteral("DELETE FROM MOV_MAG WHERE CodArt = 'W' AND ID = 1"));
    // This goes straight to the database with a read ahead of the change, so the pending
    // transaction must also cover a change that is not the first statement in the text.
    connection_.database().execute(QStringLiteral("SELECT 1; DELETE FROM MOV_MAG"));
    EXPECT_TRUE(connection_.database().engineInTransaction());
    connection_.rollbackTrans();
    // Both rows carry 'W': the other connection's update stayed, and the two deletions were
    // discarded.
    EXPECT_EQ(scalar("SELECT count(*) FROM MOV_MAG WHERE CodArt = 'W'"), "2");
}

} // namespace
