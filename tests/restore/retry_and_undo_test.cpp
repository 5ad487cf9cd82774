// A year opening stopped by Ctrl+C after its first company, retried, retried once more with nothing left
// to open, then undone step by step: each safety copy says what it was taken before, the undo takes the
// copy of the last run that opened something, and the history keeps every run and restore.
#include "archive/safety_copy_record.h"
#include "installation/run_history.h"
#include "support/fault_harness.h"
#include "support/scoped_settings.h"

#include <csignal>

namespace rp::faults {
namespace {

constexpr int kCompanies = 3;

// The archives of a data folder, table by table, by their place in it.
std::map<std::string, ArchiveState> archivesOf(const fs::path& dataFolder) {
    std::map<std::string, ArchiveState> states;
    for (const auto& e : fs::recursive_directory_iterator(dataFolder))
        if (e.path().filename() == "dati.mdb")
            states[e.path().lexically_relative(dataFolder).string()] = readArchive(e.path());
    return states;
}

std::string sameArchives(const std::map<std::string, ArchiveState>& a,
                         const std::map<std::string, ArchiveState>& b) {
    std::string out;
    for (const auto& [file, state] : a) {
        const auto it = b.find(file);
        if (it == b.end())
            out += file + " missing\n";
        else if (!(it->second == state))
            out += file + ": " + differences(state, it->second);
    }
    for (const auto& [file, state] : b)
        if (!a.count(file))
            out += file + " should not be there\n";
    return out;
}

// The first write to company 1's closing archive once its stock rebuild has begun.
long duringTheFirstCompany(const Installation& pristine, const fs::path& work) {
    const Installation reference = cloneInstallation(pristine, work / "traced");
    const fs::path trace = work / "trace.txt";
    const ChildResult clean = runYearOpening(reference, countingShim({}, trace), work / "traced-output");
    EXPECT_EQ(clean.status, 0) << describe(clean);
    return firstWriteAfter(trace, clean.out, "RIPRISTINO MAGAZZINO AZIENDA N. 1 IN CORSO",
                           "Azienda_1/" + std::to_string(closingYear()) + "/dati.mdb");
}

ChildResult restore(const Installation& inst, const fs::path& outputDir, std::vector<std::string> args) {
    ChildOptions options;
    options.env = {{"RIAPERTURA_CONFIG", inst.settingsFile().string()},
                   {"RIAPERTURA_TODAY", std::to_string(newYear()) + "-03-05"}};
    std::vector<std::string> argv = {RIAPERTURA_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return runChild(argv, options, outputDir);
}

std::vector<std::pair<int, CompanyFate>> fatesOf(const SafetyCopyRecord& r) {
    std::vector<std::pair<int, CompanyFate>> fates;
    for (const SafetyCopyRecord::Company& c : r.companies)
        fates.emplace_back(c.number, c.fate);
    return fates;
}

TEST(RetryAndUndo, AStoppedRunIsRetriedThenUndoneCopyByCopy) {
    ScratchDir tmp;
    const Installation pristine = makeInstallation(tmp / "pristine", smallSample(kCompanies, 6, 60, 6, 3));
    const Installation reference = cloneInstallation(pristine, tmp / "reference");
    ASSERT_EQ(runYearOpening(reference, {}, tmp / "reference-run").status, 0);
    const long stopAt = duringTheFirstCompany(pristine, tmp / "trace");
    ASSERT_GT(stopAt, 0);

    const Installation inst = cloneInstallation(pristine, tmp / "installation");
    const fs::path root = inst.makerData().parent_path();
    const std::string day = "0503" + std::to_string(newYear());
    const fs::path firstCopy = root / ("Copia_dati_" + day);
    const fs::path secondCopy = root / ("Copia_dati_" + day + "_2");
    const auto beforeAnyRun = archivesOf(inst.makerData());

    // 1. Ctrl+C while the first company is being opened: it is finished, the run stops.
    const RunningChild child = startYearOpening(inst, stoppingShim(stopAt), tmp / "first");
    ASSERT_TRUE(waitUntilStopped(child));
    ::kill(child.pid, SIGINT);
    ::kill(child.pid, SIGCONT);
    const ChildResult first = finishYearOpening(inst, child);
    ASSERT_EQ(first.status, 130) << describe(first);
    const auto afterFirstRun = archivesOf(inst.makerData());
    const std::optional<SafetyCopyRecord> firstRecord = readSafetyCopyRecord(firstCopy);
    ASSERT_TRUE(firstRecord);
    EXPECT_EQ(firstRecord->toOpen, (QList<int>{1, 2, 3}));
    EXPECT_EQ(firstRecord->outcome, QStringLiteral("interrupted"));
    EXPECT_EQ(fatesOf(*firstRecord),
              (std::vector<std::pair<int, CompanyFate>>{
                  {1, CompanyFate::Opened}, {2, CompanyFate::NotStarted}, {3, CompanyFate::NotStarted}}));

    // 2. The retry: company 1 passed over as opened by this program, the others opened; status 0.
    const ChildResult second = runYearOpening(inst, {}, tmp / "second");
    ASSERT_EQ(second.status, 0) << describe(second);
    EXPECT_TRUE(contains(second.out, "Azienda N. 1 (Ferramenta Rossi S.r.l.): già aperta il 05/03/" +
                                         std::to_string(newYear()) + " da questo programma\n"))
        << describe(second);
    expectArchivesAsIn(inst, reference, kCompanies);
    const auto afterSecondRun = archivesOf(inst.makerData());
    const std::optional<SafetyCopyRecord> secondRecord = readSafetyCopyRecord(secondCopy);
    ASSERT_TRUE(secondRecord);
    EXPECT_EQ(secondRecord->toOpen, (QList<int>{2, 3}));
    EXPECT_EQ(secondRecord->outcome, QStringLiteral("completed"));
    EXPECT_EQ(fatesOf(*secondRecord),
              (std::vector<std::pair<int, CompanyFate>>{
                  {1, CompanyFate::LeftAlone}, {2, CompanyFate::Opened}, {3, CompanyFate::Opened}}));

    // 3. Nothing left to open: no copy, nothing changed, status 0.
    const ChildResult third = runYearOpening(inst, {}, tmp / "third");
    ASSERT_EQ(third.status, 0) << describe(third);
    EXPECT_TRUE(contains(third.out, "Nessuna azienda da aprire: non è stata fatta alcuna copia di sicurezza"))
        << describe(third);
    EXPECT_FALSE(fs::exists(root / ("Copia_dati_" + day + "_3")));
    EXPECT_EQ(sameArchives(afterSecondRun, archivesOf(inst.makerData())), "");

    const test::ScopedSettings mapped(Settings::load(QString::fromStdString(inst.settingsFile().string())));
    const QString rootText = QStringLiteral("c:\\Program files\\Tavrel Soluzioni Drunesa\\");
    std::vector<history::Entry> lines = history::read(rootText);
    ASSERT_EQ(lines.size(), 3u);
    const QStringList outcomes = {QStringLiteral("interrupted"), QStringLiteral("completed"),
                                  QStringLiteral("completed")};
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].what, QStringLiteral("run"));
        EXPECT_EQ(lines[i].outcome, outcomes[static_cast<qsizetype>(i)]);
        EXPECT_TRUE(lines[i].end >= lines[i].start);
        EXPECT_FALSE(lines[i].user.isEmpty());
        EXPECT_TRUE(fs::exists(lines[i].report.toStdString())) << lines[i].report.toStdString();
    }
    EXPECT_TRUE(lines[0].safetyCopy.endsWith(QString::fromStdString("Copia_dati_" + day)));
    EXPECT_TRUE(lines[1].safetyCopy.endsWith(QString::fromStdString("Copia_dati_" + day + "_2")));
    EXPECT_TRUE(lines[2].safetyCopy.isEmpty());

