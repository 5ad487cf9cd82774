#include "archive/opening_record.h"
#include "db/statement.h"
#include "db/workgroup.h"
#include "installation/layout.h"
#include "platform/clock.h"
#include "platform/disk_space.h"
#include "platform/path_mapper.h"
#include "platform/years.h"
#include "run_state/form.h"
#include "sample/archive_builder.h"
#include "sample/sample_installation.h"
#include "support/read_only_db.h"
#include "support/recording_window.h"
#include "support/sample_scope.h"
#include "support/temp_dir.h"
#include "year_opening/year_opening_run.h"

#include <QRegularExpression>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>

namespace fs = std::filesystem;

namespace rp {
namespace {

const QString kGeneralError = QStringLiteral("ERRORE GENERALE, contattare l'assistenza! ");
const QString kCompanyDone = QStringLiteral("Riapertura nuovo esercizio per L'azienda: ");

// A recording window that also keeps the order of events and ticks, and lets a
// test act when a step yields.
class TracingWindow : public test::RecordingWindow {
public:
    void setValue(Control c, int v) override {
        RecordingWindow::setValue(c, v);
        if (c == Control::chkCopia)
            trace << QStringLiteral("chkCopia=%1").arg(v);
    }
    void appendEvent(const QString& line) override {
        RecordingWindow::appendEvent(line);
        trace << line;
    }
    void yield() override {
        RecordingWindow::yield();
        if (onYield)
            onYield();
    }

    QStringList trace;
    std::function<void()> onYield;
};

// A sample installation with small companies, today inside the new year and the
// window started on it.
class YearOpeningRun : public ::testing::Test {
protected:
    ~YearOpeningRun() override {
        Clock::useSystem();
        db::forgetLogons();
    }

    void install(int companies, const fs::path& folder = {}) {
        installed_.emplace(folder.empty() ? dir_.path() : folder, test::smallCompanies(companies));
        sample_ = installed_->sample();
        form_.start();
    }

    // For one case of a table: a new installation in `folder`, its companies named "Uno" and
    // "Due", the window's lines and the last case's log let go.
    void installAfresh(int companies, const fs::path& folder) {
        window_.events.clear();
        window_.boxes.clear();
        form_.log.close();
        install(companies, folder);
        const QStringList names = {QStringLiteral("Uno"), QStringLiteral("Due")};
        for (int n = 1; n <= companies; ++n)
            nameCompany(n, names[n - 1]);
    }

    fs::path host(const QString& windowsPath) const { return toHostPath(windowsPath); }
    fs::path archive(int n, int year) const {
        return host(layout::companyArchivePath(sample_.root, n, year));
    }
    fs::path logFile() const { return host(layout::logFilePath(sample_.root)); }
    fs::path safetyCopy() const {
        return host(sample_.root + QStringLiteral("Copia_dati_0503") + newYearText());
    }
    fs::path systemDatabase() const { return host(layout::systemDatabasePath(sample_.programFiles)); }

    static void sql(const fs::path& file, const QString& statement) {
        archive::ArchiveBuilder b = archive::ArchiveBuilder::open(file);
        b.execute(statement);
        b.close();
    }
    static QString scalar(const fs::path& file, const QString& query) {
        const auto rows = test::ReadOnlyDb(file).rows(query, QStringLiteral("<null>"));
        return rows.empty() ? QString() : rows.front().front();
    }
    void nameCompany(int n, const QString& name) {
        sql(archive(n, closingYear()),
            QStringLiteral("UPDATE AZIENDE SET Ragione_Sociale1 = '%1' WHERE "
                           "ID_Azienda = '%2'")
                .arg(QString(name).replace(u'\'', QStringLiteral("''")), layout::companyKey(n)));
    }

    RunOutcome run() { return runYearOpening(form_).outcome; }
    const test::RecordingWindow::Box& lastBox() const { return window_.boxes.back(); }
    bool shown(const QString& text) const { return window_.boxTexts().contains(text); }
    QStringList logRecords() const {
        const QString text = QString::fromLatin1(test::readFile(logFile()));
        QStringList records = text.split(QStringLiteral("\r\n"));
        records.removeLast(); // after the last CRLF
        return records;
    }

