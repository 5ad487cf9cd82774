// The storage failing under the run: the k-th write, sync, truncation, deletion or rename
// reports a full disk or an I/O error, for every k over the run of a small company.
#include "support/fault_harness.h"

namespace rp::faults {
namespace {

archive::SampleOptions tinyCompany() {
    return smallSample(1, 3, 8, 3, 2);
}

// Every failure is said (a step's message or the general error), the run never claims the
// company done without errors nor exits 0, and the closing archive is intact.
void expectFailureHandled(const ChildResult& r, const ShimReport& report, const Installation& inst,
                          const ArchiveState& before, const std::vector<std::string>& rebuilt) {
    ASSERT_TRUE(r.exited()) << describe(r);
    ASSERT_TRUE(report.fired) << "the fault was not reached";
    // The safety copy's record is no condition for the run nor for the copy: a record that cannot be
    // put in place is said as a warning, and the run ends as it would have (unless the disk stays
    // broken for what follows).
    if (contains(report.event, "riapertura_copia.txt")) {
        EXPECT_TRUE(contains(r.out, "Attenzione: la scheda della copia di sicurezza"))
            << "failed " << report.event << " but nothing said so\n"
            << describe(r);
        expectClosingArchiveIntact(inst.closingArchive(1), before, rebuilt, "after failing " + report.event);
        return;
    }
    EXPECT_TRUE(reportsFailure(r.out)) << "failed " << report.event << " but nothing said so\n"
                                       << describe(r);
    EXPECT_NE(r.status, 0) << "failed " << report.event << "\n" << describe(r);
    EXPECT_EQ(cleanCompanyMessages(r.out), 0) << "failed " << report.event << "\n" << describe(r);
    EXPECT_FALSE(contains(r.out, "CONCLUSA CON SUCCESSO")) << describe(r);
    expectClosingArchiveIntact(inst.closingArchive(1), before, rebuilt, "after failing " + report.event);
}

TEST(StorageFailure, EveryWriteOrSyncThatFailsIsReportedAndTheClosingArchiveSurvives) {
    ScratchDir tmp;
    const Installation pristine = makeInstallation(tmp / "pristine", tinyCompany());
    const ArchiveState before = readArchive(pristine.closingArchive(1));

    const Installation reference = cloneInstallation(pristine, tmp / "reference");
    const fs::path countFile = tmp / "count.txt";
    const ChildResult clean =
        runYearOpening(reference, countingShim(countFile, {}), tmp / "reference-output");
    ASSERT_EQ(clean.status, 0) << describe(clean);
    const long total = readShimReport(countFile).events;
    ASSERT_GT(total, 20);
    const std::vector<std::string> rebuilt = readArchive(reference.closingArchive(1)).stock;
    const ArchiveState endNew = readArchive(reference.newArchive(1), kStampColumns);

    for (long k = 1; k <= total; ++k) {
        // Writes alternate between a full disk and an I/O error; a sync always reports an
        // I/O error. Every third case the disk stays broken from k on.
        const bool full = k % 2 == 1;
        const bool sticky = k % 3 == 0;
        SCOPED_TRACE("event " + std::to_string(k) + (full ? " full" : " ioerr") +
                     (sticky ? " from then on" : ""));
        const fs::path caseDir = tmp / ("case-" + std::to_string(k));
        const Installation inst = cloneInstallation(pristine, caseDir / "installation");
        const fs::path reportFile = caseDir / "report.txt";
        ChildOptions failing;
        failing.withShim = true;
        failing.env = {{"RP_FAULT_MODE", "fail"},
                       {"RP_FAULT_AT", std::to_string(k)},
                       {"RP_FAULT_ERROR", full ? "full" : "ioerr"},
                       {"RP_FAULT_STICKY", sticky ? "1" : "0"},
                       {"RP_FAULT_REPORT", reportFile.string()}};
        const ChildResult r = runYearOpening(inst, failing, caseDir / "failed");
        expectFailureHandled(r, readShimReport(reportFile), inst, before, rebuilt);

        // Once the disk is sound again, running again opens the year as if nothing had happened.
        if (k % 4 == 0) {
            const ChildResult again = runYearOpening(inst, {}, caseDir / "again");
            EXPECT_EQ(again.status, 0) << describe(again);
            const ArchiveState opened = readArchive(inst.newArchive(1), kStampColumns);
            EXPECT_TRUE(opened == endNew) << differences(endNew, opened);
            EXPECT_EQ(readArchive(inst.closingArchive(1)).stock, rebuilt);
        }
        if (!::testing::Test::HasFailure())
            fs::remove_all(caseDir);
    }
}

} // namespace
} // namespace rp::faults