    const ChildResult list = restore(inst, tmp / "list", {"restore", "--list"});
    ASSERT_EQ(list.status, 0) << describe(list);
    const ChildResult shown = restore(inst, tmp / "history", {"history"});
    ASSERT_EQ(shown.status, 0) << describe(shown);
    std::cout << list.out << shown.out;
    EXPECT_TRUE(contains(list.out, "restore senza --from prende Copia_dati_" + day + "_2:")) << list.out;
    EXPECT_TRUE(contains(list.out, "aperta 1; non iniziata 2, 3")) << list.out;

    // 4. The undo without a name: the retry's copy, which gives back the state the retry began from.
    const ChildResult undo = restore(inst, tmp / "undo", {"restore", "--yes"});
    ASSERT_EQ(undo.status, 0) << describe(undo);
    EXPECT_TRUE(contains(undo.out, "Ripristino eseguito dalla copia di sicurezza Copia_dati_" + day + "_2"))
        << undo.out;
    EXPECT_TRUE(
        contains(undo.out, "Scelta perché è la più recente presa prima di una riapertura che ha aperto"))
        << undo.out;
    EXPECT_EQ(sameArchives(afterFirstRun, archivesOf(inst.makerData())), "");
    EXPECT_FALSE(fs::exists(inst.makerData() / kSafetyCopyRecordName.toStdString()));

