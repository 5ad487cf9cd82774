/*
 * Checks how a name is matched against the tables of an archive. Each test creates a small
 * database with the archive builder, opens a connection to it and compares the answers for a set
 * of names. The builder goes out of scope before the connection is opened.
 */
#include "archive/table_existence.h"
#include "stock/carry_over_fixture.h"

namespace rp::test {
namespace {

class TableExistence : public CarryOverFixture {
protected:
    void open(db::Connection& c) { c.open(connectionText(newYear())); }
};

TEST_F(TableExistence, MatchesOrdinaryTablesTrimmedWithoutRegardToCase) {
    {
        auto b = archive::ArchiveBuilder::createEmpty(archiveFile(newYear()));
        b.execute(QStringLiteral("CREATE TABLE SCADENZIARIO (Scadenza DATETIME)"));
        b.execute(QStringLiteral("CREATE TABLE C_Ordini (x TEXT)"));
        // The view and the index carry names of their own, so a lookup that ignored the kind of
        // object would find them and fail the cases below.
        b.execute(QStringLiteral("CREATE VIEW Q_SALDI AS SELECT * FROM SCADENZIARIO"));
        b.execute(QStringLiteral("CREATE INDEX I_SCAD ON SCADENZIARIO (Scadenza)"));
    }
    db::Connection c;
    open(c);
    const struct {
        db::Value name;
        bool expected;
    } cases[] = {
        {db::Value("scadenziario"), true},
        {db::Value("  SCADENZIARIO  "), true},
        {db::Value("c_ORDINI"), true},
        {db::Value("SCADEN ZIARIO"), false}, // an inner blank counts
        {db::Value("C_"), false},
        {db::Value("Q_SALDI"), false}, // a saved query is not a table
        {db::Value("I_SCAD"), false},
        {db::Value("sqlite_schema"), false},
        {db::Value(), false},
    };
    for (const auto& c2 : cases)
        EXPECT_EQ(tableExists(c, c2.name), c2.expected) << c2.name.debugText().toStdString();
    EXPECT_TRUE(c.isOpen()); // neither opened nor closed by the check
}

TEST_F(TableExistence, FalseOnAConnectionNeverOpenedAndOnADatabaseWithoutTables) {
    archive::ArchiveBuilder::createEmpty(archiveFile(newYear()))
        .execute(QStringLiteral("CREATE VIEW V AS SELECT 1"));
    // This connection has no database behind it, and the check must still answer false and not
    // raise an error.
    db::Connection never;
    EXPECT_FALSE(tableExists(never, db::Value("V")));
    db::Connection c;
    open(c);
    EXPECT_FALSE(tableExists(c, db::Value("V")));
    EXPECT_FALSE(tableExists(c, db::Value("")));
    EXPECT_TRUE(window_.boxes.empty());
}

} // namespace
} // namespace rp::test
