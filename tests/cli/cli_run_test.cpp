/*
 * Starts the console program as a separate process on a sample installation and judges it by exit
 * status, output streams and the files it leaves. install() stores the sample's paths in sample_,
 * which the path helpers read; start() passes the settings file and the date to use as today
 * through the environment; cli() adds standard input and waits; finished() collects the result.
 * The statuses checked are 0 for success, 1 for a run with errors, 3 for one not started, 64 for
 * wrong arguments, 78 for an unusable installation or settings, and 130 for an interruption.
 */
#include "platform/years.h"
#include "sample/archive_builder.h"
#include "sample/sample_installation.h"
#include "support/sample_scope.h"
#include "support/scoped_settings.h"
#include "support/temp_dir.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <unistd.h>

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
        // Assigning a new TempDir destroys the one of the previous case, so paths kept from an
        // earlier sample do not point into the current one.
        caseDir_ = std::make_unique<test::TempDir>();
        install(caseDir_->path());
    }

    void install(const fs::path& dir) {
        sample_ = archive::writeSampleInstallation(dir, test::smallCompanies(2));
    }

    fs::path makerFolder() const { return sample_.driveC / "Program files/Tavrel Soluzioni Drunesa"; }
    // companyYear(2, 2026) ends in Dati/esercizi/Azienda_2/2026. The tests take the presence of
    // the new year's folder, or of dati.mdb in it, as the sign that a company was opened.
    fs::path companyYear(int n, int year) const {
        return makerFolder() / "Dati/esercizi" / ("Azienda_" + std::to_string(n)) / std::to_string(year);
    }
    // Takes the root as a parameter because a run can be pointed at another root, and each of them
    // has its own log.
    fs::path logIn(const fs::path& root) const {
        return root / "Dati/tmp" / ("log_Riapertura_" + std::to_string(newYear()) + ".txt");
    }

    // The status and output of a process once it has ended.
    static Result finished(QProcess& p) {
        // Waits up to two minutes. EXPECT is used because ASSERT macros return without a value and
        // do not compile in a function that returns a Result.
        EXPECT_TRUE(p.waitForFinished(120000));
        Result r;
        // exitCode() means nothing after a crash, so that case is turned into -1.
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // The default date, 5 March of the new year, lies inside the year being opened, so the date
    // check lets the run start. Tests that need another moment pass their own.
    void start(QProcess& p, const QStringList& args,
               const QString& today = QStringLiteral("%1-03-05").arg(newYear()),
               const std::map<QString, QString>& extraEnv = {}) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("RIAPERTURA_CONFIG"),
                   QString::fromStdString(sample_.settingsFile.string()));
        env.insert(QStringLiteral("RIAPERTURA_TODAY"), today);
        // Applied last, so an entry here can replace the settings file or the date set above.
        for (const auto& [name, value] : extraEnv)
            env.insert(name, value);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(RIAPERTURA_CLI_PATH), args);
        EXPECT_TRUE(p.waitForStarted());
    }

    Result cli(const QStringList& args, const QByteArray& input = {},
               const QString& today = QStringLiteral("%1-03-05").arg(newYear()),
               const std::map<QString, QString>& extraEnv = {}) const {
        QProcess p;
        start(p, args, today, extraEnv);
        // Closing the channel after the input gives the program an end of file. With an empty
        // input the question therefore gets no answer instead of waiting until the time limit.
        p.write(input);
        p.closeWriteChannel();
        return finished(p);
    }

    // caseDir_ is empty until a test asks for a second sample; dir_ lasts for the whole test and
    // also holds helper folders such as tmp and home.
    test::TempDir dir_;
    std::unique_ptr<test::TempDir> caseDir_;
    archive::SampleInstallation sample_;
};

// A rehearsal refused before its question (here the system database is missing) leaves nothing in
// the temporary folder: no report was written, so the scratch copy goes whole.
TEST_F(CliRun, ARefusedRehearsalLeavesNoScratchCopy) {
    // The program's temporary folder is redirected here through TMPDIR, so emptiness can be
    // checked without other programs' files getting in the way.
    const fs::path temporary = dir_.path() / "tmp";
    fs::create_directories(temporary);
    // Without this file the installation is unusable, which ends the rehearsal with 78 even though
    // --yes was given.
    fs::remove(sample_.driveC / "Program files/Ulmo/Dati/system/systemulmo.mdb");

    const Result r = cli({QStringLiteral("run"), QStringLiteral("--yes"), QStringLiteral("--dry-run")}, {},
                         QStringLiteral("%1-03-05").arg(newYear()),
                         {{QStringLiteral("TMPDIR"), QString::fromStdString(temporary.string())}});

    EXPECT_EQ(r.status, 78) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(fs::is_empty(temporary));
}

