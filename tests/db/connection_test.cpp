/*
 * Checks Connection against archives built on disk: transactions, text binding, triggers, the
 * table list and the refusals raised on opening. A test writes or damages the archive first, then
 * acts on it through Connection, Statement or Command. Stored results are read back with scalar(),
 * which opens its own handle on the file and so sees committed rows only. Failing calls run inside
 * errorOf, whose result is compared with an err constant and which can also fill in the
 * description.
 */
#include "db/command.h"
#include "db/connection.h"
#include "db/statement.h"
#include "db_fixture.h"
#include "platform/error.h"
#include "support/error_of.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace rp;
using namespace rp::db;

namespace {

using test::errorOf;

class ConnectionTest : public test::DbFixture {
protected:
    void SetUp() override {
        // Must come first: it maps C: and creates the folder that makeArchive writes into.
        DbFixture::SetUp();
        // With ID left out, SQLite numbers these rows 1 and 2, so a later filter on ID > 2 picks
        // just the rows a test added.
        makeArchive("CREATE TABLE MOV_MAG(ID INTEGER PRIMARY KEY, CodArt TEXT, Qta DOUBLE);"
                    "INSERT INTO MOV_MAG(CodArt, Qta) VALUES ('A', 1), ('B', 2);");
    }
};

TEST_F(ConnectionTest, ReleaseDiscardsPendingTransactionAndCommitKeepsIt) {
    {
        // The inner block destroys the connection with neither commitTrans nor close called, so
        // both rows must survive the DELETE.
        Connection c;
        c.setConnectionString(connectionText());
        c.open();
        EXPECT_EQ(c.state(), Connection::StateOpen);
        c.beginTrans();
        c.execute(QStringLiteral("DELETE FROM MOV_MAG"));
    } // released with the transaction pending
    EXPECT_EQ(scalar("SELECT count(*) FROM MOV_MAG"), "2");

    Connection c;
    c.open(connectionText());
    c.beginTrans();
    c.execute(QStringLiteral("DELETE FROM MOV_MAG WHERE CodArt = ?1"), {Value("A")});
    c.commitTrans();
    c.close();
    EXPECT_EQ(scalar("SELECT count(*) FROM MOV_MAG"), "1");
}

TEST_F(ConnectionTest, TextBoundInPlaceIsStoredAsGivenAndEmptyTextIsNoNull) {
    Connection c;
    c.open(connectionText());
    {
        // The block ends the statement before the connection is closed.
        Statement insert(c, QStringLiteral("INSERT INTO MOV_MAG(CodArt) VALUES (?1)"));
        // A default string_view has a null data pointer while "" has a valid one of length zero.
        // Both must be stored as empty text, not as NULL. The third value shows that a trailing
        // blank is kept.
        for (const std::string_view text :
             {std::string_view(), std::string_view(""), std::string_view("X1 ")}) {
            // The text must outlive exec(); these views point at string literals, which do.
            insert.bindTextInPlace(1, text);
            insert.exec();
        }
    }
    c.close();
    // quote() writes NULL as the bare word NULL and empty text as '', so the two cannot be
    // confused here.
    EXPECT_EQ(scalar("SELECT group_concat(quote(CodArt), ',') FROM MOV_MAG WHERE ID > 2"), "'','','X1 '");
}

TEST_F(ConnectionTest, CloseInsideTransactionFailsAndLeavesItOpen) {
    Connection c;
    c.open(connectionText());
    c.beginTrans();
    EXPECT_EQ(errorOf([&] { c.close(); }), err::CloseInTransaction);
    EXPECT_TRUE(c.isOpen());
    // Succeeds only if the refused close left the transaction in place.
    c.commitTrans();
    c.close();
    EXPECT_EQ(c.state(), Connection::StateClosed);
}

// What an archive holds never runs as code: its triggers do not fire, on any table.
TEST_F(ConnectionTest, TheArchivesTriggersNeverRun) {
    // This adds to the archive from SetUp: the first trigger needs the MOV_MAG table created
    // there.
    makeArchive("CREATE TABLE MOV_CONT(ID INTEGER PRIMARY KEY, Nota TEXT);"
                "INSERT INTO MOV_CONT(Nota) VALUES ('keep');"
                "CREATE TRIGGER wipe AFTER UPDATE ON MOV_MAG BEGIN DELETE FROM MOV_CONT; END;"
                "CREATE TRIGGER stamp AFTER INSERT ON MOV_CONT BEGIN UPDATE MOV_CONT SET Nota = 'x'; END;");
    Connection c;
    c.open(connectionText());
    c.beginTrans();
    // Had the first trigger fired, 'keep' would be gone; had the second, the notes would read 'x'.
    // The expected "keep,new" rules out both.
    c.execute(QStringLiteral("UPDATE MOV_MAG SET Qta = Qta + 1"));
    c.execute(QStringLiteral("INSERT INTO MOV_CONT(Nota) VALUES ('new')"));
    c.commitTrans();
    c.close();
    EXPECT_EQ(scalar("SELECT group_concat(Nota, ',') FROM MOV_CONT"), "keep,new");
}

TEST_F(ConnectionTest, TablesSchemaListsUserTablesOnly) {
    makeArchive("CREATE VIEW Q_ART AS SELECT * FROM MOV_MAG; CREATE TABLE Scadenziario(x);");
    Connection c;
    c.open(connectionText());
    EXPECT_EQ(c.tableNames(), QStringList({"MOV_MAG", "Scadenziario"}));
    EXPECT_TRUE(c.hasTable(QStringLiteral("SCADENZIARIO")));
    EXPECT_FALSE(c.hasTable(QStringLiteral("Q_ART")));
}

// Files that are not archives are refused by name, and opening never creates one.
TEST_F(ConnectionTest, RefusesWhatIsNotAnArchive) {
    const fs::path jet = fs::path(RIAPERTURA_TESTDATA_DIR) / "jet" / "DateTestDatabase.mdb";
    struct Case {
        const char* name;
        // Turns the sound archive into the state under test.
        std::function<void()> make;
        const char* mentions;
    };
    // Cutting the file to 100 bytes leaves just the SQLite header, so that case must be reported
    // as damaged and not as something other than an archive.
    const Case cases[] = {
        {"missing", [&] { fs::remove(hostArchive()); }, "Impossibile trovare"},
        {"empty", [&] { test::writeFile(hostArchive(), ""); }, "vuoto"},
        {"random bytes", [&] { test::writeFile(hostArchive(), std::string(4096, '\x5a')); },
         "non è un archivio"},
        {"truncated", [&] { fs::resize_file(hostArchive(), 100); }, "danneggiato"},
        {"jet file", [&] { fs::copy_file(jet, hostArchive(), fs::copy_options::overwrite_existing); },
         "Jet/Access"},
        {"directory",
         [&] {
             // create_directory cannot replace a regular file, so the archive goes first.
             fs::remove(hostArchive());
             fs::create_directory(hostArchive());
         },
         "cartella"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // The previous case may have left a broken file or a directory, and CREATE TABLE T would
        // fail on an archive that already has T.
        fs::remove_all(hostArchive(), ec);
        makeArchive("CREATE TABLE T(x); INSERT INTO T VALUES (randomblob(20000));");
        c.make();
        // Taken after make(), so it is false for "missing" and true for the others; the comparison
        // below then shows that the failed open neither created nor removed anything.
        const bool existed = fs::exists(hostArchive());
        Connection conn;
        QString description;
        EXPECT_EQ(errorOf([&] { conn.open(connectionText()); }, &description), err::CannotOpen);
        // The path is expected as the connection string spells it, not as the host path.
        EXPECT_TRUE(description.contains(QLatin1String("C:\\arch\\DATI.mdb"))) << description.toStdString();
        EXPECT_TRUE(description.contains(QString::fromUtf8(c.mentions))) << description.toStdString();
        EXPECT_EQ(fs::exists(hostArchive()), existed);
        EXPECT_FALSE(conn.isOpen());
    }
}

// An archive damaged while it is open: the failure says what the engine found, once, and on
// which file.
TEST_F(ConnectionTest, AStorageFailureNamesTheFileOnce) {
    makeArchive(
        "CREATE TABLE T(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50)"
        " INSERT INTO T SELECT randomblob(4000) FROM n;");
    Connection conn;
    conn.open(connectionText());
    // Cut after open() has succeeded, so the damage first shows when the command runs. About
    // 200,000 bytes of blobs shrink to 12,288.
    fs::resize_file(hostArchive(), 3 * 4096);
    Command cmd;
    cmd.setActiveConnection(conn);
    cmd.setCommandText(QStringLiteral("UPDATE T SET x = zeroblob(10)"));
    QString description;
    EXPECT_EQ(errorOf([&] { cmd.execute(); }, &description), err::StorageFailure);
    // Here the host path is expected, with symbolic links resolved by canonical().
    const QString file = QString::fromStdString(fs::canonical(hostArchive()).string());
    EXPECT_TRUE(description.contains(file)) << description.toStdString();
    EXPECT_EQ(description.count(QStringLiteral("danneggiato")), 1) << description.toStdString();
}

TEST_F(ConnectionTest, LogonIsCheckedAndThePasswordNeverShows) {
    struct Case {
        const char* name;
        QString text;
        const char* mentions;
    };
    const Case cases[] = {
        {"wrong password", connectionText("Ervandio", "Segreto-123"), "password errata"},
        {"unknown user", connectionText("Intruso", "kQ382940tZ"), "utente sconosciuto"},
        {"missing workgroup", connectionText("Ervandio", "kQ382940tZ", "c:\\nowhere\\System.mdw"),
         "non esiste"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connection conn;
        QString description;
        EXPECT_EQ(errorOf([&] { conn.open(c.text); }, &description), err::CannotOpen);
        EXPECT_TRUE(description.contains(QString::fromUtf8(c.mentions))) << description.toStdString();
        EXPECT_TRUE(description.contains(QLatin1String("gruppo di lavoro"))) << description.toStdString();
        // The last two cases pass the valid password, the first a wrong one, so neither kind may
        // leak into the message.
        EXPECT_FALSE(description.contains(QLatin1String("kQ382940tZ")));
        EXPECT_FALSE(description.contains(QLatin1String("Segreto")));
        EXPECT_FALSE(conn.isOpen());
    }
    // The file exists under the mapped C: but its content is no workgroup, unlike the missing path
    // above.
    test::writeFile(dir_.path() / "c" / "Broken.mdw", "not a workgroup");
    Connection conn;
    QString description;
    EXPECT_EQ(
        errorOf([&] { conn.open(connectionText("Ervandio", "kQ382940tZ", "C:\\Broken.mdw")); }, &description),
        err::CannotOpen);
    EXPECT_TRUE(description.contains(QLatin1String("Broken.mdw")));
}

TEST_F(ConnectionTest, RefusesAnotherProvider) {
    Connection c;
    QString text = connectionText();
    // The rest of the text stays valid, so the provider alone can cause the failure.
    text.replace(QLatin1String("Microsoft.Jet.OLEDB.4.0"), QLatin1String("Other.Provider"));
    EXPECT_EQ(errorOf([&] { c.open(text); }), err::ProviderNotFound);
}

} // namespace
