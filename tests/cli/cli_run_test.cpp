#include "platform/years.h"
#include "sample/archive_builder.h"
#include "sample/sample_installation.h"
#include "support/temp_dir.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace fs = std::filesystem;

namespace rp {
namespace {

struct Result {
    int status = -1;
    QString out;
    QString err;
};

// The console front end, run as its own process on a sample installation.
class CliRun : public ::testing::Test {
protected:
    void SetUp() override { install(dir_.path()); }

    // A fresh sample installation in a folder of its own.
    void reinstall() {
        caseDir_ = std::make_unique<test::TempDir>();
        install(caseDir_->path());
    }

    void install(const fs::path& dir) {
        archive::SampleOptions options;
        options.companies = 2;
        options.articles = 6;
        options.stockMovements = 60;
        options.accountingMovements = 6;
        options.dueDates = 3;
        options.causals = 1;
        sample_ = archive::writeSampleInstallation(dir, options);
    }

    fs::path makerFolder() const { return sample_.driveC / "Program files/Tavrel Soluzioni Drunesa"; }
    fs::path companyYear(int n, int year) const {
        return makerFolder() / "Dati/esercizi" / ("Azienda_" + std::to_string(n)) / std::to_string(year);
    }
    fs::path logIn(const fs::path& root) const {
        return root / "Dati/tmp" / ("log_Riapertura_" + std::to_string(kNewYear) + ".txt");
    }

    Result cli(const QStringList& args, const QByteArray& input = {},
               const QString& today = QStringLiteral("%1-03-05").arg(kNewYear)) const {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("RIAPERTURA_CONFIG"),
                   QString::fromStdString(sample_.settingsFile.string()));
        env.insert(QStringLiteral("RIAPERTURA_TODAY"), today);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(RIAPERTURA_CLI_PATH), args);
        EXPECT_TRUE(p.waitForStarted());
        p.write(input);
        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(120000));
        Result r;
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    test::TempDir dir_;
    std::unique_ptr<test::TempDir> caseDir_;
    archive::SampleInstallation sample_;
};

TEST_F(CliRun, AConfirmedRunOpensTheYearAndExitsZero) {
    const Result r = cli({QStringLiteral("run"), QStringLiteral("--yes")});

    EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    const QStringList lines = r.out.split(u'\n');
    EXPECT_TRUE(lines.contains(QStringLiteral("BACKUP DI SICUREZZA DEGLI ARCHIVI IN CORSO...")));
    EXPECT_TRUE(lines.contains(QStringLiteral("RIPRISTINO MAGAZZINO AZIENDA N. 2 IN CORSO...")));
    EXPECT_TRUE(lines.contains(QStringLiteral("RIAPERTURA ARCHIVI CONCLUSA CON SUCCESSO!")));
    EXPECT_TRUE(
        lines.contains(QStringLiteral("[Tavrel 2005] APERTURA NUOVO ESERCIZIO ESEGUITA CORRETTAMENTE")));
    EXPECT_EQ(r.out.count(QStringLiteral("[Tavrel] Riapertura nuovo esercizio per L'azienda: ")), 2);
    EXPECT_TRUE(r.out.contains(QStringLiteral("Continuare? [s/N]")));
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString(); // no progress bar off a terminal
    EXPECT_TRUE(fs::exists(companyYear(1, kNewYear) / "dati.mdb"));
    EXPECT_TRUE(fs::exists(companyYear(2, kNewYear) / "dati.mdb"));
    EXPECT_NE(test::readFile(logIn(makerFolder())).find("\"riapertura archivi conclusa con successo!\"\r\n"),
              std::string::npos);
}

TEST_F(CliRun, TheAnswerOnStandardInputDecides) {
    struct Case {
        QByteArray input;
        int status;
    };
    const std::vector<Case> cases = {
        {"", 3}, {"\n", 3}, {"n\n", 3}, {"forse\n", 3}, {"No\n", 3}, {"SI\n", 0}, {" y \n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        const Result r = cli({QStringLiteral("run")}, c.input);
        EXPECT_EQ(r.status, c.status) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.out.startsWith(QStringLiteral("[Tavrel] Prima di continuare")));
        EXPECT_EQ(r.out.contains(QStringLiteral("RIAPERTURA ARCHIVI CONCLUSA CON SUCCESSO!")), c.status == 0);
        if (c.status == 3) {
            EXPECT_FALSE(fs::exists(companyYear(1, kNewYear)));
            EXPECT_FALSE(fs::exists(logIn(makerFolder())));
        }
    }
}

