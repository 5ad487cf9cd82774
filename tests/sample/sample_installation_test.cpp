/*
 * Writes sample installations and single company archives into a scratch folder, then checks them
 * from three sides: through the database layer, by comparing their contents as text, and by
 * running the command-line program as a separate process. The drive-letter paths of the sample
 * mean something only while its settings are loaded, so the first test installs those before it
 * opens a connection. The helpers that dump or count rows open the archive files directly by host
 * path and need no such mapping.
 */
#include "archive/tables.h"
#include "db/connection.h"
#include "db/recordset.h"
#include "db/statement.h"
#include "db/workgroup.h"
#include "installation/layout.h"
#include "platform/error.h"
#include "platform/path_mapper.h"
#include "platform/settings.h"
#include "platform/years.h"
#include "sample/sample_installation.h"
#include "support/read_only_db.h"
#include "support/scoped_settings.h"
#include "support/temp_dir.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace rp;
using namespace rp::archive;
using db::Value;
namespace t = rp::tables;

namespace {

const QString kProgramFiles = QStringLiteral("Program files");

// Small enough to be written several times in one run. The tests take a copy and change one option
// at a time, so a difference between two archives can come only from that option.
SampleOptions smallSample() {
    SampleOptions o;
    o.companies = 2;
    o.articles = 40;
    o.stockMovements = 300;
    o.accountingMovements = 30;
    o.seed = 7;
    return o;
}

QString hostText(const fs::path& p) {
    return QString::fromStdString(p.string());
}

// Every row of every table, in a fixed order, as one text.
QString dump(const fs::path& file) {
    const test::ReadOnlyDb archive(file);
    QString out;
    QStringList tables;
    db::Statement names(archive.database(),
                        QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"));
    // The table names are collected before any table is read, and the loop below then runs one
    // query per table.
    while (names.step())
        tables << names.columnText(0);
    for (const QString& table : tables) {
        out += table + QLatin1Char('\n');
        // A bound parameter cannot stand for a table name in SQL, so the name is put into the text
        // as a quoted identifier.
        db::Statement rows(archive.database(),
                           QStringLiteral("SELECT * FROM \"%1\" ORDER BY rowid").arg(table));
        while (rows.step()) {
            // The bar after each value keeps neighbours apart: without it the pairs 1, 23 and 12,
            // 3 would both read 123 and two different rows would compare equal.
            for (int i = 0; i < rows.columnCount(); ++i)
                out += rows.column(i, db::ColumnKind::Any).debugText() + QLatin1Char('|');
            out += QLatin1Char('\n');
        }
    }
    return out;
}

// Counts rows of an archive's MOV_CONT that the accounting writer must refuse or cannot store.
QString troublesomeCount(const fs::path& archive) {
    const test::ReadOnlyDb db(archive);
    // One WHERE joined by OR counts a row once, however many of its columns are at fault. The NULL
    // tests are needed beside the trim ones, since trim(NULL) = '' gives NULL, which does not
    // select the row. A text made only of spaces counts as empty.
    db::Statement s(db.database(),
                    QStringLiteral("SELECT count(*) FROM MOV_CONT WHERE Data_Mov_Cont IS NULL "
                                   "OR trim(TipoCliFor) = '' OR trim(CodCliFor) = '' "
                                   "OR trim(Tipo_Documento) = '' OR trim(Numero_Documento) = '' "
                                   "OR TipoCliFor IS NULL OR CodCliFor IS NULL "
                                   "OR Tipo_Documento IS NULL OR Numero_Documento IS NULL"));
    // An aggregate without GROUP BY gives exactly one row, even for an empty table, so the first
    // step is enough.
    s.step();
    return s.columnText(0);
}

class SampleInstallationTest : public ::testing::Test {
protected:
    // The logons are cleared through a free function, not through the fixture object, so without
    // this call they could carry over into the next test.
    void TearDown() override { db::forgetLogons(); }
    test::TempDir dir_;
};

TEST_F(SampleInstallationTest, OpensThroughTheLayerWithTheDefaultLocalLayout) {
    const SampleInstallation sample = writeSampleInstallation(dir_.path() / "demo", smallSample());
    EXPECT_EQ(sample.root, QStringLiteral("c:\\Program files\\Tavrel Soluzioni Drunesa\\"));
    // Must stay in scope for the rest of the test: the paths below are written with a drive letter
    // and are resolved through these settings.
    test::ScopedSettings settings(Settings::load(hostText(sample.settingsFile)));
    db::forgetLogons();

    // The system database, through its own workgroup file.
    {
        db::Connection system;
        system.open(layout::systemConnectionText(kProgramFiles));
        db::Recordset rs;
        rs.openTable(t::system_db::Table, system, db::CursorType::Keyset, db::LockType::ReadOnly);
        ASSERT_FALSE(rs.eof());
        // The stored path begins with a capital C, while the root returned by the writer begins
        // with a small one. The comparison is exact on both sides, so changing either spelling
        // breaks the test.
        EXPECT_EQ(rs.field(t::system_db::Percorso), Value("C:\\Program files\\Tavrel Soluzioni Drunesa\\"));
    }

    const QString workgroup = layout::workgroupPath(false, kProgramFiles);
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        db::Connection c;
        c.open(layout::companyConnectionText(layout::companyArchivePath(sample.root, n, closingYear()),
                                             workgroup));
        db::Recordset rs;
        rs.open(QStringLiteral("SELECT Ragione_Sociale1 FROM AZIENDE WHERE ID_Azienda = ?1"), c,
                db::CursorType::Keyset, db::LockType::ReadOnly, {Value(layout::companyKey(n))});
        ASSERT_FALSE(rs.eof());
        EXPECT_TRUE(rs.field(t::aziende::RagioneSociale1).isText());
        // Recordset first, then its connection, so that the second spelling below opens the
        // archive anew.
        rs.close();
        c.close();

        // The steps' own spelling of the same archive reaches it too.
        db::Connection step;
        step.open(layout::stepConnectionText(sample.root, layout::companyKey(n), closingYear(), workgroup));
        EXPECT_TRUE(step.hasTable(t::contatori::Table));
    }
    EXPECT_TRUE(entryExists(sample.root + QStringLiteral("dati\\tmp")));
    // Two companies were asked for, so a third archive would mean that the writer ignored the
    // count.
    EXPECT_FALSE(regularFileExists(layout::companyArchivePath(sample.root, 3, closingYear())));
    EXPECT_FALSE(entryExists(layout::kProgramFilesX86));
}

TEST_F(SampleInstallationTest, SameSeedGivesSameArchiveAndAnotherSeedAnother) {
    SampleOptions o = smallSample();
    writeSampleCompanyArchive(dir_ / "a.mdb", 2, o);
    writeSampleCompanyArchive(dir_ / "b.mdb", 2, o);
    o.seed = 8;
    writeSampleCompanyArchive(dir_ / "c.mdb", 2, o);
    const QString a = dump(dir_ / "a.mdb");
    // Without a minimum size, two empty dumps would pass the equality check below.
    EXPECT_GT(a.size(), 10000);
    EXPECT_EQ(a, dump(dir_ / "b.mdb"));
    EXPECT_NE(a, dump(dir_ / "c.mdb"));
}

TEST_F(SampleInstallationTest, TroublesomeRowsOnlyWhenAsked) {
    SampleOptions o = smallSample();
    writeSampleCompanyArchive(dir_ / "clean.mdb", 1, o);
    o.troublesomeRows = true;
    writeSampleCompanyArchive(dir_ / "troublesome.mdb", 1, o);
    EXPECT_EQ(troublesomeCount(dir_ / "clean.mdb"), "0");
    // This counts rows, not faults: a row lacking both its date and its document number would add
    // one.
    EXPECT_EQ(troublesomeCount(dir_ / "troublesome.mdb"), "5");
}

TEST_F(SampleInstallationTest, CommandLineWritesTheInstallationOrRefusesBadArguments) {
    struct Case {
        QStringList args;
        int status;
    };
    const QString target = hostText(dir_ / "cli");
    // The refused command lines come first and share their target with the one that succeeds,
    // which is last. The statuses tell the outcomes apart: 64 for arguments that are refused, 2
    // for a folder that cannot be written, 0 for success.
    const Case cases[] = {
        {{}, 64},
        {{QStringLiteral("nonsense")}, 64},
        {{QStringLiteral("sample")}, 64},
        {{QStringLiteral("sample"), target, QStringLiteral("--companies"), QStringLiteral("11")}, 64},
        {{QStringLiteral("sample"), target, QStringLiteral("--articles"), QStringLiteral("-1")}, 64},
        {{QStringLiteral("sample"), target, QStringLiteral("--seed")}, 64},
        {{QStringLiteral("sample"), target, QStringLiteral("--colour"), QStringLiteral("red")}, 64},
        {{QStringLiteral("sample"), target, QStringLiteral("--causals=100")}, 64},
        {{QStringLiteral("sample"), target, QStringLiteral("other")}, 64},
        {{QStringLiteral("sample"), QStringLiteral("/proc/riapertura-esempio")},
         2}, // not even root writes there
        {{QStringLiteral("sample"), target, QStringLiteral("--companies"), QStringLiteral("1"),
          QStringLiteral("--articles"), QStringLiteral("5"), QStringLiteral("--stock-movements"),
          QStringLiteral("10"), QStringLiteral("--accounting-movements"), QStringLiteral("3"),
          QStringLiteral("--due-dates"), QStringLiteral("4"), QStringLiteral("--causals"),
          QStringLiteral("1"), QStringLiteral("--seed"), QStringLiteral("42")},
         0},
    };
    for (const Case& k : cases) {
        QProcess p;
        p.start(QStringLiteral(RIAPERTURA_CLI_PATH), k.args);
        // The exit code means something only once the process has ended, so a timeout stops the
        // test here.
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), k.status) << k.args.join(u' ').toStdString();
        if (k.status == 0) {
            const QString ini = hostText(fs::path(target.toStdString()) / "riapertura.ini");
            EXPECT_TRUE(QString::fromUtf8(p.readAllStandardOutput())
                            .contains(QStringLiteral("RIAPERTURA_CONFIG=") + ini));
            EXPECT_EQ(Settings::load(ini).drives.value(u'C'),
                      hostText(fs::path(target.toStdString()) / "drive_c"));
            // The settings hold the logon password: the owner's alone.
            EXPECT_EQ(fs::status(ini.toStdString()).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write);
        } else {
            EXPECT_FALSE(p.readAllStandardError().isEmpty());
        }
    }
    // Relies on the successful case above, which is the only one expected to create this tree.
    EXPECT_TRUE(fs::exists(dir_ / "cli" / "drive_c" / "Program files" / "Tavrel Soluzioni Drunesa" / "Dati" /
                           "esercizi" / "Azienda_1" / std::to_string(closingYear()) / "dati.mdb"));
}

} // namespace
