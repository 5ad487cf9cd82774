// The year opening killed (SIGKILL) at points spread over the whole run: the closing
// archives come out intact, and a second run finishes what the first one began.
#include "support/fault_harness.h"

#include <set>
#include <sstream>
#include <tuple>

namespace rp::faults {
namespace {

// The part of the run that is working, as its progress lines tell.
enum class Phase {
    Discovery, // before anything is written
    SafetyCopy,
    NewYearCopies,
    ClosingRecomputation,
    Initialisation,
    OpeningMovements,
    NewRecomputation,
    Accounting,
    Finishing,
};

const char* phaseName(Phase p) {
    switch (p) {
    case Phase::Discovery:
        return "discovery";
    case Phase::SafetyCopy:
        return "safety copy";
    case Phase::NewYearCopies:
        return "new-year copies";
    case Phase::ClosingRecomputation:
        return "closing-archive stock recomputation";
    case Phase::Initialisation:
        return "new-archive initialisation";
    case Phase::OpeningMovements:
        return "opening stock movements";
    case Phase::NewRecomputation:
        return "new-archive stock recomputation";
    case Phase::Accounting:
        return "accounting movements";
    case Phase::Finishing:
        return "end of the run";
    }
    return "?";
}

struct Where {
    Phase phase = Phase::Discovery;
    int company = 0;
    bool operator<(const Where& o) const { return std::tie(phase, company) < std::tie(o.phase, o.company); }
    bool operator==(const Where&) const = default;
    std::string text() const { return std::string(phaseName(phase)) + " #" + std::to_string(company); }
};

// The phase after the given progress lines (console lines or log records, in any letter case).
Where phaseAfter(const std::string& text) {
    Where w;
    for (std::string line : lines(text)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() >= 2 && line.front() == '"' && line.back() == '"')
            line = line.substr(1, line.size() - 2);
        if (line.empty() || line.front() == '[' || line.front() == ' ')
            continue; // a message box and its detail lines
        const QString l = QString::fromStdString(line).toLower();
        if (l == QStringLiteral("backup di sicurezza degli archivi in corso..."))
            w.phase = Phase::SafetyCopy;
        else if (l == QStringLiteral("creazione nuovi archivi in corso..."))
            w.phase = Phase::NewYearCopies;
        else if (l.startsWith(QStringLiteral("ripristino magazzino azienda n. "))) {
            w.phase = Phase::ClosingRecomputation;
            w.company = l.mid(32).section(u' ', 0, 0).toInt();
        } else if (l == QStringLiteral("sto inizializzando il nuovo archivio..."))
            w.phase = Phase::Initialisation;
        else if (l == QStringLiteral("sto creando i movimenti di magazzino nel nuovo db"))
            w.phase = Phase::OpeningMovements;
        else if (l.startsWith(QStringLiteral("ripristino in corso articolo")) &&
                 w.phase == Phase::OpeningMovements)
            w.phase = Phase::NewRecomputation;
        else if (l == QStringLiteral("sto creando i movimenti contabili..."))
            w.phase = Phase::Accounting;
        else if (l.startsWith(QStringLiteral("riapertura archivi conclusa")))
            w.phase = Phase::Finishing;
    }
    if (w.phase == Phase::SafetyCopy || w.phase == Phase::NewYearCopies)
        w.company = 0;
    return w;
}

struct TraceEvent {
    long number = 0;
    std::string event; // "<kind> <file>"
    Where where;
};

std::vector<TraceEvent> readTrace(const fs::path& traceFile, const std::string& out) {
    std::vector<TraceEvent> events;
    std::ifstream in(traceFile);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        TraceEvent e;
        std::string kind;
        long long outSize = 0;
        fields >> e.number >> kind >> outSize;
        std::string file;
        std::getline(fields, file);
        e.event = kind + file;
        e.where = phaseAfter(out.substr(0, static_cast<size_t>(std::max(0LL, outSize))));
        events.push_back(e);
    }
    return events;
}

// An event with its file named from the installation's drive on, so that two installations compare.
std::string withinInstallation(const std::string& event) {
    const size_t drive = event.find("/drive_c/");
    const size_t kind = event.find(' ');
    if (drive == std::string::npos || kind == std::string::npos)
        return event;
    return event.substr(0, kind + 1) + event.substr(drive);
}