// `--azienda 2` of three companies: the confirmation lists all three with their names and what will
// happen to each; only company 2 is opened, the others are untouched, named "non scelta", and the
// run still ends with 0.
TEST_F(CliRun, OnlyTheChosenCompaniesAreOpened) {
    // Done by hand because reinstall() writes two companies and this test needs a third.
    caseDir_ = std::make_unique<test::TempDir>();
    sample_ = archive::writeSampleInstallation(caseDir_->path(), test::smallCompanies(3));
    // Kept before the run so the closing archive of company 1 can be compared byte for byte
    // afterwards.
    const std::string closing1 = test::readFile(companyYear(1, closingYear()) / "dati.mdb");

    const Result r = cli(
        {QStringLiteral("run"), QStringLiteral("--yes"), QStringLiteral("--azienda"), QStringLiteral("2")});

    EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    const QStringList lines = r.out.split(u'\n');
    // Prefixes are compared because the text in brackets after each state is not part of the
    // check; for company 3 just the number is.
    for (const QString& expected : {QStringLiteral("  Azienda N. 1 Ferramenta Rossi S.r.l.: non scelta ("),
                                    QStringLiteral("  Azienda N. 2 L'Officina del Legno S.n.c.: da aprire ("),
                                    QStringLiteral("  Azienda N. 3 ")})
        EXPECT_TRUE(
            std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(expected); }))
            << expected.toStdString() << "\n"
            << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("Azienda N. 1 (Ferramenta Rossi S.r.l.): non scelta")))
        << r.out.toStdString();
    EXPECT_FALSE(fs::exists(companyYear(1, newYear())));
    EXPECT_TRUE(fs::exists(companyYear(2, newYear()) / "dati.mdb"));
    EXPECT_FALSE(fs::exists(companyYear(3, newYear())));
    EXPECT_EQ(test::readFile(companyYear(1, closingYear()) / "dati.mdb"), closing1);
    EXPECT_TRUE(r.out.contains(QStringLiteral("RIAPERTURA ARCHIVI CONCLUSA CON SUCCESSO!")));

    // Company 11 counts as a wrong argument, hence 64, rather than as a company that was not
    // found.
    EXPECT_EQ(cli({QStringLiteral("run"), QStringLiteral("--azienda"), QStringLiteral("11")}).status, 64);
}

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
    EXPECT_TRUE(fs::exists(companyYear(1, newYear()) / "dati.mdb"));
    EXPECT_TRUE(fs::exists(companyYear(2, newYear()) / "dati.mdb"));
    // In the log the message is lower case, between double quotes and ended by CR LF, unlike the
    // upper-case line on the console.
    EXPECT_NE(test::readFile(logIn(makerFolder())).find("\"riapertura archivi conclusa con successo!\"\r\n"),
              std::string::npos);

    // Each report file between single quotes (its folder has spaces), then as a file:// address.
    for (const QString& label : {QStringLiteral("Rapporto: '"), QStringLiteral("Rapporto JSON: '")}) {
        // indexOf with a regular expression needs the whole line to match, which is why .* follows
        // the escaped label.
        const qsizetype at = lines.indexOf(QRegularExpression(
            QStringLiteral("^") + QRegularExpression::escape(label) + QStringLiteral(".*")));
        ASSERT_GE(at, 0) << label.toStdString() << "\n" << r.out.toStdString();
        // Strips the label, which includes the opening quote, and the closing quote: Rapporto: '/a
        // b/r.html' gives /a b/r.html.
        const QString path = lines[at].mid(label.size()).chopped(1);
        EXPECT_TRUE(path.contains(u' ') && fs::is_regular_file(path.toStdString())) << path.toStdString();
        const QString uri = lines[at + 1].trimmed();
        EXPECT_TRUE(uri.startsWith(QStringLiteral("file:///")) && !uri.contains(u' ')) << uri.toStdString();
        EXPECT_EQ(QUrl(uri).toLocalFile(), path);
    }
}

// The line of each article rebuilt is printed only with --dettagli; everything else the console
// prints, and the log line for line, are the same with and without it.
TEST_F(CliRun, ArticleLinesOnTheConsoleOnlyOnRequest) {
    const QString article = QStringLiteral("Ripristino in corso articolo: ");
    // The run's own lines, after the confirmation (whose preview shows the free space of the
    // moment); the report's file names carry the time of the run.
    const auto withoutReportNames = [](const QString& out) {
        QStringList kept;
        const QStringList lines = out.split(u'\n');
        // If the question is missing, confirmed equals end() and the result is empty; the count of
        // article lines below would then fail the test.
        const auto confirmed = std::find_if(lines.begin(), lines.end(), [](const QString& line) {
            return line.startsWith(QStringLiteral("Continuare?"));
        });
        for (auto line = confirmed; line != lines.end(); ++line)
            if (!line->contains(QStringLiteral("report_Riapertura_")))
                kept << *line;
        return kept;
    };

    const Result plain = cli({QStringLiteral("run"), QStringLiteral("--yes")});
    // Read before reinstall(), because from then on makerFolder() points into the new sample.
    const std::string plainLog = test::readFile(logIn(makerFolder()));
    reinstall();
    const Result detailed =
        cli({QStringLiteral("run"), QStringLiteral("--yes"), QStringLiteral("--dettagli")});
    const std::string detailedLog = test::readFile(logIn(makerFolder()));

    EXPECT_EQ(plain.status, 0) << plain.out.toStdString();
    EXPECT_EQ(detailed.status, 0) << detailed.out.toStdString();
    EXPECT_FALSE(plain.out.contains(article));
    QStringList detailedLines = withoutReportNames(detailed.out);
    // Removes the article lines and counts them in one go, so that what remains can be compared
    // with the plain run.
    const qsizetype articleLines =
        detailedLines.removeIf([&](const QString& line) { return line.startsWith(article); });
    EXPECT_GE(articleLines, 12); // six articles, rebuilt in each company's closing and new archive
    EXPECT_EQ(detailedLines, withoutReportNames(plain.out));
    // The option changes the console and not the log: both logs are equal and contain the article
    // lines.
    EXPECT_EQ(plainLog, detailedLog);
    EXPECT_NE(plainLog.find("\"ripristino in corso articolo: "), std::string::npos);
}

