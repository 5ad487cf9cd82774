#include "db/statement.h"
#include "report/control_totals.h"
#include "sample/archive_builder.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <initializer_list>

namespace rp::report {
namespace {

// An archive in `dir` made by these statements.
std::filesystem::path archiveOf(const test::TempDir& dir, std::initializer_list<const char*> statements) {
    const auto file = dir / "dati.mdb";
    archive::ArchiveBuilder b = archive::ArchiveBuilder::createEmpty(file);
    for (const char* sql : statements)
        b.execute(QString::fromUtf8(sql));
    b.close();
    return file;
}

// Tables and columns are found as the archive spells them, whatever letter case a reading asks in;
// the exact spelling first, as the engine itself would find it.
TEST(ReadOnlyArchive, FindsTablesAndColumnsAsTheArchiveSpellsThem) {
    const test::TempDir dir;
    const ReadOnlyArchive archive(
        archiveOf(dir, {"CREATE TABLE Mov_Mag (CodArt TEXT, \"Qtà\" REAL)", "CREATE TABLE \"ÀRTICOLI\" (x)",
                        "CREATE TABLE \"àrticoli\" (y)", "INSERT INTO Mov_Mag VALUES ('A', 1), ('B', 2)"}));

    struct Case {
        QString asked, table;
    };
    for (const Case& c : {Case{"MOV_MAG", "Mov_Mag"}, Case{"mov_mag", "Mov_Mag"}, Case{"Mov_Mag", "Mov_Mag"},
                          Case{"àrticoli", "àrticoli"}, Case{"ÀRTICOLI", "ÀRTICOLI"},
                          Case{"Àrticoli", "ÀRTICOLI"}, Case{"MOV_CONT", ""}})
        EXPECT_EQ(archive.table(c.asked), c.table) << c.asked.toStdString();

    EXPECT_EQ(archive.column(QStringLiteral("mov_mag"), QStringLiteral("codart")), QStringLiteral("CodArt"));
    EXPECT_EQ(archive.column(QStringLiteral("MOV_MAG"), QStringLiteral("QTÀ")), QStringLiteral("Qtà"));
    EXPECT_EQ(archive.column(QStringLiteral("MOV_MAG"), QStringLiteral("Dep")), QString());
    EXPECT_EQ(archive.column(QStringLiteral("MOV_CONT"), QStringLiteral("Dep")), QString());
    EXPECT_EQ(archive.columnOrNull(QStringLiteral("MOV_MAG"), QStringLiteral("Dep")), QStringLiteral("NULL"));
    EXPECT_EQ(archive.rows(QStringLiteral("mov_mag")), 2);
    EXPECT_EQ(archive.rows(QStringLiteral("MOV_CONT")), std::nullopt);
    EXPECT_THROW(archive.requireTable(QStringLiteral("MOV_CONT")), Error);
}

// Movements reach an article as the stock rebuild finds it: its code with blanks off both ends and
// without regard to case (ASCII or not), on the first row of that code. Codes that differ only
// by inner or kept blanks, or that no row has, reach none.
TEST(ReadStock, MatchesMovementsToArticlesAsTheRebuildFindsThem) {
    const test::TempDir dir;
    // Stock 1, 2, 4... so that each sum says which rows it holds.
    const auto file = archiveOf(
        dir, {"CREATE TABLE ANAG_ART (CodArt TEXT, Giacenza1 REAL, Giacenza2 REAL, Giacenza3 REAL, "
              "Giacenza4 REAL, Giacenza5 REAL)",
              "CREATE TABLE MOV_MAG (CodArt TEXT, Dep TEXT, Qta REAL, TipoMov TEXT)",
              "INSERT INTO ANAG_ART (CodArt, Giacenza1) VALUES ('abc', 1), (' ABC ', 2), ('Città', 4), "
              "('CITTÀ', 8), (NULL, 16), ('ZED ', 32)",
              "INSERT INTO MOV_MAG (CodArt, Dep, Qta) VALUES ('ABC', '01', 10), ('abc', '01', 20), "
              "('cittÀ', '01', 40), (' abc', '01', 80), ('zed', '01', 160), ('zed ', '01', 320)"});
    const StockTotals totals = readStock(ReadOnlyArchive(file), true);

    EXPECT_EQ(totals.articles, 6);
    EXPECT_EQ(totals.articlesRebuilt, 4);         // abc, ' ABC ' on row 1; Città, CITTÀ on row 3
    EXPECT_DOUBLE_EQ(totals.stockRebuilt[0], 5);  // rows 1 and 3
    EXPECT_EQ(totals.articlesKept[0], 4);         // the other rows keep their stock
    EXPECT_DOUBLE_EQ(totals.movements[0], 70);    // ABC, abc, cittÀ
    EXPECT_EQ(totals.movementsWithoutArticle, 3); // ' abc', zed, 'zed '
    EXPECT_DOUBLE_EQ(totals.qtaWithoutArticle, 560);
}

// The accounting movements' amounts are summed as the engine's total() sums numbers, in table order;
// an amount stored as text or binary is left out and named, row by row, in row order. A table
// without a column of amounts sums it as 0.
TEST(ReadAccountingRows, SumsNumbersAsTheEngineDoesAndNamesTheRest) {
    const test::TempDir dir;
    const ReadOnlyArchive archive(archiveOf(
        dir, {"CREATE TABLE MOV_CONT (Progr_Mov_Cont INTEGER, Imponibile_Mov_Cont, Imposta_Mov_Cont)",
              "INSERT INTO MOV_CONT VALUES (1, 0.1, 9007199254740993), (2, 0.2, 'dieci'), (3, x'00', 1e16), "
              "(4, NULL, 0.3), (5, '4', -2), (6, 1e-3, NULL)"}));
    OddValues odd;
    const AccountingRows rows = readAccountingRows(archive, &odd);

    db::Statement engine(
        archive.database(),
        QStringLiteral("SELECT total(CASE WHEN typeof(Imponibile_Mov_Cont) IN ('integer', "
                       "'real') THEN Imponibile_Mov_Cont END), total(CASE WHEN "
                       "typeof(Imposta_Mov_Cont) IN ('integer', 'real') THEN Imposta_Mov_Cont "
                       "END) FROM MOV_CONT"));
    ASSERT_TRUE(engine.step());
    EXPECT_EQ(rows.rows, 6);
    EXPECT_EQ(rows.amounts.imponibile, engine.columnDouble(0)); // bit for bit
    EXPECT_EQ(rows.amounts.imposta, engine.columnDouble(1));
    EXPECT_EQ(rows.amounts.totale, 0);

    QStringList named;
    for (const OddValue& v : odd)
        named << v.row + u' ' + v.column + u' ' + v.value;
    EXPECT_EQ(named.join(u'|').toStdString(),
              "Progr_Mov_Cont '2' (rowid 2) Imposta_Mov_Cont 'dieci'|"
              "Progr_Mov_Cont '3' (rowid 3) Imponibile_Mov_Cont dati binari (1 byte)|"
              "Progr_Mov_Cont '5' (rowid 5) Imponibile_Mov_Cont '4'");
}

} // namespace
} // namespace rp::report