// Names of the visible entries of a folder (a killed copy may leave a hidden part-file behind).
std::set<std::string> visibleEntries(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().front() != '.')
            names.insert(e.path().filename().string());
    return names;
}

// This program's record of a company's opening, in its new-year folder.
fs::path openingRecord(const Installation& inst, int n) {
    return inst.yearFolder(n, newYear()) / ("riapertura_" + std::to_string(newYear()) + ".txt");
}

std::string readIfThere(const fs::path& file) {
    std::error_code ec;
    return fs::is_regular_file(file, ec) ? test::readFile(file) : std::string();
}

constexpr int kCompanies = 2;
constexpr int kEvenlySpread = 44;

TEST(KilledRun, AtAnyPointTheClosingArchivesSurviveAndASecondRunFinishesTheYear) {
    ScratchDir tmp;
    const archive::SampleOptions options = smallSample(kCompanies, 6, 60, 6, 3);
    const Installation pristine = makeInstallation(tmp / "pristine", options);

    std::map<int, ArchiveState> before;
    for (int n = 1; n <= kCompanies; ++n)
        before[n] = readArchive(pristine.closingArchive(n));

    // A run that is never interrupted, counted and traced: the end state every case must reach.
    const Installation reference = cloneInstallation(pristine, tmp / "reference");
    const fs::path traceFile = tmp / "reference-trace.txt";
    const fs::path countFile = tmp / "reference-count.txt";
    // With the articles' lines on the console: the trace tells the new archive's recomputation by them.
    const ChildResult clean = runYearOpening(reference, countingShim(countFile, traceFile),
                                             tmp / "reference-output", {"--dettagli"});
    ASSERT_EQ(clean.status, 0) << describe(clean);
    const ShimReport counted = readShimReport(countFile);
    const std::vector<TraceEvent> trace = readTrace(traceFile, clean.out);
    ASSERT_GT(counted.events, kEvenlySpread);
    ASSERT_EQ(static_cast<long>(trace.size()), counted.events);

    std::map<int, ArchiveState> endClosing, endNew;
    std::map<int, std::vector<std::string>> rebuilt;
    std::map<int, std::set<std::string>> endFiles;
    for (int n = 1; n <= kCompanies; ++n) {
        endClosing[n] = readArchive(reference.closingArchive(n));
        endNew[n] = readArchive(reference.newArchive(n), kStampColumns);
        rebuilt[n] = endClosing[n].stock;
        endFiles[n] = visibleEntries(reference.yearFolder(n, newYear()));
        ASSERT_NE(rebuilt[n], before[n].stock) << "the sample must need its stock rebuilt";
        ASSERT_EQ(endClosing[n].tables, before[n].tables) << differences(before[n], endClosing[n]);
    }

    // Points spread evenly over the run, and one more in every step (of every company)
    // that the spread has missed.
    std::set<long> points;
    for (int i = 0; i < kEvenlySpread; ++i)
        points.insert(1 + (counted.events - 1) * i / (kEvenlySpread - 1));
    std::map<Where, std::vector<long>> byStep;
    for (const TraceEvent& e : trace)
        byStep[e.where].push_back(e.number);
    for (const auto& [where, numbers] : byStep) {
        const bool hit =
            std::any_of(numbers.begin(), numbers.end(), [&](long k) { return points.count(k) > 0; });
        if (!hit)
            points.insert(numbers[numbers.size() / 2]);
    }
    const std::set<Phase> everyStep = {
        Phase::SafetyCopy,     Phase::NewYearCopies,    Phase::ClosingRecomputation,
        Phase::Initialisation, Phase::OpeningMovements, Phase::NewRecomputation,
        Phase::Accounting};
    std::set<Phase> stepsHit = {};

    struct KillPoint {
        long k = 0;       // the event, or 0 for the kill at a path
        std::string path; // kill at the first look at this path
        Where expected;
    };
    std::vector<KillPoint> kills;
    // Discovery writes nothing: the kill comes while it looks for the second company's archive.
    kills.push_back({0, "Azienda_2/" + std::to_string(closingYear()) + "/dati.mdb", {Phase::Discovery, 0}});
    for (long k : points)
        kills.push_back({k, {}, trace[static_cast<size_t>(k - 1)].where});

    int caseNumber = 0;
    for (const KillPoint& kill : kills) {
        const std::string name = kill.k ? "event " + std::to_string(kill.k) : "look at " + kill.path;
        SCOPED_TRACE("killed at " + name + " (" + kill.expected.text() + ")");
        const fs::path caseDir = tmp / ("case-" + std::to_string(++caseNumber));
        const Installation inst = cloneInstallation(pristine, caseDir / "installation");
        const fs::path reportFile = caseDir / "report.txt";

        ChildOptions killing;
        killing.withShim = true;
        killing.env = {{"RP_FAULT_MODE", "kill"}, {"RP_FAULT_REPORT", reportFile.string()}};
        if (kill.k)
            killing.env.emplace_back("RP_FAULT_AT", std::to_string(kill.k));
        else
            killing.env.emplace_back("RP_FAULT_KILL_ON_PATH", kill.path);
        const ChildResult killed = runYearOpening(inst, killing, caseDir / "killed");
        ASSERT_EQ(killed.signal, SIGKILL) << describe(killed);
        const ShimReport report = readShimReport(reportFile);
        EXPECT_TRUE(report.fired);
        if (kill.k) {
            EXPECT_EQ(withinInstallation(report.event),
                      withinInstallation(trace[static_cast<size_t>(kill.k - 1)].event));
        }

        // The step at work when the process died, from the last lines of its log file.
        const Where logged = phaseAfter(test::readFile(inst.logFile()));
        EXPECT_EQ(logged.phase, kill.expected.phase)
            << "log says " << logged.text() << ", trace says " << kill.expected.text();
        stepsHit.insert(logged.phase);

        for (int n = 1; n <= kCompanies; ++n)
            expectClosingArchiveIntact(inst.closingArchive(n), before[n], rebuilt[n],
                                       "closing archive of company " + std::to_string(n) + " after the kill");

        // A company the killed run finished is open: the second run leaves it as it is and says
        // so; the one it was working on has no such record and is opened again.
        std::set<int> finished;
        for (int n = 1; n <= kCompanies; ++n)
            if (contains(readIfThere(openingRecord(inst, n)), "stato=eseguita"))
                finished.insert(n);
        const ChildResult again = runYearOpening(inst, {}, caseDir / "again");
        // A company this program opened whole is a retry's to pass over, not an error.
        ASSERT_EQ(again.status, 0) << describe(again);
        EXPECT_TRUE(contains(again.out, finished.size() == static_cast<size_t>(kCompanies)
                                            ? "Nessuna azienda da aprire: non è stata fatta alcuna copia"
                                            : "RIAPERTURA ARCHIVI CONCLUSA CON SUCCESSO!"))
            << describe(again);
        const std::string leftAlone =
            "): già aperta il 05/03/" + std::to_string(newYear()) + " da questo programma\n";
        size_t shown = 0;
        for (size_t at = again.out.find(leftAlone); at != std::string::npos;
             at = again.out.find(leftAlone, at + 1))
            ++shown;
        EXPECT_EQ(shown, finished.size()) << describe(again);
        for (int n = 1; n <= kCompanies; ++n) {
            const ArchiveState closing = readArchive(inst.closingArchive(n));
            EXPECT_TRUE(closing == endClosing[n]) << "closing archive of company " << n << "\n"
                                                  << differences(endClosing[n], closing);
            const ArchiveState opened = readArchive(inst.newArchive(n), kStampColumns);
            EXPECT_TRUE(opened == endNew[n]) << "new archive of company " << n << "\n"
                                             << differences(endNew[n], opened);
            EXPECT_EQ(visibleEntries(inst.yearFolder(n, newYear())), endFiles[n]);
        }
        if (!::testing::Test::HasFailure())
            fs::remove_all(caseDir);
    }

    EXPECT_GE(kills.size(), 40u);
    for (Phase p : everyStep)
        EXPECT_TRUE(stepsHit.count(p)) << "no kill fell in the " << phaseName(p);
    EXPECT_TRUE(stepsHit.count(Phase::Discovery));
}

} // namespace
} // namespace rp::faults