    test::TempDir dir_;
    std::optional<test::SampleInstallationScope> installed_;
    archive::SampleInstallation sample_;
    TracingWindow window_;
    Form form_{window_};
};

// Every file under a folder with its bytes: what a run that was not to write anything must leave.
std::map<std::string, std::string> treeState(const fs::path& folder) {
    std::map<std::string, std::string> state;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        state[fs::relative(e.path(), folder).string()] =
            e.is_regular_file() ? test::readFile(e.path()) : "<dir>";
    return state;
}

TEST_F(YearOpeningRun, AnsweringNoTouchesNothing) {
    install(2);
    const auto before = treeState(dir_.path());
    window_.answers = {MessageAnswer::No};

    EXPECT_EQ(run(), RunOutcome::NotStarted);

    ASSERT_EQ(window_.boxes.size(), 1u);
    EXPECT_EQ(lastBox().text,
              QStringLiteral("Prima di continuare è preferibile scollegare tutti gli utenti\r\n"
                             "Continuare?"));
    EXPECT_EQ(lastBox().buttons, MessageButtons::YesNo);
    EXPECT_EQ(lastBox().icon, MessageIcon::Exclamation);
    EXPECT_EQ(lastBox().title, QStringLiteral("Tavrel"));
    EXPECT_TRUE(window_.enabled.value(Control::cmd));
    EXPECT_FALSE(window_.enabled.contains(Control::cmdChiudi));
    EXPECT_TRUE(window_.locked.isEmpty());
    EXPECT_TRUE(window_.events.isEmpty());
    EXPECT_EQ(treeState(dir_.path()), before);
    EXPECT_FALSE(form_.runInProgress);
}

// Two companies, the second with its new year open already, and an earlier safety copy of the
// day: the question says where the installation is, which companies it holds and with which
// archives, which one is left alone, which folder the safety copy takes and the space it needs.
// With too little room the run is refused before the question, or (the room gone meanwhile) the
// safety copy is not begun.
TEST_F(YearOpeningRun, TheConfirmationSaysWhatTheRunWillDo) {
    struct Case {
        const char* name;
        std::function<std::optional<qint64>(int call)> available; // call counts from 1
        MessageAnswer answer;
        RunOutcome outcome;
    };
    constexpr qint64 kPlenty = qint64(1) << 40;
    const Case cases[] = {
        {"room, answered no", [](int) { return kPlenty; }, MessageAnswer::No, RunOutcome::NotStarted},
        {"room unknown", [](int) { return std::optional<qint64>(); }, MessageAnswer::No,
         RunOutcome::NotStarted},
        {"too little room", [](int) { return qint64(4096); }, MessageAnswer::Yes, RunOutcome::Stopped},
        {"room gone after the question", [](int call) { return call == 1 ? kPlenty : qint64(4096); },
         MessageAnswer::Yes, RunOutcome::Stopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::TempDir folder;
        installAfresh(2, folder.path());
        fs::copy(archive(2, closingYear()).parent_path(), archive(2, newYear()).parent_path());
        recordOpeningDone(sample_.root, 2);
        fs::create_directory(safetyCopy());
        int calls = 0;
        setAvailableBytesQuery([&](const fs::path&) { return c.available(++calls); });
        window_.answers = {c.answer};
        const auto before = treeState(folder.path());

        EXPECT_EQ(run(), c.outcome);
        setAvailableBytesQuery({});

        ASSERT_FALSE(window_.boxes.empty());
        const test::RecordingWindow::Box& first = window_.boxes.front();
        const QString about = first.informative + u'\n' + first.detail;
        for (const QString& part : QStringList{
                 sample_.root,
                 QStringLiteral("Aziende da aprire (esercizio %1, dall'archivio del %2): N. 1 Uno")
                     .arg(newYear())
                     .arg(closingYear()),
                 QStringLiteral("Esercizio %1 già aperto, lasciato com'è: N. 2 Due (il 05/03/%1)")
                     .arg(newYear()),
                 QStringLiteral("Azienda N. 1 Uno: da aprire ("),
                 QStringLiteral("archivio di chiusura ") +
                     layout::companyArchivePath(sample_.root, 1, closingYear()),
                 QStringLiteral(
                     "Azienda N. 2 Due: lasciata com'è: già aperta il 05/03/%1 da questo programma")
                     .arg(newYear()),
                 QStringLiteral("Copia di sicurezza in: ") + sample_.root +
                     QStringLiteral("Copia_dati_0503%1_2").arg(newYear()),
                 QStringLiteral("Spazio necessario: "),
             })
            EXPECT_TRUE(about.contains(part)) << part.toStdString() << "\n" << about.toStdString();
        const bool refused = c.outcome == RunOutcome::Stopped && c.available(1) != kPlenty;
        EXPECT_EQ(first.informative.startsWith(QStringLiteral("SPAZIO INSUFFICIENTE")), refused);
        EXPECT_EQ(first.buttons, refused ? MessageButtons::Ok : MessageButtons::YesNo);
        EXPECT_EQ(first.informative.contains(QStringLiteral("Spazio libero: non noto")),
                  !c.available(1).has_value());
        const bool began = c.outcome == RunOutcome::Stopped && !refused;
        EXPECT_EQ(window_.boxTexts().join(u'|').contains(
                      QStringLiteral("Spazio insufficiente per la copia di sicurezza")),
                  began);
        // Nothing of the installation written; a run that began leaves only its lock, log and report.
        auto after = treeState(folder.path());
        if (began)
            std::erase_if(after, [&](const auto& entry) { return !before.contains(entry.first); });
        EXPECT_EQ(after, before);
        db::forgetLogons();
    }
}

// A stop asked while the last company is being opened finds no company left to stop before: the
// company is finished, and the run still ends as the user asked, saying so. Its progress went
// forward only and reached the end only when the run had.
TEST_F(YearOpeningRun, AStopAskedDuringTheLastCompanyIsStillReported) {
    install(2);
    std::atomic<int> stop{0};
    window_.onBox = [&](const test::RecordingWindow::Box& box) {
        if (box.text.startsWith(kCompanyDone + QStringLiteral("L'Officina")))
            stop.store(2);
    };
    RunOptions options;
    options.stopRequest = &stop;
    const RunResult result = runYearOpening(form_, options);

    EXPECT_EQ(result.outcome, RunOutcome::Interrupted);
    EXPECT_TRUE(fs::exists(archive(2, newYear())));
    EXPECT_TRUE(window_.events.contains(QStringLiteral(
        "Riapertura interrotta dall'utente durante l'ultima azienda: l'azienda è stata conclusa "
        "e non ne restano altre da aprire")))
        << window_.events.join(u'\n').toStdString();
    EXPECT_TRUE(lastBox().text.startsWith(QStringLiteral("Riapertura interrotta dall'utente")));

    ASSERT_FALSE(window_.progress.empty());
    for (size_t i = 1; i < window_.progress.size(); ++i)
        EXPECT_GE(window_.progress[i].done, window_.progress[i - 1].done);
    for (const RunProgress& p : window_.progress)
        EXPECT_LT(p.done, p.total) << "an interrupted run is not whole";
    EXPECT_EQ(window_.progress.back().companyCount, 2);
}

TEST_F(YearOpeningRun, ACompleteRunOpensEveryCompanyFoundAndSaysSo) {
    install(3);
    fs::remove_all(archive(2, closingYear()).parent_path()); // companies 1 and 3 only
    nameCompany(1, QStringLiteral("Caffè Uno S.r.l."));
    nameCompany(3, QStringLiteral("Tre d'Oro S.p.A."));

    EXPECT_EQ(run(), RunOutcome::Completed);

    const QStringList texts = window_.boxTexts();
    ASSERT_EQ(texts.size(), 4) << texts.join(u'|').toStdString();
    EXPECT_EQ(texts[1], kCompanyDone + QStringLiteral("Caffè Uno S.r.l. eseguita"));
    EXPECT_EQ(texts[2], kCompanyDone + QStringLiteral("Tre d'Oro S.p.A. eseguita"));
    EXPECT_EQ(texts[3], QStringLiteral("APERTURA NUOVO ESERCIZIO ESEGUITA CORRETTAMENTE"));
    for (int i : {1, 2}) {
        EXPECT_EQ(window_.boxes[static_cast<size_t>(i)].icon, MessageIcon::Information);
        EXPECT_EQ(window_.boxes[static_cast<size_t>(i)].title, QStringLiteral("Tavrel"));
    }
    EXPECT_EQ(lastBox().icon, MessageIcon::Information);
    EXPECT_EQ(lastBox().title, QStringLiteral("Tavrel 2005"));
    EXPECT_TRUE(lastBox().detail.contains(QStringLiteral("Caffè Uno S.r.l.")));

    EXPECT_EQ(window_.captions.value(Control::lblArt),
              QStringLiteral("RIAPERTURA ARCHIVI CONCLUSA CON SUCCESSO!"));
    EXPECT_EQ(logRecords().last(), QStringLiteral("\"riapertura archivi conclusa con successo!\""));
    EXPECT_TRUE(window_.events.contains(QStringLiteral("ripristino magazzino azienda n. 3 in corso...")));
    EXPECT_EQ(window_.captions.value(Control::lblNumAzienda), QStringLiteral("2"));
    EXPECT_EQ(window_.captions.value(Control::lblAziendaLavorata), QStringLiteral("3"));
    EXPECT_EQ(window_.captions.value(Control::lblAzienda), QStringLiteral("Tre d'Oro S.p.A."));
    EXPECT_EQ(window_.values.value(Control::chkCopia), 1);
    EXPECT_TRUE(window_.enabled.value(Control::cmdChiudi));
    EXPECT_TRUE(window_.locked.value(Control::txtDbOld));
    EXPECT_TRUE(window_.locked.value(Control::txtDbNew));
    EXPECT_EQ(form_.root, sample_.root);
    EXPECT_EQ(form_.workgroup, sample_.workgroup);

    EXPECT_TRUE(fs::exists(archive(1, newYear())));
    EXPECT_TRUE(fs::exists(archive(3, newYear())));
    EXPECT_FALSE(fs::exists(archive(2, newYear())));
    EXPECT_NE(scalar(archive(3, newYear()),
                     QStringLiteral("SELECT count(*) FROM MOV_MAG WHERE TipoMov = 'RIAPERTURA'")),
              QStringLiteral("0"));

    // The safety copy of the data folder comes between discovery and the tick of
    // chkCopia, before any new-year archive exists, and holds the closing archives.
    const qsizetype backup =
        window_.trace.indexOf(QStringLiteral("backup di sicurezza degli archivi in corso..."));
    const qsizetype tick = window_.trace.indexOf(QStringLiteral("chkCopia=1"));
    const qsizetype copies = window_.trace.indexOf(QStringLiteral("creazione nuovi archivi in corso..."));
    EXPECT_TRUE(backup >= 0 && backup < tick && tick < copies) << window_.trace.join(u'|').toStdString();
    const fs::path copied = safetyCopy() / "esercizi/Azienda_1" / std::to_string(closingYear()) / "dati.mdb";
    EXPECT_TRUE(fs::exists(copied));
    EXPECT_FALSE(fs::exists(safetyCopy() / "esercizi/Azienda_1" / std::to_string(newYear())));
}

// The closing rebuilds take the movement sums read while the archives were copied, or read beside
// them: never their own scan, the fallback that serves the same sums more slowly.
TEST_F(YearOpeningRun, TheClosingRebuildsAreServedByAReadingOfTheirOwn) {
    install(2);
    const RunResult result = runYearOpening(form_);
    ASSERT_EQ(result.outcome, RunOutcome::Completed);
    ASSERT_TRUE(result.report);
    ASSERT_EQ(result.report->companies.size(), 2u);
    for (const report::CompanyReport& c : result.report->companies)
        EXPECT_TRUE(c.closingSums == SumsServedBy::ReadAhead || c.closingSums == SumsServedBy::Beside)
            << c.key.toStdString() << ": " << static_cast<int>(c.closingSums);
}

// A second run on the same day, after work entered in company 1's new year: a year open already is
// left untouched (closing archive, new-year folder and archive), the run ends with errors and
// says why everywhere, company 2 (not opened yet) is opened as usual, and the first safety copy is
// kept. The year counts as open by this program's record of a finished opening or, with no record of
// one in progress, by the new year's opening movements; it is opened again only when asked.
TEST(SecondRun, AYearOpenAlreadyIsLeftAloneUnlessOpeningItAgainIsAsked) {
    const QString day = QStringLiteral("05/03/") + newYearText();
    const QString newYearDay = QStringLiteral("01/01/") + newYearText();
    const QString record = QStringLiteral("riapertura_%1.txt").arg(newYear());
    struct Case {
        std::string name;
        std::function<void(const fs::path& newYearFolder)> prepare;
        QList<int> reopen;
        bool ask = false;
        std::deque<MessageAnswer> answers = {}; // after the confirmation
        QString openSince;                      // empty: opened again
    };
    const auto sql = [](const fs::path& file, const QString& statement) {
        archive::ArchiveBuilder b = archive::ArchiveBuilder::open(file);
        b.execute(statement);
        b.close();
    };
    const std::vector<Case> cases = {
        {"opened by this program", [](const fs::path&) {}, {}, false, {}, day},
        {"its record says the opening is in progress",
         [&](const fs::path& folder) {
             test::writeFile(folder / record.toStdString(),
                             "esercizio=" + std::to_string(newYear()) + "\nstato=in corso\n");
         },
         {},
         false,
         {},
         {}},
        {"no record, opening movements of the new year",
         [&](const fs::path& folder) { fs::remove(folder / record.toStdString()); },
         {},
         false,
         {},
         newYearDay},
        {"no record, opening movements of an earlier year only",
         [&](const fs::path& folder) {
             fs::remove(folder / record.toStdString());
             sql(folder / "dati.mdb",
                 QStringLiteral("UPDATE MOV_MAG SET DataMov = '%1-01-01' WHERE TipoMov = "
                                "'RIAPERTURA'")
                     .arg(closingYear()));
         },
         {},
         false,
         {},
         {}},
        {"--riapri 1", [](const fs::path&) {}, {1}, false, {}, {}},
        {"--riapri 2 only", [](const fs::path&) {}, {2}, false, {}, day},
        {"the window asks, answered no", [](const fs::path&) {}, {}, true, {MessageAnswer::No}, day},
        {"the window asks, answered yes", [](const fs::path&) {}, {}, true, {MessageAnswer::Yes}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const test::SampleInstallationScope installed(dir.path(), {.companies = 2,
                                                                   .articles = 4,
                                                                   .stockMovements = 20,
                                                                   .accountingMovements = 4,
                                                                   .dueDates = 2,
                                                                   .causals = 1});
        const archive::SampleInstallation& sample = installed.sample();
        const auto host = [&](int n, int year) {
            return toHostPath(layout::companyYearFolder(sample.root, n, year));
        };

        // The first run finds company 1 only.
        const fs::path aside = dir.path() / "azienda_2";
        fs::rename(host(2, closingYear()).parent_path(), aside);
        {
            TracingWindow window;
            Form form(window);
            form.start();
            ASSERT_EQ(runYearOpening(form).outcome, RunOutcome::Completed);
        }
        db::forgetLogons();
        fs::rename(aside, host(2, closingYear()).parent_path());
        sql(host(1, newYear()) / "dati.mdb", QStringLiteral("CREATE TABLE lavoro_nuovo_anno (nota TEXT)"));
        c.prepare(host(1, newYear()));
        const std::string closing = test::readFile(host(1, closingYear()) / "dati.mdb");
        const std::string opened = test::readFile(host(1, newYear()) / "dati.mdb");

        TracingWindow window;
        window.answers = {MessageAnswer::Yes};
        window.answers.insert(window.answers.end(), c.answers.begin(), c.answers.end());
        // In the window an open year is unticked at first; ticking it leads to the question.
        if (c.ask)
            window.choose = [](std::vector<CompanyChoice>& companies) {
                for (CompanyChoice& company : companies)
                    company.chosen = company.chosen || company.selectable;
            };
        Form form(window);
        form.start();
        RunOptions second;
        second.reopen = c.reopen;
        second.askBeforeReopening = c.ask;
        const RunResult r = runYearOpening(form, second);
        db::forgetLogons();

        const QString boxes = window.boxTexts().join(u'|');
        EXPECT_EQ(
            boxes.contains(QStringLiteral("L'esercizio %1 dell'azienda N. 1 è già aperto").arg(newYear())),
            c.ask)
            << boxes.toStdString();
        EXPECT_FALSE(boxes.contains(QStringLiteral("dell'azienda N. 2"))) << boxes.toStdString();
        if (c.openSince.isEmpty()) {
            EXPECT_EQ(r.outcome, RunOutcome::Completed) << boxes.toStdString();
            EXPECT_NE(test::readFile(host(1, newYear()) / "dati.mdb"), opened) << "not opened again";
        } else {
            // Opened whole by this program (its record): a retry passes it over, and that is no error;
            // opened by other means (opening movements, no record of ours): left alone, an error.
            const bool ours = c.openSince == day;
            const QString line = ours
                                     ? QStringLiteral("già aperta il %1 da questo programma").arg(c.openSince)
                                     : QStringLiteral("esercizio %1 già aperto il %2: non riaperto")
                                           .arg(newYear())
                                           .arg(c.openSince);
            EXPECT_EQ(r.outcome, ours ? RunOutcome::Completed : RunOutcome::CompletedWithErrors);
            EXPECT_EQ(test::readFile(host(1, newYear()) / "dati.mdb"), opened) << "the open year was touched";
            EXPECT_EQ(test::readFile(host(1, closingYear()) / "dati.mdb"), closing);
            EXPECT_TRUE(window.events.contains(QStringLiteral("Azienda N. 1 non elaborata: ") + line))
                << window.events.join(u'|').toStdString();
            EXPECT_TRUE(QString::fromLatin1(test::readFile(toHostPath(layout::logFilePath(sample.root))))
                            .contains(QStringLiteral("\"Azienda N. 1 non elaborata: ") + line + u'"'))
                << "the log";
            EXPECT_EQ(boxes.contains(QStringLiteral(" non eseguita: ") + line), !ours) << boxes.toStdString();
            ASSERT_TRUE(r.report);
            EXPECT_TRUE(QString::fromUtf8(report::toJson(*r.report)).contains(line));
            EXPECT_TRUE(window.boxes.back().detail.contains(QStringLiteral("Azienda N. 1 (")));
            EXPECT_TRUE(window.boxes.back().detail.contains(line))
                << window.boxes.back().detail.toStdString();
            EXPECT_EQ(window.captions.value(Control::lblArt),
                      ours ? QStringLiteral("RIAPERTURA ARCHIVI CONCLUSA CON SUCCESSO!")
                           : QStringLiteral("RIAPERTURA ARCHIVI CONCLUSA CON ERRORI!"));
        }
        // Company 2 opened all the same; the first safety copy (before any opening) kept.
        EXPECT_TRUE(fs::exists(host(2, newYear()) / "dati.mdb"));
        const fs::path firstCopy =
            toHostPath(sample.root + QStringLiteral("Copia_dati_0503") + newYearText());
        EXPECT_FALSE(fs::exists(firstCopy / "esercizi/Azienda_1" / std::to_string(newYear())));
        EXPECT_TRUE(fs::exists(fs::path(firstCopy.string() + "_2") / "esercizi/Azienda_1" /
                               std::to_string(newYear()) / "dati.mdb"));
    }
    Clock::useSystem();
}

TEST_F(YearOpeningRun, AStepThatReportsAnErrorMakesTheMessagesSaySo) {
    install(2);
    // Company 1's counters lack a column: the initialisation reports an error of its own; nothing
    // more is written into the archive it could not empty, and the company is left for the next run.
    sql(archive(1, closingYear()), QStringLiteral("DELETE FROM MOV_MAG WHERE TipoMov = 'RIAPERTURA'"));
    sql(archive(1, closingYear()), QStringLiteral("ALTER TABLE CONTATORI DROP COLUMN Progr_Fatture"));
    nameCompany(1, QStringLiteral("Uno"));
    nameCompany(2, QStringLiteral("Due"));

    EXPECT_EQ(run(), RunOutcome::CompletedWithErrors);

    const QStringList texts = window_.boxTexts();
    const qsizetype one = texts.indexOf(QRegularExpression(
        QRegularExpression::escape(kCompanyDone +
                                   QStringLiteral("Uno non eseguita: lo svuotamento del nuovo archivio non è "
                                                  "riuscito (")) +
        QStringLiteral(".*Progr_Fatture.*resta registrata come riapertura non conclusa.*")));
    const qsizetype two = texts.indexOf(kCompanyDone + QStringLiteral("Due eseguita"));
    ASSERT_GT(one, 1) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts[1].endsWith(QStringLiteral("in procedure INIZIALIZZAZIONE_FILE of Form frmRiapri")))
        << texts[1].toStdString();
    EXPECT_EQ(window_.boxes[static_cast<size_t>(one)].icon, MessageIcon::Exclamation);
    EXPECT_GT(two, one);
    EXPECT_EQ(window_.boxes[static_cast<size_t>(two)].icon, MessageIcon::Information);
    EXPECT_TRUE(window_.events.contains(QStringLiteral("sto creando i movimenti contabili...")));

    EXPECT_EQ(lastBox().text, QStringLiteral("APERTURA NUOVO ESERCIZIO ESEGUITA CON ERRORI"));
    EXPECT_EQ(lastBox().icon, MessageIcon::Exclamation);
    EXPECT_EQ(lastBox().title, QStringLiteral("Tavrel 2005"));
    EXPECT_EQ(window_.captions.value(Control::lblArt),
              QStringLiteral("RIAPERTURA ARCHIVI CONCLUSA CON ERRORI!"));
    EXPECT_EQ(logRecords().last(), QStringLiteral("\"riapertura archivi conclusa con errori!\""));
}

TEST_F(YearOpeningRun, ASecondRunInTheSameWindowKeepsWritingTheOpenLog) {
    install(1);
    ASSERT_EQ(run(), RunOutcome::Completed);
    const qsizetype firstRecords = logRecords().size();

    RunOptions again;
    again.reopen = {1}; // the year is open now
    EXPECT_EQ(runYearOpening(form_, again).outcome, RunOutcome::Completed);

    const QStringList records = logRecords();
    // And the lines that say the year is opened again and where the day's second safety copy went.
    EXPECT_EQ(records.size(), 2 * firstRecords + 2);
    EXPECT_EQ(records.count(QStringLiteral("\"riapertura archivi conclusa con successo!\"")), 2);
    EXPECT_FALSE(window_.boxTexts().join(u'|').contains(kGeneralError));
    EXPECT_EQ(window_.captions.value(Control::lblNumAzienda), QStringLiteral("2")); // the count adds up
}

// The opening stock movements fail part-way (a unique index they break): the company's closing
// connection keeps its pending transaction, so the carry-over cannot close it (3246), but the
// connection ends with the company, and a second run in the same window rebuilds that archive's
// stock as usual.
TEST_F(YearOpeningRun, APendingTransactionLeftOnTheClosingConnectionDoesNotLockTheNextRunOut) {
    install(1);
    sql(archive(1, closingYear()), QStringLiteral("DELETE FROM MOV_MAG WHERE TipoMov = 'RIAPERTURA'"));
    sql(archive(1, closingYear()), QStringLiteral("CREATE UNIQUE INDEX una_sola ON MOV_MAG (Carico_Scarico) "
                                                  "WHERE TipoMov = 'RIAPERTURA'"));

    EXPECT_EQ(run(), RunOutcome::CompletedWithErrors);
    const QString failures = window_.boxTexts().join(u'|');
    EXPECT_TRUE(failures.contains(QStringLiteral("in procedure CREAZIONE_MOVIMENTI_MAGAZZINO")))
        << failures.toStdString();
    EXPECT_TRUE(failures.contains(QStringLiteral("Error 3246 ("))) << failures.toStdString();

    window_.boxes.clear();
    sql(archive(1, closingYear()), QStringLiteral("UPDATE ANAG_ART SET Giacenza1 = -12345"));
    EXPECT_EQ(run(), RunOutcome::CompletedWithErrors);
    const QString second = window_.boxTexts().join(u'|');
    EXPECT_FALSE(second.contains(kGeneralError)) << second.toStdString();
    EXPECT_EQ(scalar(archive(1, closingYear()),
                     QStringLiteral("SELECT count(*) FROM ANAG_ART WHERE Giacenza1 = -12345")),
              QStringLiteral("0"));
}

TEST_F(YearOpeningRun, AClickOnTheRunButtonDuringARunIsIgnored) {
    install(1);
    std::optional<RunOutcome> nested;
    size_t boxesBefore = 0;
    window_.onBox = [&](const test::RecordingWindow::Box& box) {
        if (!nested && box.text.startsWith(kCompanyDone)) {
            boxesBefore = window_.boxes.size();
            nested = runYearOpening(form_).outcome;
            EXPECT_EQ(window_.boxes.size(), boxesBefore); // no confirmation asked
        }
    };

    EXPECT_EQ(run(), RunOutcome::Completed);
    ASSERT_TRUE(nested.has_value());
    EXPECT_EQ(*nested, RunOutcome::NotStarted);
    EXPECT_FALSE(form_.runInProgress);
}

TEST_F(YearOpeningRun, AFailedSafetyCopyStopsTheRunBeforeAnyArchiveIsTouched) {
    install(2);
    // A folder nested so deep in the data folder that its path in the copy is too long for the system.
    fs::path deep = host(sample_.root + QStringLiteral("dati"));
    while (deep.string().size() < 4080)
        deep /= std::string(std::min<size_t>(200, 4080 - deep.string().size()), 'd');
    fs::create_directories(deep);
    const std::string closing = test::readFile(archive(1, closingYear()));

    EXPECT_EQ(run(), RunOutcome::Stopped);

    ASSERT_EQ(window_.boxes.size(), 2u);
    EXPECT_TRUE(lastBox().text.endsWith(QStringLiteral(") in procedure COPIO_CARTELLA of Form frmRiapri")));
    EXPECT_EQ(lastBox().icon, MessageIcon::None);
    EXPECT_TRUE(window_.enabled.value(Control::cmd));
    EXPECT_TRUE(window_.enabled.value(Control::cmdChiudi));
    EXPECT_FALSE(window_.trace.contains(QStringLiteral("chkCopia=1")));
    EXPECT_FALSE(window_.events.contains(QStringLiteral("creazione nuovi archivi in corso...")));
    EXPECT_FALSE(fs::exists(archive(1, newYear())));
    EXPECT_EQ(test::readFile(archive(1, closingYear())), closing);
}

TEST_F(YearOpeningRun, AnArchiveThatVanishesAfterDiscoveryIsPassedOver) {
    install(2);
    window_.onYield = [&] {
        // The yield before company 1's copy: its closing year goes away.
        if (window_.events.last() == QStringLiteral("creazione nuovi archivi in corso..."))
            fs::remove_all(archive(1, closingYear()).parent_path());
    };
    nameCompany(2, QStringLiteral("Due"));

    EXPECT_EQ(run(), RunOutcome::Completed);

    const QStringList texts = window_.boxTexts();
    ASSERT_EQ(texts.size(), 3) << texts.join(u'|').toStdString();
    EXPECT_EQ(texts[1], kCompanyDone + QStringLiteral("Due eseguita"));
    EXPECT_FALSE(fs::exists(archive(1, newYear())));
    EXPECT_FALSE(window_.events.contains(QStringLiteral("ripristino magazzino azienda n. 1 in corso...")));
    EXPECT_EQ(window_.captions.value(Control::lblAziendaLavorata), QStringLiteral("2"));
}

// A value stored as text where its column holds numbers or dates is never read as 0:
// the step that meets it names it (company, archive, table, row, column, value) in the
// event list and the log, leaves it out, and the company ends with errors; the report
// counts it once as a discrepancy, though the control totals meet it too.
TEST_F(YearOpeningRun, ValuesNotOfTheirColumnsKindAreNamedAndLeftOut) {
    struct Case {
        const char* what;
        QString change; // on the closing archive
        QString table;
        QString column;
        QString shown;    // the value as the line shows it
        QString expected; // "un numero", "una data"
        QString after;    // a query on the new archive after the run...
        QString before;   // ... that answers what this one answers on the closing archive before it
    };
    const QString first = QStringLiteral("(SELECT min(rowid) FROM %1)");
    const std::vector<Case> cases = {
        {"text in a quantity",
         QStringLiteral("UPDATE MOV_MAG SET Qta = 'dodici' WHERE rowid = (SELECT min(rowid) FROM MOV_MAG "
                        "WHERE Dep = '01')"),
         QStringLiteral("MOV_MAG"), QStringLiteral("Qta"), QStringLiteral("'dodici'"),
         QStringLiteral("un numero"),
         QStringLiteral("SELECT count(*) FROM MOV_MAG WHERE typeof(Qta) <> 'real'"),
         QStringLiteral("SELECT 0")},
        {"text in a price",
         QStringLiteral("UPDATE ANAG_ART SET CostoMedio = 'caro' WHERE rowid = ") + first.arg(u"ANAG_ART"),
         QStringLiteral("ANAG_ART"), QStringLiteral("CostoMedio"), QStringLiteral("'caro'"),
         QStringLiteral("un numero"),
         QStringLiteral("SELECT count(CostoMedio) FROM MOV_MAG WHERE CodArt = (SELECT CodArt FROM ANAG_ART "
                        "ORDER BY rowid LIMIT 1)"),
         QStringLiteral("SELECT 0")},
        {"text in a date",
         QStringLiteral("UPDATE MOV_CONT SET Data_Mov_Cont = 'ieri' || char(1) WHERE rowid = ") +
             first.arg(u"MOV_CONT"),
         QStringLiteral("MOV_CONT"), QStringLiteral("Data_Mov_Cont"), QStringLiteral("'ieri\\x01'"),
         QStringLiteral("una data"), QStringLiteral("SELECT count(*) FROM MOV_CONT"),
         QStringLiteral("SELECT count(*) - 1 FROM MOV_CONT")},
        {"text in an amount",
         QStringLiteral("UPDATE MOV_CONT SET Imponibile_Mov_Cont = 'mille' WHERE rowid = ") +
             first.arg(u"MOV_CONT"),
         QStringLiteral("MOV_CONT"), QStringLiteral("Imponibile_Mov_Cont"), QStringLiteral("'mille'"),
         QStringLiteral("un numero"), QStringLiteral("SELECT count(*) FROM MOV_CONT"),
         QStringLiteral("SELECT count(*) - 1 FROM MOV_CONT")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir folder;
        installAfresh(1, folder.path());
        sql(archive(1, closingYear()), QStringLiteral("DELETE FROM MOV_MAG WHERE TipoMov = 'RIAPERTURA'"));
        sql(archive(1, closingYear()), c.change);
        const QString before = scalar(archive(1, closingYear()), c.before);

        const RunResult result = runYearOpening(form_);

        EXPECT_EQ(result.outcome, RunOutcome::CompletedWithErrors);
        EXPECT_TRUE(window_.boxTexts().contains(kCompanyDone + QStringLiteral("Uno eseguita con errori")))
            << window_.boxTexts().join(u'|').toStdString();
        QStringList lines;
        for (const QString& e : window_.events)
            if (e.startsWith(QStringLiteral("Valore non valido: ")))
                lines << e;
        ASSERT_EQ(lines.size(), 1) << window_.events.join(u'\n').toStdString();
        const QString& line = lines.front();
        for (const QString& part :
             QStringList{QStringLiteral("azienda Azienda_1"), QStringLiteral("\\dati.mdb"),
                         QStringLiteral("tabella ") + c.table,
                         QStringLiteral("colonna %1: %2 non è %3").arg(c.column, c.shown, c.expected),
                         QStringLiteral("riga ")})
            EXPECT_TRUE(line.contains(part)) << part.toStdString() << " in " << line.toStdString();
        EXPECT_TRUE(logRecords().contains(QLatin1Char('"') + line + QLatin1Char('"')));
        ASSERT_TRUE(result.report);
        ASSERT_EQ(result.report->companies.size(), 1u);
        EXPECT_EQ(result.report->companies[0].oddValues.size(), 1u);
        EXPECT_GE(result.report->discrepancies(), 1);
        EXPECT_EQ(scalar(archive(1, newYear()), c.after), before);
    }
}

// A closing archive that lacks a table or a column the steps need is found before anything
// is written: that company is refused, named with its archive, gets no new-year folder and
// keeps its closing archive as it was; the other companies are opened as usual.
TEST_F(YearOpeningRun, AClosingArchiveMissingATableOrAColumnRefusesThatCompanyAlone) {
    struct Case {
        const char* what;
        QString change;  // on company 1's closing archive
        QString missing; // as the line names it
    };
    const std::vector<Case> cases = {
        {"stock movements", QStringLiteral("DROP TABLE MOV_MAG"), QStringLiteral("tabella MOV_MAG")},
        {"a stock column", QStringLiteral("ALTER TABLE ANAG_ART DROP COLUMN Giacenza3"),
         QStringLiteral("colonna ANAG_ART.Giacenza3")},
        {"an amount of the accounting movements",
         QStringLiteral("ALTER TABLE MOV_CONT DROP COLUMN Totale_Mov_Cont"),
         QStringLiteral("colonna MOV_CONT.Totale_Mov_Cont")},
        {"the counters", QStringLiteral("DROP TABLE CONTATORI"), QStringLiteral("tabella CONTATORI")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir folder;
        installAfresh(2, folder.path());
        sql(archive(1, closingYear()), c.change);
        const std::string closing = test::readFile(archive(1, closingYear()));

        EXPECT_EQ(run(), RunOutcome::CompletedWithErrors);

        const QStringList texts = window_.boxTexts();
        EXPECT_TRUE(texts.join(u'|').contains(
            kCompanyDone + QStringLiteral("Uno non eseguita: Archivio di chiusura incompleto")))
            << texts.join(u'|').toStdString();
        EXPECT_TRUE(texts.contains(kCompanyDone + QStringLiteral("Due eseguita")))
            << texts.join(u'|').toStdString();
        const QString all = window_.events.join(u'\n');
        const qsizetype at =
            all.indexOf(QStringLiteral("Archivio di chiusura incompleto: azienda Azienda_1, archivio "));
        ASSERT_GE(at, 0) << all.toStdString();
        const QString line = all.mid(at, all.indexOf(u'\n', at) - at);
        EXPECT_TRUE(line.contains(QStringLiteral("\\dati.mdb; mancano: ") + c.missing)) << line.toStdString();
        EXPECT_FALSE(fs::exists(archive(1, newYear())));
        EXPECT_TRUE(fs::exists(archive(2, newYear())));
        EXPECT_EQ(test::readFile(archive(1, closingYear())), closing);
        EXPECT_FALSE(
            window_.events.contains(QStringLiteral("ripristino magazzino azienda n. 1 in corso...")));
    }
}

// What makes the whole installation unusable is found before the question: nothing is asked,
// nothing written, and the run gives the reason for the front end to show.
TEST_F(YearOpeningRun, AnUnusableInstallationIsFoundBeforeTheQuestion) {
    struct Case {
        const char* what;
        std::function<void(TracingWindow&)> arrange;
        QString says;
    };
    const std::vector<Case> cases = {
        {"system database missing", [this](TracingWindow&) { fs::remove(systemDatabase()); },
         QStringLiteral("systemulmo.mdb")},
        {"system table without rows",
         [this](TracingWindow&) { sql(systemDatabase(), QStringLiteral("DELETE FROM system")); },
         QStringLiteral("La tabella system non contiene righe")},
        {"SERVER with a Null Percorso",
         [this](TracingWindow& w) {
             archive::writeSystemDatabase(systemDatabase(), db::Value::null());
             w.sourcePosition = 1;
         },
         QStringLiteral("Null")},
        {"the companies' workgroup file knows another password",
         [this](TracingWindow&) {
             db::writeWorkgroupFile(host(sample_.workgroup), QStringLiteral("Ervandio"),
                                    QStringLiteral("Altra-77"));
             db::forgetLogons();
         },
         QStringLiteral("password errata")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const test::SampleInstallationScope installed(
            dir.path(), {.companies = 2, .articles = 6, .stockMovements = 60, .accountingMovements = 6});
        sample_ = installed.sample();
        TracingWindow window;
        Form form(window);
        form.start();
        c.arrange(window);
        const auto before = treeState(dir.path());

        const RunResult result = runYearOpening(form);

        EXPECT_EQ(result.outcome, RunOutcome::Stopped);
        EXPECT_TRUE(result.unusable.startsWith(QStringLiteral("L'installazione non è utilizzabile: ")));
        EXPECT_TRUE(result.unusable.contains(c.says)) << result.unusable.toStdString();
        EXPECT_FALSE(result.unusable.contains(QStringLiteral("kQ382940tZ")));
        EXPECT_TRUE(window.boxes.empty());
        EXPECT_FALSE(result.report);
        EXPECT_EQ(treeState(dir.path()), before);
    }
}

// Where the run stops with its general error message, and what it leaves.
TEST_F(YearOpeningRun, GeneralErrorsStopTheRun) {
    struct Case {
        const char* what;
        std::function<void(TracingWindow&)> arrange;
        bool buttonsDisabled; // the failure comes after the buttons are disabled
        bool companiesCopied; // ... after the new-year folders are copied
        bool stockLineShown;  // ... inside the stock recomputation
    };
    const std::vector<Case> cases = {
        {"no log folder", [this](TracingWindow&) { fs::remove_all(logFile().parent_path()); }, true, false,
         false},
        {"no AZIENDE row for the company key",
         [this](TracingWindow&) {
             sql(archive(1, closingYear()),
                 QStringLiteral("DELETE FROM AZIENDE WHERE ID_Azienda = 'Azienda_1'"));
         },
         true, true, false},
        {"Null company name",
         [this](TracingWindow&) {
             sql(archive(1, closingYear()),
                 QStringLiteral("UPDATE AZIENDE SET Ragione_Sociale1 = NULL WHERE ID_Azienda = 'Azienda_1'"));
         },
         true, true, false},
        {"stock recomputation failing",
         [this](TracingWindow&) {
             // Every article's Giacenza2 is set to 0 first: a unique index refuses that.
             sql(archive(1, closingYear()),
                 QStringLiteral("UPDATE ANAG_ART SET Giacenza1 = 4321, Giacenza2 = rowid"));
             sql(archive(1, closingYear()),
                 QStringLiteral("CREATE UNIQUE INDEX stock2 ON ANAG_ART (Giacenza2)"));
         },
         true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        // A fixture per case: the same steps as install(), in this case's folder.
        const test::SampleInstallationScope installed(
            dir.path(), {.companies = 2, .articles = 6, .stockMovements = 60, .accountingMovements = 6});
        sample_ = installed.sample();
        TracingWindow window;
        Form form(window);
        form.start();
        c.arrange(window);

        EXPECT_EQ(runYearOpening(form).outcome, RunOutcome::Stopped);

        ASSERT_FALSE(window.boxes.empty());
        const test::RecordingWindow::Box& box = window.boxes.back();
        EXPECT_TRUE(box.text.startsWith(kGeneralError)) << box.text.toStdString();
        EXPECT_GT(box.text.size(), kGeneralError.size()); // the description follows
        EXPECT_EQ(box.icon, MessageIcon::Critical);
        EXPECT_EQ(box.buttons, MessageButtons::Ok);
        EXPECT_EQ(box.title, QStringLiteral("Tavrel"));
        EXPECT_FALSE(box.text.contains(QStringLiteral("kQ382940tZ")));
        for (const QString& t : window.boxTexts())
            EXPECT_FALSE(t.startsWith(kCompanyDone) || t.startsWith(QStringLiteral("APERTURA NUOVO")));

        EXPECT_EQ(window.enabled.value(Control::cmd, true), !c.buttonsDisabled);
        EXPECT_EQ(window.enabled.value(Control::cmdChiudi, true), !c.buttonsDisabled);
        EXPECT_EQ(fs::exists(archive(1, newYear())), c.companiesCopied);
        EXPECT_EQ(fs::exists(archive(2, newYear())), c.companiesCopied);
        EXPECT_EQ(window.events.contains(QStringLiteral("ripristino magazzino azienda n. 1 in corso...")),
                  c.stockLineShown);
        // Nothing of company 2 runs, and no step after the stock recomputation.
        EXPECT_FALSE(window.events.contains(QStringLiteral("ripristino magazzino azienda n. 2 in corso...")));
        EXPECT_FALSE(window.events.contains(QStringLiteral("sto inizializzando il nuovo archivio...")));
        if (c.companiesCopied) {
            EXPECT_EQ(window.captions.value(Control::lblAziendaLavorata), QStringLiteral("1"));
        }
        if (c.stockLineShown) { // the recomputation's changes were discarded
            EXPECT_EQ(scalar(archive(1, closingYear()),
                             QStringLiteral("SELECT count(*) FROM ANAG_ART WHERE Giacenza1 IS NOT 4321")),
                      QStringLiteral("0"));
        }
        EXPECT_FALSE(form.runInProgress);
        db::forgetLogons();
    }
}

TEST_F(YearOpeningRun, AFailedEmptyingIsNotTakenForAnOpeningAlreadyDone) {
    install(1);
    // The initialisation fails before emptying the movements, so last year's opening movements are
    // still in the new archive: no step writes next to them, and the guard does not fire.
    sql(archive(1, closingYear()), QStringLiteral("ALTER TABLE CONTATORI DROP COLUMN Progr_Fatture"));
    const QString before = scalar(archive(1, closingYear()), QStringLiteral("SELECT count(*) FROM MOV_MAG"));
    ASSERT_NE(scalar(archive(1, closingYear()),
                     QStringLiteral("SELECT count(*) FROM MOV_MAG WHERE TipoMov = 'RIAPERTURA'")),
              QStringLiteral("0"));

    EXPECT_EQ(run(), RunOutcome::CompletedWithErrors);

    const QString boxes = window_.boxTexts().join(u'|');
    EXPECT_FALSE(boxes.contains(QStringLiteral("Già esistente"))) << boxes.toStdString();
    EXPECT_FALSE(boxes.contains(kGeneralError)) << boxes.toStdString();
    EXPECT_EQ(scalar(archive(1, newYear()), QStringLiteral("SELECT count(*) FROM MOV_MAG")), before);
    EXPECT_EQ(lastBox().text, QStringLiteral("APERTURA NUOVO ESERCIZIO ESEGUITA CON ERRORI"));
    EXPECT_FALSE(form_.runInProgress);
}

TEST(YearOpeningRunExitStatus, FollowsTheConsoleContract) {
    EXPECT_EQ(exitStatusOf(RunOutcome::Completed), 0);
    EXPECT_EQ(exitStatusOf(RunOutcome::CompletedWithErrors), 1);
    EXPECT_EQ(exitStatusOf(RunOutcome::Stopped), 2);
    EXPECT_EQ(exitStatusOf(RunOutcome::NotStarted), 3);
    EXPECT_EQ(exitStatusOf(RunOutcome::ProgramEnded), 4);
}

} // namespace
} // namespace rp