// A folder whose name is not UTF-8 (Latin-1 "Società") is used byte for byte by every command
// that takes a path: the sample is written there, the run reads its settings and writes its
// report there, the import reads from and writes into it, the restore puts the safety copy
// back there; messages show the byte escaped. The commands run through bash, the one way to
// hand a process bytes that are not UTF-8 as arguments.
TEST_F(CliRun, AFolderNamedInLatin1IsUsedByteForByte) {
    const fs::path base = dir_.path();
    // 0xE0 is à in Latin-1. On its own it is not valid UTF-8, so a conversion through QString
    // would lose it.
    const fs::path latin = base / "Societ\xe0";
    // Runs a line of shell with $0 set to the program, $1 to the base folder and $d to the folder
    // to use. printf writes octal 340, that is 3 x 64 + 4 x 8 = 224 = 0xE0, so the raw byte is
    // made by the shell and not carried in a QString.
    const auto bytes = [&](const QString& line) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("RIAPERTURA_TODAY"), QStringLiteral("%1-03-05").arg(newYear()));
        // An inherited value would send the commands to other settings; the lines that need the
        // variable set it themselves.
        env.remove(QStringLiteral("RIAPERTURA_CONFIG"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("bash"),
                {QStringLiteral("-c"), QStringLiteral("d=\"$1/$(printf 'Societ\\340')\"; ") + line,
                 QStringLiteral(RIAPERTURA_CLI_PATH), QString::fromStdString(base.string())});
        return finished(p);
    };
    // Placed before a command, the assignment counts for that command alone; the trailing space
    // separates the two.
    const QString config = QStringLiteral("RIAPERTURA_CONFIG=\"$d/riapertura.ini\" ");

    // Run without the prefix: this command creates the settings file the later ones use.
    Result r = bytes(QStringLiteral("\"$0\" sample \"$d\" --companies 1 --articles 4 --stock-movements 12 "
                                    "--accounting-movements 3"));
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(fs::exists(latin / "riapertura.ini"));
    EXPECT_TRUE(fs::exists(latin / "drive_c"));
    EXPECT_FALSE(fs::exists(base / "Societ\xef\xbf\xbd")); // no replacement character in the name
    EXPECT_TRUE(r.out.contains(QStringLiteral("Societ\\xE0"))) << r.out.toStdString();

    r = bytes(config + QStringLiteral("\"$0\" run --yes --report \"$d/rapporto.json\""));
    EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(fs::exists(latin / "rapporto.json"));
    // The report's address carries the byte itself, percent-encoded.
    EXPECT_TRUE(r.out.contains(
        QStringLiteral("    file://%1/Societ%E0/")
            .arg(QString::fromUtf8(QByteArray::fromStdString(base.string()).toPercentEncoding("/")))))
        << r.out.toStdString();

    fs::create_directories(latin / "origine");
    test::writeFile(latin / "origine" / "nota.txt", "una nota");
    // The target folder does not exist beforehand, so the import creates it under the byte-exact
    // name.
    r = bytes(config + QStringLiteral("\"$0\" import \"$d/origine\" --to \"$d/destinazione\" --yes"));
    EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(test::readFile(latin / "destinazione" / "nota.txt"), "una nota");

    // Brings back the state saved before the run, in which the new year's folder did not yet
    // exist.
    r = bytes(config + QStringLiteral("\"$0\" restore --yes"));
    EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_FALSE(
        fs::exists(latin / "drive_c" / "Program files/Tavrel Soluzioni Drunesa/Dati/esercizi/Azienda_1" /
                   std::to_string(newYear())));
}

// Ctrl+C while the question waits for its answer: nothing is done, and the status says why.
TEST_F(CliRun, CtrlCAtTheConfirmationEndsBeforeAnythingIsDone) {
    QProcess p;
    // start() is used instead of cli(), which would close standard input and so answer the
    // question before the signal is sent.
    start(p, {QStringLiteral("run")});
    QByteArray out;
    // Output arrives in pieces, so it is gathered until the question is complete; 30 seconds
    // without new output end the loop and the assertion reports what was read.
    while (!out.contains("Continuare?") && p.waitForReadyRead(30000))
        out += p.readAllStandardOutput();
    ASSERT_TRUE(out.contains("Continuare?")) << out.toStdString();
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    const Result r = finished(p);
    // 130 is 128 + 2, the number of SIGINT. finished() gives -1 for a process killed by a signal,
    // so this also shows that the program handled the signal and ended by itself.
    EXPECT_EQ(r.status, 130) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("interrotto prima di iniziare"))) << r.err.toStdString();
    EXPECT_FALSE(fs::exists(companyYear(1, newYear())));
}

