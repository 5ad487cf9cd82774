/*
 * Runs the year opening on generated sample installations and compares the report it leaves with
 * what plain SQL finds in the same archives. RunReportTest works inside the process through
 * runYearOpening and a window that records its message boxes, while ReportCli starts the console
 * program and judges its exit status, output and JSON report. The remaining tests take a report
 * built by hand through the JSON, HTML and number formatting. Changes to an archive must be made
 * and closed before the run starts, and figures that the run itself alters are read beforehand.
 */
#include "db/statement.h"
#include "db/workgroup.h"
#include "installation/layout.h"
#include "platform/clock.h"
#include "platform/path_mapper.h"
#include "platform/years.h"
#include "report/run_report.h"
#include "run_state/form.h"
#include "sample/archive_builder.h"
#include "sample/sample_installation.h"
#include "support/read_only_db.h"
#include "support/recording_window.h"
#include "support/sample_scope.h"
#include "support/temp_dir.h"
#include "year_opening/year_opening_run.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <optional>

namespace fs = std::filesystem;

namespace rp {
namespace {

// One value of a query on an archive file, read here with plain SQL.
double number(const fs::path& file, const QString& query) {
    // Each call opens its own read-only connection and drops it on return, so nothing is held open
    // while a run works on the file. A query without rows gives 0; count(*) and total() both
    // return one row even on an empty table, and total() then gives 0 where sum() would give Null.
    const test::ReadOnlyDb db(file);
    db::Statement s(db.database(), query);
    return s.step() ? s.columnDouble(0) : 0;
}

// Collects the first column of each row in the order the query yields it. The callers' queries
// have no ORDER BY, so whoever needs an order has to sort the result.
std::vector<qint64> rowIds(const fs::path& file, const QString& query) {
    const test::ReadOnlyDb db(file);
    db::Statement s(db.database(), query);
    std::vector<qint64> result;
    while (s.step())
        result.push_back(s.columnInt64(0));
    return result;
}

// Changes an archive through the builder and closes it before returning, so that the run which
// follows opens a finished file.
void execute(const fs::path& file, const QString& sql) {
    archive::ArchiveBuilder b = archive::ArchiveBuilder::open(file);
    b.execute(sql);
    b.close();
}

// A file that does not open is recorded as a failure without ending the test. The result is then
// an empty object, as it is for malformed JSON, and later lookups fail on missing values instead
// of crashing.
QJsonObject readJson(const fs::path& file) {
    QFile f(QString::fromStdString(file.string()));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file;
    return QJsonDocument::fromJson(f.readAll()).object();
}

// A small but complete set of data, of which only the number of companies varies. The troublesome
// rows make a run end with errors, so tests that need a clean run have to switch them off.
archive::SampleOptions smallSample(int companies) {
    return {.companies = companies,
            .articles = 30,
            .stockMovements = 300,
            .accountingMovements = 20,
            .dueDates = 6,
            .causals = 1,
            .troublesomeRows = true}; // movements that the writer refuses or fails
}

// The run inside this process, on a sample installation, with today in the new year.
class RunReportTest : public ::testing::Test {
protected:
    // The clock and the logons are global state that outlives the fixture, so both are reset here
    // for the next test in the same process. The members are destroyed after this body, so the
    // installation scope and its folder still exist at this point.
    ~RunReportTest() override {
        Clock::useSystem();
        db::forgetLogons();
    }

    // Has to come first in each test: archive() and logFolder() build their paths on the root
    // stored in sample_, which is not set until now. The form is started last, once there is an
    // installation on disk.
    void install(int companies) {
        installed_.emplace(dir_.path(), smallSample(companies));
        sample_ = installed_->sample();
        form_.start();
    }

    // The layout functions give the path as the application sees it; toHostPath turns it into one
    // that the tests can open on this machine.
    fs::path archive(int n, int year) const {
        return toHostPath(layout::companyArchivePath(sample_.root, n, year));
    }
    fs::path logFolder() const { return toHostPath(layout::logFilePath(sample_.root)).parent_path(); }

