// Ctrl+C (SIGINT) and SIGTERM during a console run: the company in progress is finished, the
// run stops before the next one and says so, and a second run opens the rest exactly as a run
// never interrupted would have. A second Ctrl+C ends the program at once; the next run then
// opens every company as well.
#include "support/fault_harness.h"

#include <csignal>

namespace rp::faults {
namespace {

constexpr int kCompanies = 2;

// Waits until the process no longer catches `signal` (its handler has run and given the signal
// back its default action). False when the process is gone or the deadline passed.
bool untilNoLongerCaught(pid_t pid, int signal, std::chrono::steady_clock::time_point deadline) {
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(status);
        bool found = false;
        for (std::string line; std::getline(in, line);)
            if (line.rfind("SigCgt:", 0) == 0) {
                found = true;
                if ((std::stoull(line.substr(7), nullptr, 16) & (1ULL << (signal - 1))) == 0)
                    return true;
            }
        if (!found)
            return false;
    }
    return false;
}

TEST(InterruptedRun, TheCompanyInProgressIsFinishedAndASecondRunOpensTheRest) {
    ScratchDir tmp;
    const Installation pristine = makeInstallation(tmp / "pristine", smallSample(kCompanies, 6, 60, 6, 3));
    const Installation reference = cloneInstallation(pristine, tmp / "reference");
    const fs::path traceFile = tmp / "trace.txt";
    const ChildResult clean =
        runYearOpening(reference, countingShim({}, traceFile), tmp / "reference-output");
    ASSERT_EQ(clean.status, 0) << describe(clean);

    const std::string closing1 = "Azienda_1/" + std::to_string(closingYear()) + "/dati.mdb";
    const std::string new1 = "Azienda_1/" + std::to_string(newYear()) + "/dati.mdb";
    const long stockRebuild =
        firstWriteAfter(traceFile, clean.out, "ripristino magazzino azienda n. 1", closing1);
    const long accountingWriter =
        firstWriteAfter(traceFile, clean.out, "sto creando i movimenti contabili", new1);
    ASSERT_GT(stockRebuild, 0);
    ASSERT_GT(accountingWriter, stockRebuild);

    struct Case {
        const char* where;
        long event;
        int signal;
        int status;
        bool twice; // a second Ctrl+C once the first has been taken
    };
    const Case cases[] = {
        {"stock rebuild, Ctrl+C", stockRebuild, SIGINT, 130, false},
        {"accounting writer, Ctrl+C", accountingWriter, SIGINT, 130, false},
        {"accounting writer, SIGTERM", accountingWriter, SIGTERM, 143, false},
        {"stock rebuild, Ctrl+C twice", stockRebuild, SIGINT, 0, true},
    };
    int caseNumber = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        const fs::path dir = tmp / ("case-" + std::to_string(++caseNumber));
        const Installation inst = cloneInstallation(pristine, dir / "installation");
        const fs::path json = dir / "report.json";
        const RunningChild child =
            startYearOpening(inst, stoppingShim(c.event), dir / "interrupted", {"--report", json.string()});
        ASSERT_TRUE(waitUntilStopped(child));
        ::kill(child.pid, c.signal); // delivered as the process goes on, in the middle of the step
        ::kill(child.pid, SIGCONT);
        if (c.twice) {
            ASSERT_TRUE(untilNoLongerCaught(child.pid, SIGINT, child.deadline));
            ::kill(child.pid, SIGINT);
        }
        const ChildResult r = finishYearOpening(inst, child);

        if (c.twice) {
            // Ended at once, in the middle of the first company: the next run opens it again from
            // its closing year, and the second one too.
            EXPECT_EQ(r.signal, SIGINT) << describe(r);
            const ChildResult again = runYearOpening(inst, {}, dir / "again");
            EXPECT_EQ(again.status, 0) << describe(again);
            expectArchivesAsIn(inst, reference, kCompanies); // as a run never interrupted leaves them
            continue;
        }
        ASSERT_TRUE(r.exited()) << describe(r);
        EXPECT_EQ(r.status, c.status) << describe(r);
        EXPECT_TRUE(contains(r.out, "Riapertura interrotta dall'utente\n")) << describe(r);
        EXPECT_TRUE(contains(r.out, "Totali di controllo (Riapertura interrotta dall'utente)"))
            << describe(r);
        EXPECT_TRUE(contains(r.out, "L'azienda: Ferramenta Rossi S.r.l. eseguita\n")) << describe(r);
        EXPECT_FALSE(contains(r.out, "RIPRISTINO MAGAZZINO AZIENDA N. 2")) << describe(r);
        EXPECT_TRUE(contains(test::readFile(inst.logFile()), "\"Riapertura interrotta dall'utente\""));
        EXPECT_TRUE(contains(test::readFile(json), "\"outcome\": \"interrupted\""));
        const std::string htmlLabel = "Rapporto: '";
        const size_t html = r.out.find(htmlLabel);
        ASSERT_NE(html, std::string::npos) << describe(r);
        const size_t htmlStart = html + htmlLabel.size();
        EXPECT_TRUE(
            contains(test::readFile(r.out.substr(htmlStart, r.out.find("'\n", htmlStart) - htmlStart)),
                     "Riapertura interrotta dall'utente"));

        // The first company was opened whole (the next run leaves it as it is), the second one
        // is opened by the next run: the archives end as those of a run never interrupted.
        // A retry: the company opened before the stop is passed over, which is no error.
        const ChildResult again = runYearOpening(inst, {}, dir / "again");
        EXPECT_EQ(again.status, 0) << describe(again);
        EXPECT_TRUE(contains(again.out, "Azienda N. 1 (Ferramenta Rossi S.r.l.): già aperta il 05/03/" +
                                            std::to_string(newYear()) + " da questo programma\n"))
            << describe(again);
        expectArchivesAsIn(inst, reference, kCompanies); // as a run never interrupted leaves them
    }
}

} // namespace
} // namespace rp::faults