TEST_F(CliRun, OutsideTheNewYearNothingStarts) {
    for (const QString& today :
         {QStringLiteral("%1-12-31").arg(kClosingYear), QStringLiteral("%1-01-01").arg(kNewYear + 1)}) {
        SCOPED_TRACE(today.toStdString());
        const Result r = cli({QStringLiteral("run"), QStringLiteral("--yes")}, {}, today);
        EXPECT_EQ(r.status, 3);
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(newYearText())) << r.err.toStdString();
        EXPECT_FALSE(fs::exists(companyYear(1, kNewYear)));
    }
}

TEST_F(CliRun, ExitStatusTellsHowTheRunEnded) {
    auto closing1 = [&] {
        return companyYear(1, kClosingYear) / "dati.mdb";
    };
    auto sql = [](const fs::path& file, const QString& statement) {
        archive::ArchiveBuilder b = archive::ArchiveBuilder::open(file);
        b.execute(statement);
        b.close();
    };
    struct Case {
        const char* what;
        std::function<void()> arrange;
        int status;
        QString shown; // a line of standard output
    };
    const std::vector<Case> cases = {
        {"a step reports an error",
         [&] {
             sql(closing1(), QStringLiteral("DELETE FROM MOV_MAG WHERE TipoMov = 'RIAPERTURA'"));
             sql(closing1(), QStringLiteral("ALTER TABLE CONTATORI DROP COLUMN Progr_Fatture"));
         },
         1, QStringLiteral("[Tavrel 2005] APERTURA NUOVO ESERCIZIO ESEGUITA CON ERRORI")},
        {"the system database is missing",
         [&] { fs::remove(sample_.driveC / "Program files/Ulmo/Dati/system/systemulmo.mdb"); }, 2, QString()},
        {"the opening movements are already there",
         [&] { sql(closing1(), QStringLiteral("ALTER TABLE CONTATORI DROP COLUMN Progr_Fatture")); }, 4,
         QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reinstall();
        c.arrange();
        const Result r = cli({QStringLiteral("run"), QStringLiteral("--yes")});
        EXPECT_EQ(r.status, c.status) << r.out.toStdString() << r.err.toStdString();
        if (!c.shown.isEmpty()) {
            EXPECT_TRUE(r.out.split(u'\n').contains(c.shown)) << r.out.toStdString();
        }
        if (c.status == 2) {
            EXPECT_TRUE(
                r.out.contains(QStringLiteral("[Tavrel] ERRORE GENERALE, contattare l'assistenza! ")));
        }
        EXPECT_FALSE(r.out.contains(QStringLiteral("kQ382940tZ")));
    }
}

TEST_F(CliRun, TheDataSourceAndLegacyFolderChooseTheRoot) {
    // SERVER takes the root from the system database; the legacy folder is the
    // product's own. Each root gets its log file, and has no companies here.
    const fs::path systemDb = sample_.driveC / "Program files/Ulmo/Dati/system/systemulmo.mdb";
    archive::writeSystemDatabase(systemDb, db::Value(QStringLiteral("C:\\Server\\Gest\\")));
    fs::create_directories(sample_.driveC / "Server/Gest/Dati/tmp");
    fs::create_directories(sample_.driveC / "Program files/Ulmo/Dati/tmp");

    struct Case {
        QStringList args;
        fs::path root;
    };
    const std::vector<Case> cases = {
        {{QStringLiteral("--source"), QStringLiteral("SERVER")}, sample_.driveC / "Server/Gest"},
        {{QStringLiteral("--legacy-folder")}, sample_.driveC / "Program files/Ulmo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const Result r = cli(QStringList{QStringLiteral("run"), QStringLiteral("--yes")} + c.args);
        EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(fs::exists(logIn(c.root)));
        EXPECT_FALSE(fs::exists(companyYear(1, kNewYear))); // the sample's companies are elsewhere
    }
}

TEST_F(CliRun, WrongSettingsOrArgumentsAreRefusedClearly) {
    const Result badArgument =
        cli({QStringLiteral("run"), QStringLiteral("--source"), QStringLiteral("CLOUD")});
    EXPECT_EQ(badArgument.status, 2);
    EXPECT_TRUE(badArgument.err.contains(QStringLiteral("CLOUD")));
    EXPECT_TRUE(badArgument.out.isEmpty());

    test::writeFile(sample_.settingsFile, "[drives]\nthis is not a setting\n");
    const Result badSettings = cli({QStringLiteral("run"), QStringLiteral("--yes")});
    EXPECT_EQ(badSettings.status, 2);
    EXPECT_TRUE(badSettings.err.contains(QStringLiteral("settings"))) << badSettings.err.toStdString();
    EXPECT_TRUE(badSettings.out.isEmpty());
}

} // namespace
} // namespace rp
