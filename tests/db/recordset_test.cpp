/*
 * Checks Recordset over one seeded table: typed reads, find, update and addNew, bound SQL, error
 * numbers, and what happens when its connection goes away. Tests open recordsets on the shared
 * conn_ and compare fields with typed Value objects. Writes are confirmed through scalar(), whose
 * separate handle sees only what is already committed. Expected results depend on the order of the
 * seeded rows, since find returns the first match in table order.
 */
#include "db/command.h"
#include "db/connection.h"
#include "db/recordset.h"
#include "db_fixture.h"
#include "platform/error.h"
#include "support/error_of.h"

using namespace rp;
using namespace rp::db;

namespace {

using test::errorOf;

class RecordsetTest : public test::DbFixture {
protected:
    void SetUp() override {
        DbFixture::SetUp();
        // IDs run from 1 to 5 in this order, and tests refer to them. The codes cover a quote, an
        // accent, a NULL and two spellings that differ only in case; the flags include both -1 and
        // 1.
        makeArchive(
            "CREATE TABLE ANAG_ART(ID INTEGER PRIMARY KEY, CodArt TEXT, DescrArt TEXT, Giacenza1 DOUBLE,"
            " ArticoloBloccato BOOLEAN, Note TEXT DEFAULT 'nessuna', Creato DATETIME, Ora TIME);"
            "INSERT INTO ANAG_ART(CodArt, DescrArt, Giacenza1, ArticoloBloccato, Creato, Ora) VALUES"
            " ('O''NEIL', 'irlandese', 1, -1, '2023-12-30', '08:15:00'),"
            " ('abc', NULL, NULL, 0, NULL, NULL),"
            " ('Àrgano', 'accento', 2.5, 1, '2023-01-02 10:20:30', NULL),"
            " (NULL, 'senza codice', 3, 0, NULL, NULL),"
            " ('ABC', 'secondo abc', 4, 0, NULL, NULL);");
        // Opening does not create an archive, so this has to follow makeArchive.
        conn_.open(connectionText());
    }

    // As a member of the derived class it is destroyed before the fixture's dir_, so the
    // connection goes before the folder object does.
    Connection conn_;
};

TEST_F(RecordsetTest, ReadsValuesByDeclaredKindAndNamesWithoutRegardToCase) {
    Recordset rs;
    rs.openTable(QStringLiteral("anag_art"), conn_, CursorType::Static, LockType::ReadOnly);
    EXPECT_EQ(rs.recordCount(), 5);
    ASSERT_FALSE(rs.eof());
    EXPECT_EQ(rs.field(QStringLiteral("codart")), Value("O'NEIL"));
    EXPECT_EQ(rs.field(QStringLiteral("GIACENZA1")), Value(1.0));
    EXPECT_EQ(rs.field(QStringLiteral("ArticoloBloccato")), Value(true));
    // Date-only text gives a QDate, while the third row, with a time in the same column, gives a
    // QDateTime.
    EXPECT_EQ(rs.field(QStringLiteral("Creato")), Value(QDate(2023, 12, 30)));
    EXPECT_EQ(rs.field(QStringLiteral("Ora")), Value(QTime(8, 15)));
    rs.moveNext();
    EXPECT_TRUE(rs.field(QStringLiteral("DescrArt")).isNull());
    EXPECT_TRUE(rs.field(QStringLiteral("Giacenza1")).isNull());
    rs.moveNext();
    EXPECT_EQ(rs.field(QStringLiteral("ArticoloBloccato")), Value(true)); // any non-zero is true
    EXPECT_EQ(rs.field(QStringLiteral("Creato")), Value(QDateTime(QDate(2023, 1, 2), QTime(10, 20, 30))));
}

TEST_F(RecordsetTest, FindMatchesWithoutRegardToCaseFromTheFirstRow) {
    Recordset rs;
    rs.openTable(QStringLiteral("ANAG_ART"), conn_, CursorType::Static, LockType::Pessimistic);
    struct Case {
        QString key;
        QString expectDescription; // empty: not found
    };
    // "ABC" stops at row 2, whose description is NULL, not at row 5. Case is ignored for accented
    // letters too, but the accent itself counts, so "ARGANO" finds nothing. The empty key must not
    // match the row whose code is NULL.
    const Case cases[] = {
        {"o'neil", "irlandese"},
        {"ABC", "<null>"}, // the first of two rows that match, in table order
        {"àRGANO", "accento"},
        {"ARGANO", ""},
        {"abc ", ""}, // no trimming on the table's side
        {"", ""},
    };
    // The second round begins at eof, left there by the empty key, so finding the first row again
    // shows that the search restarts from the top.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.key.toStdString());
            rs.find(QStringLiteral("CodArt"), Value(c.key));
            if (c.expectDescription.isEmpty()) {
                EXPECT_TRUE(rs.eof());
                continue;
            }
            ASSERT_FALSE(rs.eof());
            const Value d = rs.field(QStringLiteral("DescrArt"));
            EXPECT_EQ(d.isNull() ? QStringLiteral("<null>") : d.text(), c.expectDescription);
        }
    }
    // The cursor goes on from the row found.
    rs.find(QStringLiteral("CodArt"), Value("àrgano"));
    // From row 3 the next is row 4, the one without a code.
    rs.moveNext();
    EXPECT_EQ(rs.field(QStringLiteral("DescrArt")), Value("senza codice"));
}

