#include "carry_over_fixture.h"
#include "db/database.h"
#include "db/statement.h"
#include "platform/error.h"
#include "stock/stock_recomputation.h"
#include "support/error_of.h"

#include <filesystem>
#include <functional>

namespace rp::test {
namespace {

namespace art = rp::tables::anag_art;
namespace mov = rp::tables::mov_mag;
using archive::ArchiveBuilder;
using db::Value;

class StockRecomputation : public CarryOverFixture {
protected:
    std::filesystem::path file() const { return archiveFile(closingYear()); }

    // Articles: code, description, Giacenza1 and Giacenza3 before the call.
    void articles(ArchiveBuilder& b, const std::vector<std::tuple<Value, Value, double>>& rows) {
        for (const auto& [code, descr, before] : rows)
            b.insert(art::Table, {{art::CodArt, code},
                                  {art::DescrArt, descr},
                                  {art::Giacenza1, before},
                                  {art::Giacenza2, before},
                                  {art::Giacenza3, before},
                                  {art::Giacenza4, before},
                                  {art::Giacenza5, before}});
    }
    // Movements: code, deposit, quantity.
    void movements(ArchiveBuilder& b, const std::vector<std::vector<Value>>& rows) {
        b.insertRows(mov::Table, {mov::CodArt, mov::Dep, mov::Qta}, rows);
    }
    // Giacenza1..5 of every article, in table order, as stored ("code:g1,g2,g3,g4,g5").
    std::vector<QStringList> stock() const {
        return rows(file(),
                    "SELECT coalesce(CodArt, 'NULL'), quote(Giacenza1), quote(Giacenza2), quote(Giacenza3), "
                    "quote(Giacenza4), quote(Giacenza5) FROM ANAG_ART ORDER BY rowid");
    }
    void open(db::Connection& c) { c.open(connectionText(closingYear())); }
};

TEST_F(StockRecomputation, RebuildsEveryArticleFromItsMovementsByTheTrimmedUpperCaseKey) {
    {
        ArchiveBuilder b(file());
        articles(b, {{Value("A02"), Value("Solo due"), 9},
                     {Value("b"), Value("Lontani"), 9},
                     {Value("NUL"), Value("Nulli"), 9},
                     {Value("FRAC"), Value("Frazioni"), 9},
                     {Value("O'NEIL"), Value("Apostrofo"), 9},
                     {Value("città"), Value("Accento"), 9},
                     {Value("  zz "), Value("Mai trovato"), 11},
                     {Value("PAD"), Value("Primo"), 9},
                     {Value(" Pad"), Value("Secondo"), 9},
                     {Value(), Value("Senza codice"), 3},
                     {Value("NODESC"), Value(), 9}});
        movements(b, {{"A02", "02", 3.0},     {"a02", "02", 4.0},     {"A02", "1", 50.0},
                      {"A02", "01 ", 50.0},   {"B", "03", 1.0},       {"B", "04", 2.0},
                      {"b", "05", 3.0},       {"B", "06", 100.0},     {"B", "10", 100.0},
                      {"nul", "01", Value()}, {"NUL", "02", Value()}, {"Nul", "02", 2.0},
                      {"FRAC", "01", 2.5},    {"frac", "02", 1.25},   {"FRAC", "02", 1.25},
                      {"o'neil", "01", 4.0},  {"CITTÀ", "01", 5.0},   {"zz", "01", 8.0},
                      {"pad", "01", 6.0},     {" pad", "01", 100.0},  {"NODESC", "03", -2.0}});
    }
    db::Connection c;
    open(c);
    c.beginTrans();
    rebuildStock(form_, c, kCompany);
    c.commitTrans();

    EXPECT_EQ(text(stock()), "A02|0.0|7.0|0.0|0.0|0.0\n" // deposit "02" only; "1" and "01 " are no deposit
                             "b|0.0|0.0|1.0|2.0|3.0\n"   // "06".."10" reach no column
                             "NUL|0.0|2.0|0.0|0.0|0.0\n" // Null quantities do not count
                             "FRAC|2.5|2.5|0.0|0.0|0.0\n"
                             "O'NEIL|4.0|0.0|0.0|0.0|0.0\n"
                             "città|5.0|0.0|0.0|0.0|0.0\n"
                             "  zz |0.0|0.0|11.0|11.0|11.0\n" // "ZZ" is no article row: skipped
                             "PAD|6.0|0.0|0.0|0.0|0.0\n"      // found for " Pad" and for "PAD"
                             " Pad|0.0|0.0|9.0|9.0|9.0\n"
                             "NULL|0.0|0.0|3.0|3.0|3.0\n"
                             "NODESC|0.0|0.0|-2.0|0.0|0.0");

    // One line per article found, in code order, the code as listed and the found row's description.
    QStringList expected;
    for (const char* line :
         {" Pad - Primo", "A02 - Solo due", "b - Lontani", "città - Accento", "FRAC - Frazioni", "NODESC - ",
          "NUL - Nulli", "O'NEIL - Apostrofo", "PAD - Primo"})
        expected << (QStringLiteral("Ripristino in corso articolo: ") + QString::fromUtf8(line)).toLower();
    EXPECT_EQ(window_.events.join('\n').toStdString(), expected.join('\n').toStdString());
    EXPECT_EQ(window_.captions.value(Control::lblArt), "Ripristino in corso articolo: PAD - Primo");

    EXPECT_EQ(window_.values.value(Control::chkRipristinoMagazzino), 1);
    EXPECT_TRUE(window_.enabled.value(Control::cmd));
    EXPECT_TRUE(window_.busy_);
    EXPECT_GE(window_.yields, 11);
    EXPECT_TRUE(window_.boxes.empty());
}

// Codes are matched as bytes when they are ASCII and through the text functions otherwise; both
// ways meet where a letter outside ASCII folds or upper-cases to one inside it. The movements
// come three times over, so that the lookups run past one batch of movements.
TEST_F(StockRecomputation, AsciiAndOtherCodesMatchAsTheTextFunctionsSay) {
    // Article, then the movements in deposit "01" (code, quantity), then Giacenza1 as stored.
    const std::vector<std::tuple<const char*, std::vector<std::pair<const char*, double>>, const char*>>
        cases = {
            // The Kelvin sign folds to "k".
            {"K01", {{"\u212A01", 1}, {"k01", 2}, {"K01 ", 4}}, "9.0"},
            {"\u212A02", {{"k02", 1}, {"\u212A02", 2}, {"K02", 4}}, "21.0"},
            // The article is searched by "STRASSE" folded, found in the next row; a movement's code is
            // only folded.
            {" straße ", {{"STRASSE", 1}, {"Strasse", 2}, {"straße", 4}}, "0.0"},
            {"strasse", {}, "9.0"},
            // Dotless "ı" upper-cases to "I"; folded, it stays itself.
            {"ı3", {{"I3", 1}, {"i3", 2}, {"ı3", 4}}, "0.0"},
            {"i3", {}, "9.0"},
            {"ÅB", {{"åb", 1}, {"ÅB", 2}, {"Åb", 4}}, "21.0"},
            {"plain", {{"PLAIN", 1}, {" plain", 2}, {"Plain", 4}}, "15.0"},
        };
    QStringList expected;
    {
        ArchiveBuilder b(file());
        std::vector<std::vector<Value>> moves;
        for (const auto& [article, codes, stock] : cases) {
            b.insert(art::Table, {{art::CodArt, Value(QString::fromUtf8(article))}, {art::DescrArt, "d"}});
            expected << QString::fromUtf8(article) + "|" + stock;
            for (int round = 0; round < 3; ++round)
                for (const auto& [code, quantity] : codes)
                    moves.push_back({Value(QString::fromUtf8(code)), "01", quantity});
        }
        movements(b, moves);
    }
    db::Connection c;
    open(c);
    rebuildStock(form_, c, kCompany);
    EXPECT_EQ(text(rows(file(), "SELECT CodArt, quote(Giacenza1) FROM ANAG_ART ORDER BY rowid")),
              expected.join('\n').toStdString());
}

// A quantity that is not a number is named when the first article asks for its sums, before that
// article's line, in table order, with its row's key. So it is whether the movements are read beside
// the connection or by the connection itself, which alone sees a change of its pending transaction.
struct OddQuantityCase {
    const char* name;
    bool changePending; // row 5 made odd by the connection's own transaction
    SumsOptions options;
    SumsServedBy servedBy;
    const char* stockOfA;
};

void PrintTo(const OddQuantityCase& c, std::ostream* out) {
    *out << c.name;
}

class OddQuantities : public StockRecomputation, public ::testing::WithParamInterface<OddQuantityCase> {};

TEST_P(OddQuantities, AreNamedInTableOrderBeforeTheFirstArticleLine) {
    const OddQuantityCase& c = GetParam();
    {
        ArchiveBuilder b(file());
        articles(b, {{Value("A"), Value("a"), 9}, {Value("B"), Value("b"), 9}});
        b.insertRows(mov::Table, {mov::Key, mov::CodArt, mov::Dep, mov::Qta},
                     {{11, "B", "01", 1.0},
                      {12, "A", "01", 2.0},
                      {13, "A", "02", 3.0},
                      {14, "Z", "01", 1.0},
                      {15, "A", "03", 4.0},
                      {16, "B", "04", 1.0},
                      {17, "B", "11", 1.0}});
        b.execute(QStringLiteral("UPDATE MOV_MAG SET Qta = CASE rowid WHEN 3 THEN x'00ff' WHEN 1 THEN 'uno' "
                                 "WHEN 4 THEN 'tre' WHEN 6 THEN 'sei' ELSE 'fuori' END WHERE rowid IN "
                                 "(1, 3, 4, 6, 7)"));
    }
    db::Connection conn;
    open(conn);
    conn.beginTrans();
    if (c.changePending)
        conn.execute(QStringLiteral("UPDATE MOV_MAG SET Qta = 'cinque' WHERE rowid = 5"));
    EXPECT_EQ(rebuildStock(form_, conn, kCompany, nullptr, c.options), c.servedBy);
    conn.commitTrans();

    const QString archiveText = db::ConnectionText::parse(connectionText(closingYear())).dataSource();
    QStringList expected;
    for (const auto& [row, value] : std::vector<std::pair<const char*, const char*>>{
             {"Progr_Mov_Mag '11' (rowid 1)", "'uno'"},
             {"Progr_Mov_Mag '13' (rowid 3)", "dati binari (2 byte)"},
             {"Progr_Mov_Mag '14' (rowid 4)", "'tre'"},
             {"Progr_Mov_Mag '15' (rowid 5)", "'cinque'"},
             {"Progr_Mov_Mag '16' (rowid 6)", "'sei'"}}) {
        if (!c.changePending && QString::fromUtf8(value) == "'cinque'")
            continue;
        expected << QStringLiteral("Valore non valido: azienda %1, archivio %2, tabella MOV_MAG, riga %3, "
                                   "colonna Qta: %4 non è un numero; movimento escluso dal calcolo delle "
                                   "giacenze")
                        .arg(kCompany, archiveText, QString::fromUtf8(row), QString::fromUtf8(value));
    }
    expected << "ripristino in corso articolo: a - a"
             << "ripristino in corso articolo: b - b";
    EXPECT_EQ(window_.events.join('\n').toStdString(), expected.join('\n').toStdString());
    EXPECT_EQ(text(stock()), std::string(c.stockOfA) + "\nB|0.0|0.0|0.0|0.0|0.0");
}

INSTANTIATE_TEST_SUITE_P(
    WhereverTheSumsAreRead, OddQuantities,
    ::testing::Values(
        OddQuantityCase{"readBesideTheConnection", false, {}, SumsServedBy::Beside, "A|2.0|0.0|4.0|0.0|0.0"},
        // Every row a stretch of its own: the first two read beside, the others by the run's thread.
        OddQuantityCase{"firstTwoRowsBesideTheOthersByTheRunsThread",
                        false,
                        {1, 2},
                        SumsServedBy::Shared,
                        "A|2.0|0.0|4.0|0.0|0.0"},
        OddQuantityCase{"everyRowBeside", false, {1, -1}, SumsServedBy::Shared, "A|2.0|0.0|4.0|0.0|0.0"},
        OddQuantityCase{
            "aChangeOfTheMovementsPending", true, {}, SumsServedBy::Connection, "A|2.0|0.0|0.0|0.0|0.0"}),
    [](const ::testing::TestParamInfo<OddQuantityCase>& row) { return std::string(row.param.name); });

// A table of movements as large as an installation's: the reading beside the rebuild cuts it into
// stretches and the run's thread shares them. Were that path to fall back to the connection's own
// scan, the sums would still be right, and only this would tell.
TEST_F(StockRecomputation, TheLargeCaseIsServedByTheReadingBesideTheRebuild) {
    constexpr int kMovements = 70000; // above the rowids from which the reading is shared
    {
        ArchiveBuilder b(file());
        articles(b, {{Value("A"), Value("a"), 9}, {Value("B"), Value("b"), 9}});
        b.execute(
            QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                           "INSERT INTO MOV_MAG (CodArt, Dep, Qta) SELECT CASE i % 2 WHEN 0 THEN 'A' "
                           "ELSE 'b' END, '0' || (1 + i % 3), 1 FROM n")
                .arg(kMovements));
    }
    db::Connection conn;
    open(conn);
    EXPECT_EQ(rebuildStock(form_, conn, kCompany), SumsServedBy::Shared);
    // i even: A, deposit 1 + i % 3; odd: b.
    EXPECT_EQ(text(stock()), "A|11666.0|11667.0|11667.0|0.0|0.0\nB|11667.0|11667.0|11666.0|0.0|0.0");
}

// The movements summed ahead of the rebuild (while the run copies the archives) are taken only while
// no one has changed the archive since: otherwise the rebuild reads them itself.
struct ReadAheadCase {
    const char* name;
    std::function<void(const std::filesystem::path&)> afterReading;
    bool pendingChange; // a movement added by the connection's own transaction
    SumsServedBy servedBy;
    const char* stockOfA;
};

void PrintTo(const ReadAheadCase& c, std::ostream* out) {
    *out << c.name;
}

void addMovement(db::Database& archive) {
    archive.execute(QStringLiteral("INSERT INTO MOV_MAG (CodArt, Dep, Qta) VALUES ('A', '01', 10)"));
}

class SumsReadAhead : public StockRecomputation, public ::testing::WithParamInterface<ReadAheadCase> {};

TEST_P(SumsReadAhead, AreTakenOnlyWhileTheArchiveIsAsTheyWereRead) {
    const ReadAheadCase& c = GetParam();
    {
        ArchiveBuilder b(file());
        articles(b, {{Value("A"), Value("a"), 9}, {Value("B"), Value("b"), 9}});
        movements(b, {{"A", "01", 3.0}, {"B", "02", 2.0}, {"a", "01", 4.0}});
        b.execute(QStringLiteral("UPDATE MOV_MAG SET Qta = 'due' WHERE rowid = 2"));
    }
    MovementSumsAhead ahead({file()});
    ahead.waitUntilDone();
    if (c.afterReading)
        c.afterReading(file());

    db::Connection conn;
    open(conn);
    conn.beginTrans();
    if (c.pendingChange)
        addMovement(conn.database());
    EXPECT_EQ(rebuildStock(form_, conn, kCompany, &ahead), c.servedBy);
    conn.commitTrans();

    EXPECT_EQ(text(stock()), std::string(c.stockOfA) + "\nB|0.0|0.0|0.0|0.0|0.0");
    const QString archiveText = db::ConnectionText::parse(connectionText(closingYear())).dataSource();
    EXPECT_EQ(
        window_.events.join('\n').toStdString(),
        QStringLiteral("Valore non valido: azienda %1, archivio %2, tabella MOV_MAG, riga rowid 2, "
                       "colonna Qta: 'due' non è un numero; movimento escluso dal calcolo delle "
                       "giacenze\nripristino in corso articolo: a - a\nripristino in corso articolo: b - b")
            .arg(kCompany, archiveText)
            .toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    WhateverHappenedSince, SumsReadAhead,
    ::testing::Values(
        ReadAheadCase{"unchanged", {}, false, SumsServedBy::ReadAhead, "A|7.0|0.0|0.0|0.0|0.0"},
        ReadAheadCase{"aMovementCommittedByAnotherConnection",
                      [](const std::filesystem::path& f) {
                          db::Database other(f, db::Database::Mode::ReadWrite);
                          addMovement(other);
                      },
                      false, SumsServedBy::Connection, "A|17.0|0.0|0.0|0.0|0.0"},
        ReadAheadCase{"anotherFileRenamedInItsPlace",
                      [](const std::filesystem::path& f) {
                          const std::filesystem::path copy = f.string() + ".new";
                          std::filesystem::copy_file(f, copy);
                          {
                              db::Database other(copy, db::Database::Mode::ReadWrite);
                              addMovement(other);
                          }
                          std::filesystem::rename(copy, f);
                      },
                      false, SumsServedBy::Connection, "A|17.0|0.0|0.0|0.0|0.0"},
        ReadAheadCase{
            "aMovementPendingOnTheConnection", {}, true, SumsServedBy::Connection, "A|17.0|0.0|0.0|0.0|0.0"}),
    [](const ::testing::TestParamInfo<ReadAheadCase>& row) { return std::string(row.param.name); });

// Without a table of movements the rebuild stops at the first article, before its line, with the
// error the connection meets reading them; no lock is left on the archive.
TEST_F(StockRecomputation, WithoutMovementsTheRebuildStopsBeforeTheFirstArticleLine) {
    {
        ArchiveBuilder b(file(), {{"MOV_MAG"}, {}});
        articles(b, {{Value("A"), Value("a"), 9}});
    }
    db::Connection c;
    open(c);
    QString expected;
    const long number =
        errorOf([&] { db::Statement(c, QStringLiteral("SELECT rowid FROM MOV_MAG")); }, &expected);
    ASSERT_NE(number, 0);
    QString description;
    EXPECT_EQ(errorOf([&] { rebuildStock(form_, c, kCompany); }, &description), number);
    EXPECT_EQ(description, expected);
    EXPECT_TRUE(window_.events.isEmpty()) << window_.events.join('\n').toStdString();
    EXPECT_EQ(window_.values.value(Control::chkRipristinoMagazzino), 0);
    ArchiveBuilder::open(file()).execute(QStringLiteral("UPDATE ANAG_ART SET Note = 'x'"));
}

// Movements that are a view of what the rebuild changes are read as the connection sees them: after
// the stock was set to 0.
TEST_F(StockRecomputation, AViewOfMovementsIsReadAsTheConnectionSeesIt) {
    {
        ArchiveBuilder b(file(), {{"MOV_MAG"}, {}});
        articles(b, {{Value("A"), Value("a"), 9}});
        b.execute(
            QStringLiteral("CREATE VIEW MOV_MAG AS SELECT CodArt, '01' AS Dep, Giacenza1 + 1 AS Qta FROM "
                           "ANAG_ART"));
    }
    db::Connection c;
    open(c);
    rebuildStock(form_, c, kCompany);
    EXPECT_EQ(text(stock()), "A|1.0|0.0|0.0|0.0|0.0");
}

TEST_F(StockRecomputation, OutsideATransactionItsSavesAreCommittedAndNoLockIsLeft) {
    {
        ArchiveBuilder b(file());
        articles(b, {{Value("A"), Value("a"), 1}, {Value("B"), Value("b"), 1}});
        movements(b, {{"A", "01", 5.0}, {"B", "02", 6.0}});
    }
    db::Connection c;
    open(c);
    rebuildStock(form_, c, kCompany);
    EXPECT_FALSE(c.inTransaction());
    EXPECT_FALSE(c.database().engineInTransaction());
    // Another writer commits while the connection is still open.
    ArchiveBuilder::open(file()).execute(QStringLiteral("UPDATE ANAG_ART SET Note = 'x'"));
    EXPECT_EQ(text(stock()), "A|5.0|0.0|0.0|0.0|0.0\nB|0.0|6.0|0.0|0.0|0.0");
}

TEST_F(StockRecomputation, AnErrorReachesTheCallerAndRowsSavedBeforeItStaySaved) {
    {
        ArchiveBuilder b(file(), {{}, {"ANAG_ART.Giacenza4"}});
        b.insert(art::Table, {{art::CodArt, "A"}, {art::Giacenza1, 1.0}});
        b.insert(art::Table, {{art::CodArt, "B"}, {art::Giacenza1, 1.0}});
        movements(b, {{"A", "01", 5.0}, {"A", "03", 2.0}, {"B", "01", 6.0}});
    }
    db::Connection c;
    open(c);
    try {
        rebuildStock(form_, c, kCompany);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), err::ItemNotFound);
    }
    EXPECT_FALSE(c.inTransaction());
    EXPECT_EQ(
        text(rows(file(), "SELECT CodArt, quote(Giacenza1), quote(Giacenza3) FROM ANAG_ART ORDER BY rowid")),
        "A|5.0|2.0\nB|0.0|0.0");
    EXPECT_EQ(window_.values.value(Control::chkRipristinoMagazzino), 0);
    EXPECT_FALSE(window_.enabled.contains(Control::cmd));
}

TEST_F(StockRecomputation, NoArticlesShowsTheMessageAndLeavesTheRunItsObjects) {
    { ArchiveBuilder b(file()); }
    db::Connection c;
    open(c);
    job().closing.open(connectionText(closingYear()));
    rebuildStock(form_, c, kCompany);

    ASSERT_EQ(window_.boxes.size(), 1u);
    EXPECT_EQ(window_.boxes[0].text, "Nessun Movimento trovato!");
    EXPECT_EQ(window_.boxes[0].title, "Riapertura");
    EXPECT_EQ(window_.boxes[0].icon, MessageIcon::Exclamation);
    EXPECT_EQ(window_.boxes[0].buttons, MessageButtons::Ok);
    EXPECT_FALSE(window_.busy_);
    EXPECT_TRUE(job().closing.isOpen());
    EXPECT_TRUE(c.isOpen());
    EXPECT_EQ(window_.values.value(Control::chkRipristinoMagazzino), 0);
    EXPECT_FALSE(window_.enabled.contains(Control::cmd));
}

} // namespace
} // namespace rp::test