// The cases share one installation, so their order matters: the first five must leave it unopened,
// SI opens it, and " y " finds the work done. The last two also show that a yes may be in capitals
// or have spaces around it.
TEST_F(CliRun, TheAnswerOnStandardInputDecides) {
    struct Case {
        QByteArray input;
        int status;
    };
    const std::vector<Case> cases = {
        // The last run finds the year opened by the one before it: nothing to do, status 0.
        {"", 3}, {"\n", 3}, {"n\n", 3}, {"forse\n", 3}, {"No\n", 3}, {"SI\n", 0}, {" y \n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        const Result r = cli({QStringLiteral("run")}, c.input);
        EXPECT_EQ(r.status, c.status) << r.out.toStdString() << r.err.toStdString();
        // What the run will do comes first, then the question.
        EXPECT_TRUE(r.out.startsWith(QStringLiteral("[Tavrel] Installazione: "))) << r.out.toStdString();
        // Recognises the last case by its input; it is the one with nothing left to open, and so
        // without a safety copy or the closing message.
        const bool retry = c.input == " y \n";
        EXPECT_TRUE(
            r.out.contains(retry ? QStringLiteral("\n  Copia di sicurezza: nessuna, perché non c'è alcuna "
                                                  "azienda da aprire")
                                 : QStringLiteral("\n  Copia di sicurezza in: ")));
        EXPECT_TRUE(r.out.contains(QStringLiteral("\n[Tavrel] Prima di continuare")));
        EXPECT_EQ(r.out.contains(QStringLiteral("RIAPERTURA ARCHIVI CONCLUSA CON SUCCESSO!")),
                  c.status == 0 && !retry);
        EXPECT_EQ(r.out.contains(QStringLiteral("Nessuna azienda da aprire: ")), retry);
        // No answer at all: one line says how to answer in advance.
        EXPECT_EQ(r.err.contains(QStringLiteral("--yes")), c.input.isEmpty()) << r.err.toStdString();
        if (c.status == 3) {
            EXPECT_FALSE(fs::exists(companyYear(1, newYear())));
            EXPECT_FALSE(fs::exists(logIn(makerFolder())));
        }
    }
}

// A year chosen outside today's: the real run does not start, a rehearsal does (in December, for
// the coming year) and leaves the installation and the temporary folder as they were, apart from
// its reports and log.
TEST_F(CliRun, OutsideTheNewYearOnlyARehearsalRuns) {
    const QString year = newYearText();
    // One date before the year and one after it: with a new year of 2026 these are 28 December
    // 2025 and 1 January 2027.
    for (const QString& today :
         {QStringLiteral("%1-12-28").arg(closingYear()), QStringLiteral("%1-01-01").arg(newYear() + 1)}) {
        SCOPED_TRACE(today.toStdString());
        const Result r =
            cli({QStringLiteral("run"), QStringLiteral("--yes"), QStringLiteral("--anno"), year}, {}, today);
        EXPECT_EQ(r.status, 3);
        EXPECT_TRUE(r.out.isEmpty()) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(newYearText())) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("--dry-run"))) << r.err.toStdString();
        EXPECT_FALSE(fs::exists(companyYear(1, newYear())));
    }

    const fs::path temporary = dir_.path() / "tmp";
    fs::create_directories(temporary);
    // Lists paths with file sizes. Sorting is needed because directory iterators promise no order,
    // and two equal trees could otherwise give different lists.
    const auto before = [&] {
        std::vector<std::string> tree;
        for (const auto& e : fs::recursive_directory_iterator(sample_.driveC))
            tree.push_back(e.path().string() + " " +
                           (e.is_regular_file() ? std::to_string(e.file_size()) : "d"));
        std::sort(tree.begin(), tree.end());
        return tree;
    };
    const std::vector<std::string> installation = before();
    const Result r = cli({QStringLiteral("run"), QStringLiteral("--yes"), QStringLiteral("--dry-run"),
                          QStringLiteral("--anno"), year},
                         {}, QStringLiteral("%1-12-28").arg(closingYear()),
                         {{QStringLiteral("TMPDIR"), QString::fromStdString(temporary.string())}});
    EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("PROVA SENZA MODIFICHE dell'esercizio %1").arg(year)))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("PROVA CONCLUSA: l'installazione non è stata modificata")))
        << r.out.toStdString();
    EXPECT_EQ(before(), installation);
    // One scratch folder is left, holding only the reports and the log.
    std::vector<std::string> left;
    // Folders are listed as well, so an extra subfolder in the scratch copy would fail the
    // comparison. Reports carry a time in their names and are reduced to report.html and
    // report.json.
    for (const auto& scratch : fs::directory_iterator(temporary))
        for (const auto& e : fs::recursive_directory_iterator(scratch.path())) {
            const std::string name = e.path().filename().string();
            left.push_back(name.rfind("report_Riapertura_", 0) == 0 ? "report" + e.path().extension().string()
                                                                    : name);
        }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"log_Riapertura_" + year.toStdString() + ".txt", "report.html",
                                              "report.json"}));
}