TEST_F(RecordsetTest, UpdateAndAddNewStoreAtOnceAndLeaveDefaults) {
    Recordset rs;
    rs.openTable(QStringLiteral("ANAG_ART"), conn_, CursorType::Keyset, LockType::Optimistic);
    // Lands on ID 2, the first match, which is the row the queries below read.
    rs.find(QStringLiteral("CodArt"), Value("ABC"));
    rs.setField(QStringLiteral("Giacenza1"), Value(7.25));
    rs.setField(QStringLiteral("DescrArt"), Value());
    rs.update();
    EXPECT_EQ(rs.field(QStringLiteral("Giacenza1")), Value(7.25));
    // No transaction is open, so update() itself must have committed for the other handle to see
    // 7.25.
    EXPECT_EQ(scalar("SELECT Giacenza1 FROM ANAG_ART WHERE ID = 2"), "7.25");
    EXPECT_EQ(scalar("SELECT DescrArt FROM ANAG_ART WHERE ID = 2"), "<null>");

    // Note is left unset and must take the column default; Giacenza1 is set to an empty Value and
    // must be stored as NULL.
    rs.addNew();
    rs.setField(QStringLiteral("CodArt"), Value("NUOVO"));
    rs.setField(QStringLiteral("Creato"), Value("01/02/2024")); // text read day first
    rs.setField(QStringLiteral("Ora"), Value(QTime(9, 5, 7)));
    // Stored as -1, although any non-zero value reads back as true.
    rs.setField(QStringLiteral("ArticoloBloccato"), Value(true));
    rs.setField(QStringLiteral("Giacenza1"), Value());
    rs.update();
    // In SQL a NULL operand makes the whole || chain NULL, hence the coalesce.
    EXPECT_EQ(scalar("SELECT Note || '|' || Creato || '|' || Ora || '|' || ArticoloBloccato || '|' ||"
                     " coalesce(Giacenza1, 'null') FROM ANAG_ART WHERE CodArt = 'NUOVO'"),
              "nessuna|2024-02-01|09:05:07|-1|null");
    // The new row is now current and shows a default that the recordset was never given.
    EXPECT_EQ(rs.field(QStringLiteral("Note")), Value("nessuna"));
    EXPECT_EQ(rs.recordCount(), 6);
    rs.find(QStringLiteral("CodArt"), Value("nuovo"));
    EXPECT_FALSE(rs.eof());
}