    // 5. The first copy, named: the installation as it was before the first run.
    const ChildResult undoAll =
        restore(inst, tmp / "undo-all", {"restore", "--from", "Copia_dati_" + day, "--yes"});
    ASSERT_EQ(undoAll.status, 0) << describe(undoAll);
    EXPECT_EQ(sameArchives(beforeAnyRun, archivesOf(inst.makerData())), "");
    for (int n = 1; n <= kCompanies; ++n)
        EXPECT_FALSE(fs::exists(inst.yearFolder(n, newYear())));

    // The history, outside the data folder, kept every run and both restores.
    lines = history::read(rootText);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[3].what, QStringLiteral("restore"));
    EXPECT_EQ(lines[3].outcome, QStringLiteral("restored"));
    EXPECT_TRUE(lines[3].safetyCopy.endsWith(QString::fromStdString("Copia_dati_" + day + "_2")));
    EXPECT_TRUE(lines[4].safetyCopy.endsWith(QString::fromStdString("Copia_dati_" + day)));
}

// A history that cannot take its line (a folder in its place) is said, and changes no outcome: the run
// still ends with 0, the restore still restores.
TEST(RetryAndUndo, AHistoryThatCannotBeWrittenIsSaidAndChangesNoOutcome) {
    ScratchDir tmp;
    const Installation inst = makeInstallation(tmp / "installation", smallSample(1, 4, 20, 4, 2));
    const fs::path root = inst.makerData().parent_path();
    fs::create_directory(root / "riaperture.tsv");

    const ChildResult run = runYearOpening(inst, {}, tmp / "run");
    EXPECT_EQ(run.status, 0) << describe(run);
    EXPECT_TRUE(contains(run.out, "Attenzione: la riga dello storico delle riaperture non è stata scritta"))
        << describe(run);
    EXPECT_TRUE(contains(test::readFile(inst.logFile()), "la riga dello storico delle riaperture non"));

    const ChildResult undo = restore(inst, tmp / "undo", {"restore", "--yes"});
    EXPECT_EQ(undo.status, 0) << describe(undo);
    EXPECT_TRUE(contains(undo.err, "attenzione, la riga dello storico delle riaperture non è stata scritta"))
        << describe(undo);
    EXPECT_FALSE(fs::exists(inst.yearFolder(1, newYear())));
    EXPECT_TRUE(fs::is_directory(root / "riaperture.tsv"));
}

} // namespace
} // namespace rp::faults