// The year opened is today's, the settings file's or --anno's (which wins over the file), chosen
// once at start-up: folders, log name and --version follow it, and the run starts only while today
// lies inside it.
TEST_F(CliRun, TheYearOpenedIsChosenWhenTheProgramStarts) {
    const QString anno = QStringLiteral("--anno");
    struct Case {
        const char* how;
        int year;
        std::string setting; // [esercizio] line, if any
        QStringList options;
        QString today;
        int status;
    };
    // Fixed years replace the test run's own, so both edges can be tried: 2031-01-01 and
    // 2031-12-31 are inside 2031, 2030-12-31 and 2032-01-01 are outside.
    const Case cases[] = {
        {"no setting, 15 December", 2026, "", {}, QStringLiteral("2026-12-15"), 0},
        {"no setting, 2 January", 2027, "", {}, QStringLiteral("2027-01-02"), 0},
        {"no setting, 1 January", 2031, "", {}, QStringLiteral("2031-01-01"), 0},
        {"setting", 2031, "nuovo=2031", {}, QStringLiteral("2031-01-01"), 0},
        {"option", 2031, "", {anno, QStringLiteral("2031")}, QStringLiteral("2031-12-31"), 0},
        {"option over setting",
         2031,
         "nuovo=2040",
         {QStringLiteral("--anno=2031")},
         QStringLiteral("2031-06-30"),
         0},
        {"setting, today before", 2031, "nuovo=2031", {}, QStringLiteral("2030-12-31"), 3},
        {"option, today after", 2031, "", {anno, QStringLiteral("2031")}, QStringLiteral("2032-01-01"), 3},
        {"setting, today two years later", 2031, "nuovo=2031", {}, QStringLiteral("2033-03-05"), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // Has to come before reinstall(), which lays out the sample by newYear(): for 2031 the
        // archives to close are those of 2030.
        const test::ScopedNewYear sampleYear(c.year); // the sample's archives close the year before
        reinstall();
        // Appended as a section of its own, so the drive settings already in the file stay in
        // force.
        if (!c.setting.empty())
            test::writeFile(sample_.settingsFile,
                            test::readFile(sample_.settingsFile) + "\n[esercizio]\n" + c.setting + "\n");
        const Result r =
            cli(QStringList{QStringLiteral("run"), QStringLiteral("--yes")} + c.options, {}, c.today);
        EXPECT_EQ(r.status, c.status) << r.out.toStdString() << r.err.toStdString();
        const fs::path root = makerFolder();
        // A refused start leaves neither archive nor log; both exist exactly when the status is 0.
        EXPECT_EQ(fs::exists(companyYear(1, c.year) / "dati.mdb"), c.status == 0);
        EXPECT_EQ(fs::exists(root / "Dati/tmp" / ("log_Riapertura_" + std::to_string(c.year) + ".txt")),
                  c.status == 0);
        if (c.status == 3) {
            for (const QString& how :
                 {QStringLiteral("fuori dall'esercizio %1").arg(c.year), QStringLiteral("--anno AAAA"),
                  QStringLiteral("[esercizio] nuovo=AAAA"),
                  QString::fromStdString(sample_.settingsFile.string())})
                EXPECT_TRUE(r.err.contains(how)) << how.toStdString() << "\n" << r.err.toStdString();
        }
        // --version is called without the case's options, so the check is limited to cases where
        // today or the file decides. Year 2031 from the file reads as 2031 opened, 2030 closed,
        // even when today lies outside it.
        if (c.options.isEmpty()) {
            const Result version = cli({QStringLiteral("--version")}, {}, c.today);
            EXPECT_TRUE(
                version.out.contains(QStringLiteral("Apre l'esercizio %1 (chiude il %2): %3")
                                         .arg(c.year)
                                         .arg(c.year - 1)
                                         .arg(c.setting.empty() ? QStringLiteral("anno di oggi")
                                                                : QStringLiteral("file delle impostazioni"))))
                << version.out.toStdString();
        }
    }

    // A year the program may not open is a wrong argument; one in the settings file makes them
    // unusable, naming the file and the line.
    for (const QString& wrong : {QStringLiteral("31"), QStringLiteral("20310"), QStringLiteral("1999"),
                                 QStringLiteral("duemila"), QString()}) {
        // Two digits, five digits, below the range, a word, and an empty argument: each gives the
        // same message.
        SCOPED_TRACE(wrong.toStdString());
        const Result r = cli({QStringLiteral("run"), QStringLiteral("--yes"), anno, wrong});
        EXPECT_EQ(r.status, 64) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("--anno vuole un anno da 2000 a 2099")))
            << r.err.toStdString();
    }
    test::writeFile(sample_.settingsFile, test::readFile(sample_.settingsFile) + "\n[esercizio]\nnuovo=31\n");
    // The valid --anno does not make up for the bad line in the file, and the file is checked even
    // for a command that just lists.
    const Result bad =
        cli({QStringLiteral("restore"), QStringLiteral("--list"), anno, QStringLiteral("2031")});
    EXPECT_EQ(bad.status, 78) << bad.err.toStdString();
    EXPECT_TRUE(bad.err.contains(QString::fromStdString(sample_.settingsFile.string())))
        << bad.err.toStdString();
}