TEST_F(RecordsetTest, SqlTextWithBoundValuesAndForwardOnlyCount) {
    Recordset rs;
    // Folding both sides matches 'abc' and 'ABC'; sum() skips the NULL of the first and gives 4.0.
    rs.open(
        QStringLiteral("SELECT sum(Giacenza1) AS Totale FROM ANAG_ART WHERE rp_fold(CodArt) = rp_fold(?1)"),
        conn_, CursorType::ForwardOnly, LockType::ReadOnly, {Value("abc")});
    // A forward-only cursor reports -1 for its count even though this query yields one row.
    EXPECT_EQ(rs.recordCount(), -1);
    EXPECT_EQ(rs.field(QStringLiteral("totale")), Value(4.0));
    rs.close();
    EXPECT_EQ(rs.state(), Recordset::StateClosed);

    Recordset empty;
    // The bound value is compared as plain text: it matches no row, and the table still holds its
    // five rows afterwards.
    empty.open(QStringLiteral("SELECT * FROM ANAG_ART WHERE CodArt = ?1"), conn_, CursorType::Keyset,
               LockType::ReadOnly, {Value("x'); DROP TABLE ANAG_ART; --")});
    EXPECT_TRUE(empty.eof());
    EXPECT_EQ(empty.recordCount(), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM ANAG_ART"), "5");
}

TEST_F(RecordsetTest, ErrorNumbersTheStepsRelyOn) {
    Recordset rs;
    // openTable and SQL text must report an unknown table with the same number. Both failures
    // leave rs closed, which the ObjectClosed check relies on.
    EXPECT_EQ(errorOf([&] {
                  rs.openTable(QStringLiteral("MOV_TRASP"), conn_, CursorType::Keyset, LockType::Optimistic);
              }),
              err::TableNotFound);
    EXPECT_EQ(errorOf([&] {
                  rs.open(QStringLiteral("SELECT * FROM CONTATORI"), conn_, CursorType::Keyset,
                          LockType::ReadOnly);
              }),
              err::TableNotFound);
    EXPECT_FALSE(rs.isOpen());
    EXPECT_EQ(errorOf([&] { rs.field(QStringLiteral("CodArt")); }), err::ObjectClosed);

    // Only ID 5 qualifies, so a single moveNext reaches eof.
    rs.open(QStringLiteral("SELECT CodArt FROM ANAG_ART WHERE ID > 4"), conn_, CursorType::Keyset,
            LockType::ReadOnly);
    EXPECT_EQ(errorOf([&] { rs.field(QStringLiteral("Progr_17")); }), err::ItemNotFound);
    rs.moveNext();
    EXPECT_TRUE(rs.eof());
    EXPECT_EQ(errorOf([&] { rs.field(QStringLiteral("CodArt")); }), err::NoCurrentRecord);
    EXPECT_EQ(errorOf([&] { rs.moveNext(); }), err::NoCurrentRecord);
    // The cursor is still past the end here, yet the read-only lock is what gets reported.
    EXPECT_EQ(errorOf([&] { rs.setField(QStringLiteral("CodArt"), Value("x")); }), err::ReadOnly);
    EXPECT_EQ(errorOf([&] { conn_.execute(QStringLiteral("UPDATE ANAG_ART SET Manca = 1")); }),
              err::ItemNotFound);

    Recordset writable;
    writable.openTable(QStringLiteral("ANAG_ART"), conn_, CursorType::Keyset, LockType::Optimistic);
    writable.addNew();
    // Both calls share one lambda, so the mismatch may be raised by setField or by update.
    EXPECT_EQ(errorOf([&] {
                  writable.setField(QStringLiteral("Creato"), Value("non una data"));
                  writable.update();
              }),
              err::TypeMismatch);
}

TEST_F(RecordsetTest, ARecordsetOnAClosedConnectionIsClosed) {
    // Held by pointer so that the connection can be destroyed while rs is still alive.
    auto other = std::make_unique<Connection>();
    other->open(connectionText());
    Recordset rs;
    rs.open(QStringLiteral("SELECT * FROM ANAG_ART"), *other, CursorType::Keyset, LockType::ReadOnly);
    EXPECT_FALSE(rs.eof()); // a statement is in progress
    other.reset();
    EXPECT_FALSE(rs.isOpen());
    // The abandoned statement holds no lock: another connection can write.
    conn_.beginTrans();
    // Would fail if the abandoned SELECT still held its read lock. One row has a NULL code, so
    // four of five remain.
    conn_.execute(QStringLiteral("DELETE FROM ANAG_ART WHERE CodArt IS NULL"));
    conn_.commitTrans();
    EXPECT_EQ(scalar("SELECT count(*) FROM ANAG_ART"), "4");
}

} // namespace