    // The order of the members matters: they are destroyed in reverse, so the installation scope
    // goes before the folder that holds it, and window_ has to be constructed before form_, which
    // takes it in its initialiser.
    test::TempDir dir_;
    std::optional<test::SampleInstallationScope> installed_;
    archive::SampleInstallation sample_;
    test::RecordingWindow window_;
    Form form_{window_};
};

// Each total in the report is checked against a separate query on the archive it describes, so an
// error in the report's own reading shows up even where its internal checks agree with one
// another.
TEST_F(RunReportTest, TotalsAgreeWithWhatTheArchivesHold) {
    install(2);
    // What the closing archives hold before the run.
    std::map<int, double> blocked, stockMovements, accountingMovements;
    // Read now because the run changes these tables. The counts are later compared with the before
    // and after figures of the initialisation and with the closing movements of the accounting.
    for (int n : {1, 2}) {
        blocked[n] =
            number(archive(n, closingYear()), "SELECT count(*) FROM ANAG_ART WHERE ArticoloBloccato <> 0");
        stockMovements[n] = number(archive(n, closingYear()), "SELECT count(*) FROM MOV_MAG");
        accountingMovements[n] = number(archive(n, closingYear()), "SELECT count(*) FROM MOV_CONT");
    }
    // A movement refused for its blank document type; a tab is no blank, so its kind is not named.
    execute(
        archive(1, closingYear()),
        QStringLiteral("UPDATE MOV_CONT SET Tipo_Documento = '  ', TipoCliFor = char(9) WHERE rowid = 1"));

    const RunResult result = runYearOpening(form_);
    EXPECT_EQ(result.outcome, RunOutcome::CompletedWithErrors); // the writer refused some movements
    ASSERT_TRUE(result.report);
    const report::RunReport& r = *result.report;
    EXPECT_EQ(r.outcome, QStringLiteral("completed_with_errors"));
    // Movements left behind make the outcome one with errors but are no discrepancy: the control
    // totals compare the copies with the movements actually carried over.
    EXPECT_EQ(r.discrepancies(), 0);
    ASSERT_EQ(r.companies.size(), 2u);

    for (const report::CompanyReport& c : r.companies) {
        SCOPED_TRACE(c.number);
        const fs::path closing = archive(c.number, closingYear());
        const fs::path opened = archive(c.number, newYear());
        // Deposits count from 1 in the column names and from 0 in the arrays: deposit 1 is
        // Giacenza1 and stock[0].
        for (int d = 1; d <= report::kStockDeposits; ++d) {
            const size_t i = static_cast<size_t>(d - 1);
            // The closing archive is read after the run, so this is the stock as the rebuild left
            // it.
            EXPECT_NEAR(c.closingAfter.stock[i],
                        number(closing, QStringLiteral("SELECT total(Giacenza%1) FROM ANAG_ART").arg(d)),
                        1e-9);
            // The article without a code is never rewritten: where it has a stock, it keeps it.
            EXPECT_GE(c.closingAfter.articlesKept[i],
                      number(closing, QStringLiteral("SELECT count(*) FROM ANAG_ART WHERE CodArt IS NULL AND "
                                                     "Giacenza%1 <> 0")
                                          .arg(d)));
            // Only where no article kept its old stock must the total equal the sum rebuilt from
            // the movements. Otherwise the total also holds the kept quantities, which no rebuilt
            // figure covers.
            if (c.closingAfter.articlesKept[i] == 0) {
                EXPECT_NEAR(c.closingAfter.stock[i], c.closingAfter.stockRebuilt[i], 1e-9);
            }
        }
        // Opening movements are checked for the first two deposits. The movement names its deposit
        // by a two-character text and the article by a column number, so j = 2 pairs Dep '02' with
        // Giacenza2.
        for (int j = 1; j <= 2; ++j) {
            const size_t i = static_cast<size_t>(j - 1);
            const QString opening =
                QStringLiteral("FROM MOV_MAG WHERE TipoMov = 'RIAPERTURA' AND Dep = '0%1'").arg(j);
            EXPECT_EQ(c.opening.movements[i], number(opened, "SELECT count(*) " + opening));
            EXPECT_NEAR(c.opening.qta[i], number(opened, "SELECT total(Qta) " + opening), 1e-9);
            EXPECT_NEAR(c.opening.closingStock[i],
                        number(closing, QStringLiteral("SELECT total(Giacenza%1) FROM ANAG_ART").arg(j)),
                        1e-9);
            // The stock of the new archive is compared with the articles of the new year,
            // separately from the opening movements checked above, as the two are stored in
            // different tables.
            EXPECT_NEAR(c.newStock.stock[i],
                        number(opened, QStringLiteral("SELECT total(Giacenza%1) FROM ANAG_ART").arg(j)),
                        1e-9);
        }

        // Accounting: the rows with an empty required value are refused, a Null document number fails.
        const QString blank = QStringLiteral(
            "(coalesce(trim(Tipo_Documento), '-') = '' OR coalesce(trim(Data_Mov_Cont), '-') = '' OR "
            "coalesce(trim(TipoCliFor), '-') = '' OR coalesce(trim(CodCliFor), '-') = '' OR "
            "coalesce(trim(Numero_Documento), '-') = '')");
        // trim() removes spaces only, so two spaces become '' and match, while a tab survives and
        // does not. coalesce() turns Null into '-', so a Null value is not taken for a blank one.
        const std::vector<qint64> refused = rowIds(closing, "SELECT rowid FROM MOV_CONT WHERE " + blank);
        // The two sets must not overlap: a row with a Null number and a blank document type counts
        // as refused only. As coalesce() keeps the blank condition from being Null, NOT gives a
        // definite answer for each row.
        const std::vector<qint64> failed =
            rowIds(closing, "SELECT rowid FROM MOV_CONT WHERE Numero_Documento IS NULL AND NOT " + blank);
        // Without at least one row of either kind, the comparisons below would pass on zeros and
        // empty lists.
        ASSERT_FALSE(refused.empty());
        ASSERT_FALSE(failed.empty());
        const report::AccountingTotals& a = c.accounting;
        EXPECT_EQ(a.closingMovements, accountingMovements[c.number]);
        EXPECT_EQ(a.copies, number(opened, "SELECT count(*) FROM MOV_CONT"));
        EXPECT_EQ(a.refused, static_cast<qint64>(refused.size()));
        EXPECT_EQ(a.failed, static_cast<qint64>(failed.size()));
        // Numbers that the counter has used up without a row to show for them. If the counter
        // stands at 20 and the new archive holds 17 movements, 3 numbers are lost.
        EXPECT_EQ(a.numbersLost, number(opened, "SELECT Progr_Mov_Cont FROM CONTATORI") -
                                     number(opened, "SELECT count(*) FROM MOV_CONT"));
        // Gathered in the order of the report and left unsorted, so that the comparison with the
        // sorted list below also checks the order and that no row appears twice.
        std::vector<qint64> notCarried;
        for (const report::NotCarried& n : a.notCarried) {
            notCarried.push_back(n.rowId);
            EXPECT_FALSE(n.reason.isEmpty());
            EXPECT_EQ(n.refused, std::find(refused.begin(), refused.end(), n.rowId) != refused.end());
            if (c.number == 1 && n.rowId == 1) {
                EXPECT_EQ(n.reason.toStdString(), "Valori obbligatori vuoti: Tipo_Documento");
            }
        }
        // Refused and failed rows are merged by rowid: refused {1, 9} and failed {4} must appear
        // in the report as 1, 4, 9.
        std::vector<qint64> expected = refused;
        expected.insert(expected.end(), failed.begin(), failed.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(notCarried, expected);
        QStringList ids;
        for (qint64 id : expected)
            ids << QString::number(id);
        // The source side leaves out the rows that were not carried, as the report's own sum must.
        // Summing the whole table would include amounts that have no copy in the new archive.
        const QString carried = QStringLiteral(" FROM MOV_CONT WHERE rowid NOT IN (%1)").arg(ids.join(u','));
        // The sums add up doubles, so they are compared within a small tolerance and not for
        // equality.
        EXPECT_NEAR(a.sourceCarried.totale, number(closing, "SELECT total(Totale_Mov_Cont)" + carried), 1e-6);
        EXPECT_NEAR(a.copiesAmounts.imponibile,
                    number(opened, "SELECT total(Imponibile_Mov_Cont) FROM MOV_CONT"), 1e-6);

        // Initialisation: movements all gone, blocked articles removed.
        ASSERT_GE(c.initialisation.size(), 7u);
        // Entries are addressed by position, so the order of the initialisation list is part of
        // what is tested: a table inserted before ANAG_ART moves it from index 5 and fails here.
        EXPECT_EQ(c.initialisation[0].table, QStringLiteral("MOV_MAG"));
        // Both figures are optional, and they must be known to be present before the lines below
        // dereference them.
        ASSERT_TRUE(c.initialisation[0].before && c.initialisation[0].after);
        EXPECT_EQ(*c.initialisation[0].before, stockMovements[c.number]);
        EXPECT_EQ(*c.initialisation[0].after, 0);
        EXPECT_EQ(c.initialisation[5].table, QStringLiteral("ANAG_ART"));
        // The difference is the number of articles removed. It has to match the blocked articles
        // counted before the run, so neither fewer nor more may have gone.
        EXPECT_EQ(*c.initialisation[5].before - *c.initialisation[5].after, blocked[c.number]);
    }

    // Both files beside the log; the final message keeps its text and carries the summary.
    EXPECT_EQ(r.htmlFile.parent_path(), logFolder());
    const QJsonObject json = readJson(r.jsonFile);
    EXPECT_EQ(json.value("companies").toArray().size(), 2);
    EXPECT_EQ(json.value("discrepancies").toInt(), 0);
    EXPECT_TRUE(fs::exists(r.htmlFile));
    // The last box recorded is the closing message of the run. Its text must stay as it is; the
    // control totals go into the detail.
    EXPECT_EQ(window_.boxes.back().text, QStringLiteral("APERTURA NUOVO ESERCIZIO ESEGUITA CON ERRORI"));
    EXPECT_TRUE(window_.boxes.back().detail.contains(QStringLiteral("Totali di controllo:")));
    EXPECT_TRUE(window_.boxes.back().detail.contains(QStringLiteral("Azienda N. 2: apertura magazzino")));
}

// An interrupted run's report says who ran it, where, when, how long, with which version, years,
// settings and safety copy; its header says "Interrotta" in a warning's colours, and each company its
// own state: the one finished, the one never reached.
TEST_F(RunReportTest, AnInterruptedRunSaysWhoWhenAndWhatBecameOfEachCompany) {
    install(2);
    std::atomic<int> stop{0};
    // The stop is raised by a fixed message during the run and not after a delay, so the run is
    // interrupted at the same point each time. The first company is still completed and the second
    // is not started.
    window_.onBox = [&](const test::RecordingWindow::Box& box) {
        if (box.text.startsWith(QStringLiteral("Riapertura nuovo esercizio per L'azienda: ")))
            stop.store(2);
    };
    RunOptions options;
    options.stopRequest = &stop;
    const RunResult result = runYearOpening(form_, options);
    ASSERT_EQ(result.outcome, RunOutcome::Interrupted);
    ASSERT_TRUE(result.report);

    const QJsonObject json = readJson(result.report->jsonFile);
    const QJsonObject run = json.value(QStringLiteral("run")).toObject();
    for (const char* key :
         {"user", "host", "version", "years", "settings_file", "safety_copy", "started_at", "ended_at"})
        EXPECT_FALSE(run.value(QLatin1String(key)).toString().isEmpty()) << key;
    // The default of -1 makes a missing key fail, while a run too short to measure may still
    // report 0.
    EXPECT_GE(run.value(QStringLiteral("duration_seconds")).toDouble(-1), 0.0);
    EXPECT_EQ(run.value(QStringLiteral("years")).toString(), closingYearText() + u'-' + newYearText());
    EXPECT_TRUE(run.value(QStringLiteral("safety_copy")).toString().contains(QStringLiteral("Copia_dati_")));
    const QJsonArray companies = json.value(QStringLiteral("companies")).toArray();
    ASSERT_EQ(companies.size(), 2);
    // Its troublesome movements make the first company's opening one with errors.
    EXPECT_EQ(companies.at(0).toObject().value(QStringLiteral("state")).toString(),
              QStringLiteral("aperta con errori"));
    EXPECT_EQ(companies.at(1).toObject().value(QStringLiteral("state")).toString(),
              QStringLiteral("non iniziata"));
    // The stop is the run's: no company's notes carry it.
    for (const QJsonValue& c : companies)
        EXPECT_FALSE(c.toObject()
                         .value(QStringLiteral("notes"))
                         .toVariant()
                         .toStringList()
                         .join(u' ')
                         .contains(QStringLiteral("interrotta dall'utente")));

    // The page is checked as text against exact fragments of markup, so a change in attribute
    // order or class names in the HTML writer has to be repeated here.
    QFile html(QString::fromStdString(result.report->htmlFile.string()));
    ASSERT_TRUE(html.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(html.readAll());
    EXPECT_TRUE(page.contains(QStringLiteral("<header class=\"cut\">")));
    EXPECT_TRUE(page.contains(QStringLiteral("<span class=\"badge err\">Interrotta</span>")));
    EXPECT_TRUE(page.contains(QStringLiteral("Eseguita da ")));
    EXPECT_TRUE(page.contains(QStringLiteral("(durata ")));
    EXPECT_TRUE(page.contains(QStringLiteral("<td>non iniziata</td>")));
    EXPECT_FALSE(page.contains(QStringLiteral("id=\"azienda-2\"")))
        << "a section for the company never reached";
}

// Unlike an interrupted run, which lists the company it never reached as not started, a run
// stopped by an error reports only the companies that were done.
TEST_F(RunReportTest, ARunThatStopsStillLeavesItsReport) {
    install(2);
    execute(archive(2, closingYear()), "DELETE FROM AZIENDE"); // the run stops at company 2

    const RunResult result = runYearOpening(form_);
    EXPECT_EQ(result.outcome, RunOutcome::Stopped);

    ASSERT_TRUE(result.report);
    const report::RunReport& r = *result.report;
    EXPECT_EQ(r.outcome, QStringLiteral("stopped"));
    EXPECT_FALSE(r.stopReason.isEmpty());
    ASSERT_EQ(r.companies.size(), 1u); // company 1 was done
    // The steps are indexed by the enum's value. For the finished company the accounting step must
    // have a result, even though the run as a whole stopped.
    EXPECT_NE(r.companies[0].steps[static_cast<size_t>(report::Step::Accounting)],
              report::StepResult::NotRun);
    EXPECT_TRUE(r.companies[0].accounting.read);
    EXPECT_EQ(readJson(r.jsonFile).value("outcome").toString(), QStringLiteral("stopped"));
    EXPECT_TRUE(window_.boxes.back().text.startsWith(QStringLiteral("ERRORE GENERALE")));
    // The general error message stands alone: no summary of control totals is attached to it.
    EXPECT_TRUE(window_.boxes.back().detail.isEmpty());
}

TEST(ReportCheck, AgreesWithinWhatMoneyAndQuantitiesCanTell) {
    using report::Figure;
    struct Case {
        double expected, actual;
        Figure figure;
        bool agrees;
    };
    // The tolerance depends on the kind of figure: counts off by one, amounts off by a cent and
    // quantities off by a thousandth all disagree. Near 1e9 neighbouring doubles are about 1.2e-7
    // apart, so that case is a difference of a single step and must agree. The last case shows
    // that the sign counts.
    const std::vector<Case> cases = {
        {10, 10, Figure::Count, true},          {10, 11, Figure::Count, false},
        {0.1 + 0.2, 0.3, Figure::Amount, true}, {100.25, 100.26, Figure::Amount, false},
        {5, 5.001, Figure::Quantity, false},    {1e9 + 0.1, 1e9 + 0.1 + 1e-7, Figure::Quantity, true},
        {-7.5, 7.5, Figure::Quantity, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ((report::Check{{}, {}, c.expected, c.actual, c.figure}.agrees()), c.agrees)
            << c.expected << " vs " << c.actual;
}

// A report built by hand: one company whose sums carry binary noise and two accounting
// movements left behind, and one that is clean.
report::RunReport handMadeReport() {
    report::RunReport r;
    // The offset from UTC is fixed, so that the texts expected below, with +01:00, come out the
    // same whatever time zone the machine is in.
    r.generatedAt = QDateTime(QDate(newYear(), 3, 5), QTime(9, 30), Qt::OffsetFromUTC, 3600);
    r.closingYear = closingYear();
    r.newYear = newYear();
    r.outcome = QStringLiteral("completed");
    r.outcomeText = QStringLiteral("Riapertura conclusa");
    // Both companies get the same noisy totals. Company 1 also has two movements left behind, with
    // their fields at the defaults; company 2 has a second check that fails, which makes exactly
    // one discrepancy in the whole report.
    for (int n : {1, 2}) {
        report::CompanyReport c;
        c.number = n;
        c.name = QStringLiteral("Azienda di prova %1").arg(n);
        c.accounting.read = true;
        c.accounting.sourceCarried.totale = 1932418.7699999993;
        c.accounting.copiesAmounts.totale = 1932418.77;
        c.checks.push_back({QStringLiteral("Contabili"), QStringLiteral("Totale"), 1932418.77,
                            1932418.77 - 1.8e-12, report::Figure::Amount});
        if (n == 1)
            c.accounting.notCarried.resize(2);
        else // six ten-thousandths apart: shown as they are, and still a discrepancy
            c.checks.push_back({QStringLiteral("Magazzino"), QStringLiteral("Qta"), 10.0, 10.0006,
                                report::Figure::Quantity});
        // 0.1 + 0.2 is stored as 0.30000000000000004, so a counter passed on to the JSON without
        // rounding would show its noise.
        c.counters.push_back({QStringLiteral("Progr_Fatture"), QJsonValue(0.1 + 0.2), QJsonValue(0.0)});
        c.initialisation.push_back({QStringLiteral("MOV_MAG"), 40, 0});
        r.companies.push_back(c);
    }
    return r;
}

TEST(ReportFormats, JsonNumbersCarryNoBinaryNoise) {
    struct Case {
        double value;
        double json;
    };
    const Case cases[] = {
        {1932418.7699999993, 1932418.77},
        {-1.8e-12, 0.0},
        {0.1 + 0.2, 0.3},
        {2.00004, 2.0},
        {-7.50005, -7.5001},
    };
    // This comparison cannot tell -0 from 0, as the two are equal as doubles. The search in the
    // written text further down covers that.
    for (const Case& c : cases)
        EXPECT_EQ(report::jsonNumber(c.value), c.json) << c.value;

    const report::RunReport r = handMadeReport();
    const QByteArray json = report::toJson(r);
    // No number with a fifth decimal, none smaller than a ten-thousandth (6e-04 is 0.0006), no -0.
    const QRegularExpression noise(QStringLiteral(R"(: -?\d+\.\d{5}|\de-(0[5-9]|[1-9]\d)|: -0[,\n])"));
    // The search runs on the raw text because the digits as written are gone once the JSON is
    // parsed. When it fails, the message shows the first piece of text that matched.
    const QRegularExpressionMatch found = noise.match(QString::fromUtf8(json));
    EXPECT_FALSE(found.hasMatch()) << found.captured().toStdString();
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    EXPECT_EQ(root.value(QStringLiteral("generated_at")).toString(),
              QStringLiteral("%1-03-05T09:30:00+01:00").arg(newYear()));
    const QJsonArray checks = root.value(QStringLiteral("companies"))
                                  .toArray()
                                  .at(1)
                                  .toObject()
                                  .value(QStringLiteral("checks"))
                                  .toArray();
    // Index 1 is company 2, the one with two checks. The second compares 10.0 with 10.0006, whose
    // difference in binary is not exactly 0.0006; the equality below holds because the difference
    // is rounded on writing.
    ASSERT_EQ(checks.size(), 2);
    EXPECT_EQ(checks.at(0).toObject().value(QStringLiteral("difference")).toDouble(), 0.0);
    EXPECT_TRUE(checks.at(0).toObject().value(QStringLiteral("agrees")).toBool());
    // The comparison is made on the values as read: rounding for the JSON changes no outcome.
    EXPECT_EQ(checks.at(1).toObject().value(QStringLiteral("difference")).toDouble(), 0.0006);
    EXPECT_FALSE(checks.at(1).toObject().value(QStringLiteral("agrees")).toBool());
    EXPECT_EQ(root.value(QStringLiteral("discrepancies")).toInt(), 1);
}

TEST(ReportFormats, HtmlPrintsHeaderBadgesSectionsAndTableHeaders) {
    const QString html = QString::fromUtf8(report::toHtml(handMadeReport()));
    const qsizetype print = html.indexOf(QStringLiteral("@media print"));
    ASSERT_GE(print, 0);
    // Only the stylesheet from the print block onward is searched, so a rule of the same name
    // among the screen styles before it cannot satisfy the test.
    const QString rules = html.mid(print, html.indexOf(QStringLiteral("</style>")) - print);
    // The rules are looked for as literal text without extra spaces, so even reformatting the
    // stylesheet fails here.
    for (const QString& rule :
         {QStringLiteral("header{background:#fff;color:#1d232a"), QStringLiteral(".badge{background:#fff"),
          QStringLiteral("thead{display:table-header-group}"), QStringLiteral("h2,h3{break-after:avoid"),
          QStringLiteral("details::details-content{content-visibility:visible"),
          QStringLiteral("@page{size:A4}")})
        EXPECT_TRUE(rules.contains(rule)) << rule.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("addEventListener('beforeprint'")));
    // Every table's first row is a header that repeats on each printed page.
    EXPECT_EQ(html.count(QStringLiteral("<table>")), html.count(QStringLiteral("<table><thead>")) + 2)
        << "only the accounting table of label rows of each company has no header";
    EXPECT_TRUE(html.contains(QStringLiteral("Generato il 05/03/%1 09:30:00 (UTC+01:00)").arg(newYear())))
        << html.mid(html.indexOf(QStringLiteral("<header>")), 400).toStdString();
    // Company 1 left movements behind: its summary row is marked though its totals agree.
    EXPECT_TRUE(html.contains(QStringLiteral("<tr class=\"warn\"><td><a href=\"#azienda-1\">")));
    EXPECT_TRUE(html.contains(QStringLiteral("&#9888; 2</td>")));
    // Company 2 left no movements behind but has the failing quantity check, and a discrepancy
    // marks its row as bad and not just as a warning.
    EXPECT_TRUE(html.contains(QStringLiteral("<tr class=\"bad\"><td><a href=\"#azienda-2\">")));
}

TEST(ReportFormats, AmountsQuantitiesAndCountsAreWrittenTheItalianWay) {
    using report::Figure;
    struct Case {
        double value;
        Figure figure;
        const char* text;
    };
    // Amounts have two decimals, quantities two or three as needed and counts none, with a point
    // between thousands and a comma for decimals. Rounding comes before the sign is written:
    // -0.0004 is zero at three decimals and prints as 0,00 without a minus, while -0.001 keeps its
    // own.
    const Case cases[] = {
        {2305728.73, Figure::Amount, "2.305.728,73"},
        {2305728.7300000004, Figure::Amount, "2.305.728,73"}, // a sum's binary noise
        {1932418.7699999993, Figure::Amount, "1.932.418,77"},
        {-1.8e-12, Figure::Amount, "0,00"},
        {-12.5, Figure::Amount, "-12,50"},
        {718.5, Figure::Quantity, "718,50"},
        {795.32, Figure::Quantity, "795,32"},
        {12.125, Figure::Quantity, "12,125"},
        {-0.001, Figure::Quantity, "-0,001"},
        {0.1 + 0.2, Figure::Quantity, "0,30"},
        {1234.5670000001, Figure::Quantity, "1.234,567"},
        {-0.0004, Figure::Quantity, "0,00"},
        {20000, Figure::Count, "20.000"},
        {1234, Figure::Count, "1.234"},
        {999, Figure::Count, "999"},
        {0, Figure::Count, "0"},
        {-3, Figure::Count, "-3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(report::figure(c.value, c.figure), QString::fromUtf8(c.text)) << c.value;

    // In the report: counts of the summary, and a deposit whose stock after the rebuild is more than
    // the sum rebuilt from the movements because some articles keep theirs.
    report::RunReport r = handMadeReport();
    report::CompanyReport& c = r.companies[0];
    c.accounting.copies = 20000;
    c.accounting.closingMovements = 20000;
    c.closingAfter.read = true;
    // One value for each deposit, starting with 01. Deposit 01 holds 795.32 against 718.5 rebuilt,
    // so the note must explain the 76.82 kept by 3 articles; deposit 02 has 40 on both sides and
    // gets no note.
    c.closingAfter.stock = {795.32, 40, 0, 0, 0};
    c.closingAfter.stockRebuilt = {718.5, 40, 0, 0, 0};
    c.closingAfter.movements = {718.5, 40, 0, 0, 0};
    c.closingAfter.articlesKept = {3, 0, 0, 0, 0};
    const QString html = QString::fromUtf8(report::toHtml(r));
    EXPECT_TRUE(html.contains(QStringLiteral("<td>20.000 su 20.000</td>")));
    EXPECT_TRUE(html.contains(QStringLiteral(
        "Deposito 01, archivio di chiusura: la giacenza dopo il ripristino (795,32) non è la somma "
        "ricostruita dai movimenti (718,50) perché 3 articoli che il ripristino non tocca conservano la "
        "propria giacenza: 76,82 in tutto.")))
        << html.toStdString();
    EXPECT_EQ(html.count(QStringLiteral("che il ripristino non tocca")), 1) << "deposit 02 agrees: no note";
    const QJsonObject closing = QJsonDocument::fromJson(report::toJson(r))
                                    .object()
                                    .value(QStringLiteral("companies"))
                                    .toArray()
                                    .at(0)
                                    .toObject()
                                    .value(QStringLiteral("closing_stock_after"))
                                    .toObject();
    EXPECT_EQ(closing.value(QStringLiteral("articles_kept")).toArray().at(0).toInt(), 3)
        << closing.keys().join(u',').toStdString();
}

// ------------------------------------------------------------ the console front end

struct Result {
    // Stays -1 for a process that did not end normally, so a crash cannot be mistaken for one of
    // the program's own exit statuses.
    int status = -1;
    QString out;
    QString err;
};

// Runs the program as a separate process, which does not share this process's clock or settings:
// the environment set up in cli() has to carry both.
class ReportCli : public ::testing::Test {
protected:
    // Also called by a test that needs a fresh installation for each of its cases. It therefore
    // removes the old one first; the rest of the temporary folder, with earlier reports, stays.
    void SetUp() override {
        archive::SampleOptions options = smallSample(2);
        options.troublesomeRows = false; // a clean run: exit status 0 unless the totals disagree
        fs::remove_all(dir_ / "installation");
        sample_ = archive::writeSampleInstallation(dir_ / "installation", options);
    }

    // The path is spelled out here instead of being taken from the layout functions, so it does
    // not follow a change made there.
    fs::path archive(int n, int year) const {
        return sample_.driveC / "Program files/Tavrel Soluzioni Drunesa/Dati/esercizi" /
               ("Azienda_" + std::to_string(n)) / std::to_string(year) / "dati.mdb";
    }

    // Starts from the system environment and adds the sample's settings, a date in the new year
    // and a temporary folder of its own, where the dry-run test later expects the report. The
    // checks do not end the method early, since gtest's fatal assertions need a function that
    // returns nothing.
    Result cli(const QStringList& args) const {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("RIAPERTURA_CONFIG"),
                   QString::fromStdString(sample_.settingsFile.string()));
        env.insert(QStringLiteral("RIAPERTURA_TODAY"), QStringLiteral("%1-03-05").arg(newYear()));
        fs::create_directories(dir_ / "tmp");
        env.insert(QStringLiteral("TMPDIR"), QString::fromStdString((dir_ / "tmp").string()));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(RIAPERTURA_CLI_PATH),
                QStringList{QStringLiteral("run"), QStringLiteral("--yes")} + args);
        EXPECT_TRUE(p.waitForStarted());
        // With its input closed, a program that tries to read an answer gets the end of the input
        // instead of waiting until the time limit.
        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(120000));
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }

    // The file lies beside the installation folder and not in it, so writing the report does not
    // alter the hashes taken of the installation.
    QString reportArg() const { return QString::fromStdString((dir_ / "report.json").string()); }

    test::TempDir dir_;
    archive::SampleInstallation sample_;
};

TEST_F(ReportCli, ATamperedCopyIsADiscrepancyAndExitsOne) {
    // A column declared whole-numbered travels with the closing archive into the new one: what
    // the run writes there is cut to whole numbers. (An archive's triggers never run.)
    struct Case {
        const char* what;
        QString table;
        QString declared; // the column as the schema declares it, and as the case declares it
        QString tampered;
        QString check; // the check that must disagree
    };
    // The declared text must match the schema letter for letter: replace() leaves the definition
    // unchanged when it finds nothing, and the case would then end as a clean run.
    const std::vector<Case> cases = {
        {"opening stock movements", "MOV_MAG", "\"Qta\" DOUBLE", "\"Qta\" INTEGER",
         "Deposito 01: Qta dei movimenti = Giacenza1 di chiusura"},
        {"accounting copies", "MOV_CONT", "\"Imponibile_Mov_Cont\" DOUBLE", "\"Imponibile_Mov_Cont\" INTEGER",
         "Imponibile: copie = movimenti copiati"},
    };
    // The untouched sample must give status 0 first. Otherwise a status of 1 in the cases below
    // could come from the sample itself and not from the changed column.
    const Result clean = cli({QStringLiteral("--report"), reportArg()});
    ASSERT_EQ(clean.status, 0) << clean.out.toStdString() << clean.err.toStdString();
    EXPECT_TRUE(clean.out.contains(QStringLiteral("Discrepanze: 0")));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The installation has already been through a run, either the clean one or the previous
        // case, so it is written anew before the archive is altered.
        SetUp();
        {
            // The table made again under its own name, the column declared as the case says.
            const fs::path file = archive(1, closingYear());
            // The definition is read before the table is renamed, while it still carries the
            // original name. The read-only connection is a temporary that ends with this
            // statement, before the builder opens the same file.
            QString definition =
                test::ReadOnlyDb(file)
                    .rows(QStringLiteral("SELECT sql FROM sqlite_schema WHERE name = '%1'").arg(c.table))
                    .at(0)
                    .at(0);
            archive::ArchiveBuilder b = archive::ArchiveBuilder::open(file);
            // Renaming frees the name for the new table. The rows are then copied by position,
            // which works because the new definition differs only in the type of one column.
            b.execute(QStringLiteral("ALTER TABLE %1 RENAME TO before_tampering").arg(c.table));
            b.execute(definition.replace(c.declared, c.tampered));
            b.execute(
                QStringLiteral("INSERT INTO %1 SELECT * FROM before_tampering; DROP TABLE before_tampering")
                    .arg(c.table));
            b.close();
        }

        const Result r = cli({QStringLiteral("--report"), reportArg()});

        EXPECT_EQ(r.status, 1) << r.out.toStdString() << r.err.toStdString();
        // The run's own texts stay as they are; the discrepancy is named after them.
        EXPECT_TRUE(r.out.split(u'\n').contains(
            QStringLiteral("[Tavrel 2005] APERTURA NUOVO ESERCIZIO ESEGUITA CORRETTAMENTE")));
        EXPECT_TRUE(r.out.contains(c.check)) << r.out.toStdString();
        // Every failing check is gathered as company and label, for example 1:Imponibile: copie =
        // movimenti copiati. The expected one must be among them; company 1 may have others, but
        // company 2 may have none.
        const QJsonObject json = readJson(dir_ / "report.json");
        EXPECT_GT(json.value("discrepancies").toInt(), 0);
        QStringList disagreeing;
        for (const QJsonValue& company : json.value("companies").toArray())
            for (const QJsonValue& check : company.toObject().value("checks").toArray())
                if (!check.toObject().value("agrees").toBool())
                    disagreeing << QString::number(company.toObject().value("number").toInt()) + u':' +
                                       check.toObject().value("label").toString();
        EXPECT_TRUE(disagreeing.contains(QStringLiteral("1:") + c.check))
            << disagreeing.join(u'|').toStdString();
        for (const QString& d : disagreeing)
            EXPECT_FALSE(d.startsWith(QStringLiteral("2:"))) << d.toStdString(); // company 2 was left alone
    }
}

// Every file under a folder and the hash of its bytes.
std::map<std::string, QByteArray> hashes(const fs::path& folder) {
    // The keys are paths relative to the folder and the map sorts them, so two results compare
    // equal whatever order the file system lists the entries in. A file added, removed or altered
    // makes them differ; folders count only through the files in them.
    std::map<std::string, QByteArray> result;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_directory())
            continue;
        QFile f(QString::fromStdString(entry.path().string()));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        result[fs::relative(entry.path(), folder).string()] =
            QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }
    return result;
}