TEST_F(CliRun, ExitStatusTellsHowTheRunEnded) {
    // Builds its path when called, so inside arrange it points into the sample that reinstall()
    // has just written.
    auto closing1 = [&] {
        return companyYear(1, closingYear()) / "dati.mdb";
    };
    auto sql = [](const fs::path& file, const QString& statement) {
        archive::ArchiveBuilder b = archive::ArchiveBuilder::open(file);
        b.execute(statement);
        b.close();
    };
    // arrange damages the fresh installation before the run; an empty shown means that no closing
    // line is checked.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        int status;
        QString shown; // a line of standard output
    };
    // Dropping a counter column makes the emptying of the new archive fail, so the run ends with
    // errors and status 1. The first case also removes the opening movements, the last one keeps
    // them.
    const std::vector<Case> cases = {
        {"a step reports an error",
         [&] {
             sql(closing1(), QStringLiteral("DELETE FROM MOV_MAG WHERE TipoMov = 'RIAPERTURA'"));
             sql(closing1(), QStringLiteral("ALTER TABLE CONTATORI DROP COLUMN Progr_Fatture"));
         },
         1, QStringLiteral("[Tavrel 2005] APERTURA NUOVO ESERCIZIO ESEGUITA CON ERRORI")},
        {"the system database is missing",
         [&] { fs::remove(sample_.driveC / "Program files/Ulmo/Dati/system/systemulmo.mdb"); }, 78,
         QString()},
        // Last year's opening movements, left by an emptying that failed, are no opening of this year:
        // the guard (status 4) does not fire.
        {"the emptying fails with last year's opening movements in the copy",
         [&] { sql(closing1(), QStringLiteral("ALTER TABLE CONTATORI DROP COLUMN Progr_Fatture")); }, 1,
         QStringLiteral("[Tavrel 2005] APERTURA NUOVO ESERCIZIO ESEGUITA CON ERRORI")},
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
        if (c.status == 78) {
            EXPECT_TRUE(r.err.contains(QStringLiteral("L'installazione non è utilizzabile: ")))
                << r.err.toStdString();
            EXPECT_FALSE(r.out.contains(QStringLiteral("Continuare?")));
        }
        EXPECT_FALSE(r.out.contains(QStringLiteral("kQ382940tZ")));
    }
}

TEST_F(CliRun, TheDataSourceAndLegacyFolderChooseTheRoot) {
    // SERVER takes the root from the system database; the legacy folder is the
    // product's own. Each root gets its log file, and has no companies here.
    const fs::path systemDb = sample_.driveC / "Program files/Ulmo/Dati/system/systemulmo.mdb";
    // The root is stored as a Windows path; through the drive mapping it becomes Server/Gest below
    // driveC, which is created next.
    archive::writeSystemDatabase(systemDb, db::Value(QStringLiteral("C:\\Server\\Gest\\")));
    // The log is looked for in Dati/tmp of the chosen root, so both roots get that folder.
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
        // A root without companies is no error: the run ends with 0 and still writes its log.
        EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(fs::exists(logIn(c.root)));
        EXPECT_FALSE(fs::exists(companyYear(1, newYear()))); // the sample's companies are elsewhere
    }
}

