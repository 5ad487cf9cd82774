#include "report/control_totals.h"
#include "sample/archive_builder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace rp::report {
namespace {

// Tables and columns are found as the archive spells them, whatever letter case a reading asks in;
// the exact spelling first, as the engine itself would find it.
TEST(ReadOnlyArchive, FindsTablesAndColumnsAsTheArchiveSpellsThem) {
    const test::TempDir dir;
    const auto file = dir / "dati.mdb";
    {
        archive::ArchiveBuilder b = archive::ArchiveBuilder::createEmpty(file);
        b.execute(QStringLiteral("CREATE TABLE Mov_Mag (CodArt TEXT, \"Qtà\" REAL)"));
        b.execute(QStringLiteral("CREATE TABLE \"ÀRTICOLI\" (x)"));
        b.execute(QStringLiteral("CREATE TABLE \"àrticoli\" (y)"));
        b.execute(QStringLiteral("INSERT INTO Mov_Mag VALUES ('A', 1), ('B', 2)"));
        b.close();
    }
    const ReadOnlyArchive archive(file);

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

} // namespace
} // namespace rp::report