TEST_F(ReportCli, ADryRunLeavesTheInstallationByteForByte) {
    // Taken before the program starts, as the reference for the comparison after it has ended.
    const std::map<std::string, QByteArray> before = hashes(dir_ / "installation");

    const Result r = cli({QStringLiteral("--dry-run"), QStringLiteral("--report"), reportArg()});

    EXPECT_EQ(r.status, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_EQ(hashes(dir_ / "installation"), before); // no log, no safety copy, no new-year folder
    EXPECT_TRUE(r.out.contains(QStringLiteral("RIAPERTURA ARCHIVI CONCLUSA CON SUCCESSO!")));

    // The year was opened on the copy, and the report says so and where it is.
    const QJsonObject json = readJson(dir_ / "report.json");
    EXPECT_EQ(json.value("companies").toArray().size(), 2);
    EXPECT_TRUE(json.value("note").toString().contains(QStringLiteral("copia")))
        << json.value("note").toString().toStdString();
    const fs::path html = json.value("html_file").toString().toStdString();
    EXPECT_TRUE(fs::exists(html)) << html;
    // A search that may only begin at position 0 tests for a prefix: the report must lie under the
    // temporary folder given to the program by cli().
    EXPECT_EQ(html.string().rfind((dir_ / "tmp").string(), 0), 0u) << html;
    EXPECT_NE(test::readFile(html).find("Prova su una copia"), std::string::npos);
    EXPECT_TRUE(r.out.contains(QString::fromStdString(html.string())));
    // The copy the year was opened on is gone; the reports stay, beside the log.
    EXPECT_EQ(html.parent_path().parent_path(), dir_ / "tmp");
    // The report sits in a folder of its own directly under tmp. If the copied drive had been left
    // behind, it would be next to the report.
    EXPECT_FALSE(fs::exists(html.parent_path() / "drive_c"));
}

// Optional: only where a headless Chromium is installed.
TEST_F(RunReportTest, TheHtmlReportOpensInABrowserWithEveryCompany) {
    QString browser;
    for (const char* name : {"chromium", "chromium-browser", "google-chrome"})
        if (browser.isEmpty())
            browser = QStandardPaths::findExecutable(QString::fromLatin1(name));
    // Skipping leaves the test body here, so a machine without any of the three browsers reports a
    // skipped test and not a failed one.
    if (browser.isEmpty())
        GTEST_SKIP() << "no headless Chromium on this machine";
    install(2);
    const RunResult result = runYearOpening(form_);
    ASSERT_TRUE(result.report);
    const QString url = QStringLiteral("file://") + QString::fromStdString(result.report->htmlFile.string());

    QProcess p;
    // A profile inside the temporary folder keeps the browser away from the user's own profile and
    // from an instance already running on it.
    const fs::path profile = dir_ / "browser-profile";
    const QStringList common = {
        QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
        QStringLiteral("--user-data-dir=") + QString::fromStdString(profile.string())};
    // The DOM is printed after the browser has parsed the page, so the checks below look at what
    // the browser made of the report and not at the text of the file.
    p.start(browser, common + QStringList{QStringLiteral("--dump-dom"), url});
    ASSERT_TRUE(p.waitForFinished(90000));
    const QString dom = QString::fromUtf8(p.readAllStandardOutput());
    for (const report::CompanyReport& c : result.report->companies) {
        EXPECT_TRUE(dom.contains(QStringLiteral("id=\"azienda-%1\"").arg(c.number))) << c.number;
        EXPECT_TRUE(dom.contains(c.name.toHtmlEscaped())) << c.name.toStdString();
    }
    // The count covers the whole page, so an additional drawing anywhere in the report changes it.
    EXPECT_EQ(dom.count(QStringLiteral("<svg")), 2);

    const fs::path shot = dir_ / "report.png";
    // The same process object can be started again because the wait above made sure that the first
    // browser had ended.
    p.start(browser,
            common + QStringList{QStringLiteral("--window-size=1300,2000"),
                                 QStringLiteral("--screenshot=") + QString::fromStdString(shot.string()),
                                 url});
    ASSERT_TRUE(p.waitForFinished(90000));
    // A missing picture counts as size 0 and fails the comparison, whereas asking for the size of
    // a file that does not exist would throw.
    EXPECT_GT(fs::exists(shot) ? fs::file_size(shot) : 0, 10000u);
}

} // namespace
} // namespace rp