TEST_F(CliRun, CommandLineFollowsTheConventions) {
    // Its parent folder is missing, and that is what makes the argument wrong.
    const QString missingFolder = QString::fromStdString((dir_.path() / "missing/r.json").string());
    struct Case {
        QStringList args;
        int status;
        bool onOut;          // the key phrase is on standard output (else on standard error)
        QStringList phrases; // every one of them
    };
    // Help and version requests end with 0 on standard output; wrong commands, options or values
    // end with 64 on standard error. --yes=no and --list=all are wrong because these options take
    // no value.
    const std::vector<Case> cases = {
        {{QStringLiteral("--help")},
         0,
         true,
         {QStringLiteral("Uso: riapertura-cli COMANDO"), QStringLiteral("64 ")}},
        {{QStringLiteral("-h")}, 0, true, {QStringLiteral("Comandi:"), QStringLiteral("RIAPERTURA_CONFIG")}},
        {{QStringLiteral("run"), QStringLiteral("--help")},
         0,
         true,
         {QStringLiteral("Uso: riapertura-cli run [opzioni]"), QStringLiteral("--report FILE"),
          QStringLiteral("--source LOCAL|SERVER"), QStringLiteral("78 "), QStringLiteral("riapertura.ini")}},
        {{QStringLiteral("run"), QStringLiteral("-h")}, 0, true, {QStringLiteral("--dry-run")}},
        {{QStringLiteral("sample"), QStringLiteral("--help")},
         0,
         true,
         {QStringLiteral("Uso: riapertura-cli sample [opzioni] CARTELLA"), QStringLiteral("--companies N")}},
        {{QStringLiteral("sample"), QStringLiteral("-h")}, 0, true, {QStringLiteral("--seed S")}},
        {{QStringLiteral("restore"), QStringLiteral("--help")},
         0,
         true,
         {QStringLiteral("Uso: riapertura-cli restore [opzioni]"), QStringLiteral("--from NOME"),
          QStringLiteral("78 ")}},
        {{QStringLiteral("--help-all")},
         0,
         true,
         {QStringLiteral("Uso: riapertura-cli run"), QStringLiteral("Uso: riapertura-cli sample")}},
        {{QStringLiteral("--version")},
         0,
         true,
         {QStringLiteral("riapertura-cli 1."), QStringLiteral("esercizio %1").arg(newYear())}},
        {{}, 64, false, {QStringLiteral("COMANDO"), QStringLiteral("--help")}},
        {{QStringLiteral("open")}, 64, false, {QStringLiteral("'open'")}},
        {{QStringLiteral("--colour")}, 64, false, {QStringLiteral("colour")}},
        {{QStringLiteral("run"), QStringLiteral("--colour=red")},
         64,
         false,
         {QStringLiteral("colour"), QStringLiteral("riapertura-cli run --help")}},
        {{QStringLiteral("run"), QStringLiteral("--source")}, 64, false, {QStringLiteral("--source")}},
        {{QStringLiteral("run"), QStringLiteral("--source=CLOUD")}, 64, false, {QStringLiteral("CLOUD")}},
        {{QStringLiteral("run"), QStringLiteral("--yes=no")}, 64, false, {QStringLiteral("--yes")}},
        {{QStringLiteral("run"), QStringLiteral("now")}, 64, false, {QStringLiteral("'now'")}},
        {{QStringLiteral("restore"), QStringLiteral("--from")}, 64, false, {QStringLiteral("--from")}},
        {{QStringLiteral("restore"), QStringLiteral("--list=all")}, 64, false, {QStringLiteral("--list")}},
        {{QStringLiteral("run"), QStringLiteral("--yes"), QStringLiteral("--report"), missingFolder},
         64,
         false,
         {QStringLiteral("non esiste")}},
        {{QStringLiteral("run"), QStringLiteral("--report=")}, 64, false, {QStringLiteral("--report")}},
    };
    // The cases can share one installation because none of them gets as far as a run; the check
    // after the loop confirms it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(u' ').toStdString());
        const Result r = cli(c.args);
        EXPECT_EQ(r.status, c.status) << r.out.toStdString() << r.err.toStdString();
        for (const QString& phrase : c.phrases)
            EXPECT_TRUE((c.onOut ? r.out : r.err).contains(phrase)) << phrase.toStdString();
        // The stream that does not carry the phrases must stay empty, so that a script can read
        // one without filtering.
        EXPECT_TRUE((c.onOut ? r.err : r.out).isEmpty()) << r.out.toStdString() << r.err.toStdString();
    }
    EXPECT_FALSE(fs::exists(companyYear(1, newYear()))); // nothing ran
}

TEST_F(CliRun, ReportOnStandardOutputOrNowhere) {
    // `--report -`: standard output holds the JSON alone, the run's lines go to standard error.
    const Result toStdout = cli(
        {QStringLiteral("run"), QStringLiteral("--yes"), QStringLiteral("--report"), QStringLiteral("-")});
    EXPECT_EQ(toStdout.status, 0) << toStdout.err.toStdString();
    QJsonParseError error;
    // fromJson rejects text after the document, so a stray console line on this stream would show
    // as a parse error.
    const QJsonDocument json = QJsonDocument::fromJson(toStdout.out.toUtf8(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << toStdout.out.left(300).toStdString();
    EXPECT_EQ(json.object().value(QStringLiteral("outcome")).toString(), QStringLiteral("completed"));
    EXPECT_EQ(json.object().value(QStringLiteral("companies")).toArray().size(), 2);
    EXPECT_TRUE(toStdout.err.contains(QStringLiteral("RIAPERTURA ARCHIVI CONCLUSA CON SUCCESSO!")));
    EXPECT_TRUE(toStdout.err.contains(QStringLiteral("Totali di controllo")));
    // The dash must not be taken for a file name; the program runs in the test's current folder.
    EXPECT_FALSE(fs::exists(fs::current_path() / "-"));

    // A folder that exists but where no file can be made: the run ends, the status says the report is
    // missing.
    reinstall();
    const Result unwritable = cli({QStringLiteral("run"), QStringLiteral("--yes"),
                                   QStringLiteral("--report=/proc/riapertura-rapporto.json")});
    // The year is opened and reported as a success, yet the status is 1, since a caller relying on
    // the report has to notice that it is absent.
    EXPECT_EQ(unwritable.status, 1) << unwritable.out.toStdString() << unwritable.err.toStdString();
    EXPECT_TRUE(unwritable.out.contains(QStringLiteral("RIAPERTURA ARCHIVI CONCLUSA CON SUCCESSO!")));
    EXPECT_TRUE(unwritable.err.contains(QStringLiteral("/proc/riapertura-rapporto.json")));
}

TEST_F(CliRun, SettingsThatCannotBeUsedOrThatShowThePassword) {
    // Readable by others: one warning, and the run goes on.
    fs::permissions(sample_.settingsFile, fs::perms::owner_read | fs::perms::owner_write |
                                              fs::perms::group_read | fs::perms::others_read);
    const Result exposed = cli({QStringLiteral("run"), QStringLiteral("--yes")});
    EXPECT_EQ(exposed.status, 0) << exposed.err.toStdString();
    // Counted, to catch a warning that is repeated on each reading of the file.
    EXPECT_EQ(exposed.err.count(QStringLiteral("chmod 600")), 1) << exposed.err.toStdString();
    EXPECT_FALSE(exposed.err.contains(QStringLiteral("kQ382940tZ")));

    // The file is replaced whole, so the bad text is its second line, which the message must name
    // as riga 2.
    test::writeFile(sample_.settingsFile, "[drives]\nthis is not a setting\n");
    const Result badSettings = cli({QStringLiteral("run"), QStringLiteral("--yes")});
    EXPECT_EQ(badSettings.status, 78);
    EXPECT_TRUE(badSettings.err.contains(QStringLiteral("impostazioni non utilizzabili")))
        << badSettings.err.toStdString();
    EXPECT_TRUE(badSettings.err.contains(QStringLiteral("riga 2"))) << badSettings.err.toStdString();
    EXPECT_TRUE(badSettings.out.isEmpty());
}

TEST_F(CliRun, AFirstStartSaysWhereItLookedAndWhatToDo) {
    // Nothing is created below this folder, so neither settings file nor drive C exists, as on a
    // computer where the program was never set up.
    const fs::path home = dir_.path() / "home";
    const QString config = QString::fromStdString((home / "config/riapertura/riapertura.ini").string());
    // RIAPERTURA_CONFIG given here replaces the one start() sets, and XDG_DATA_HOME moves the
    // default place of drive C to home/data/riapertura/drive_c.
    const Result r =
        cli({QStringLiteral("run"), QStringLiteral("--yes")}, {}, QStringLiteral("%1-03-05").arg(newYear()),
            {{QStringLiteral("RIAPERTURA_CONFIG"), config},
             {QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((home / "data").string())}});
    EXPECT_EQ(r.status, 78) << r.out.toStdString() << r.err.toStdString();
    const QString driveC = QString::fromStdString((home / "data/riapertura/drive_c").string());
    for (const QString& phrase :
         QStringList{QStringLiteral("L'installazione non è utilizzabile: "),
                     QStringLiteral("File non trovato: ") + driveC +
                         QStringLiteral("/Program files/ulmo/dati/system/system.mdw"),
                     QStringLiteral("[drives] C= in ") + config, QStringLiteral("il file non esiste ancora"),
                     QStringLiteral("riapertura-cli sample ")})
        EXPECT_TRUE(r.err.contains(phrase)) << phrase.toStdString() << "\n" << r.err.toStdString();
}

TEST_F(CliRun, NoEscapeCodesForADumbTerminal) {
    // Standard error on a pseudo-terminal: the bar is drawn unless TERM says the terminal is dumb.
    for (const char* term : {"xterm", "dumb"}) {
        SCOPED_TRACE(term);
        reinstall();
        // The test keeps the master side and the program writes to the slave. O_NOCTTY stops the
        // terminal from becoming the test's controlling terminal.
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        // grantpt and unlockpt have to come before the slave is opened, which happens when the
        // process starts.
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        // ptsname returns a static buffer, so the name is copied at once.
        const QString terminal = QString::fromLocal8Bit(::ptsname(master));
        ::fcntl(master, F_SETFL, O_NONBLOCK);

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("RIAPERTURA_CONFIG"),
                   QString::fromStdString(sample_.settingsFile.string()));
        env.insert(QStringLiteral("RIAPERTURA_TODAY"), QStringLiteral("%1-03-05").arg(newYear()));
        env.insert(QStringLiteral("TERM"), QString::fromLatin1(term));
        p.setProcessEnvironment(env);
        // Must be set before the process starts; it makes standard error a terminal while standard
        // output stays a pipe.
        p.setStandardErrorFile(terminal);
        p.start(QStringLiteral(RIAPERTURA_CLI_PATH), {QStringLiteral("run"), QStringLiteral("--yes")});
        QByteArray shown; // what the terminal received
        // The master is non-blocking, so read returns -1 when nothing is waiting, and also once
        // the slave is closed; both end the loop.
        auto drain = [&] {
            char buffer[4096];
            ssize_t n = 0;
            while ((n = ::read(master, buffer, sizeof buffer)) > 0)
                shown.append(buffer, n);
        };
        // Reading goes on while the program runs: a terminal buffer left full would block the
        // program's next write and the wait would not end.
        while (!p.waitForFinished(50))
            drain();
        // Fetches what was written between the last reading and the end of the process.
        drain();
        ::close(master);
        // The message after << is built only if the check fails, so on success standard output is
        // still unread for the last check.
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardOutput().toStdString();
        EXPECT_EQ(shown.contains('\x1b'), std::string(term) != "dumb") << shown.toStdString();
        EXPECT_FALSE(p.readAllStandardOutput().contains('\x1b'));
    }
}

} // namespace
} // namespace rp
