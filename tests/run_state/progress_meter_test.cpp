// The run's progress: measured against the work counted before it began, it only goes forward,
// reaches 100 % only when the run says it has finished, and its estimate of the time left shrinks
// as the work goes on at a steady pace.
#include "run_state/progress_meter.h"
#include "support/recording_window.h"

#include <gtest/gtest.h>

namespace rp {
namespace {

TEST(ProgressMeter, GoesForwardOnlyAndReachesTheEndOnlyWhenTheRunHasFinished) {
    test::RecordingWindow window;
    qint64 now = 0;
    ProgressMeter meter(window, [&] { return now; });
    // A small company and one ten times larger, opened in this order.
    meter.plan(4 << 20, {{1, {100, 2000, 300, 1 << 20}}, {3, {1000, 20000, 3000, 10 << 20}}});

    auto step = [&](WorkStep s, int company, qint64 items) {
        meter.begin(s, company);
        for (qint64 i = 0; i < items; ++i) {
            now += 1; // a steady pace: a millisecond an item
            meter.tick();
        }
    };
    step(WorkStep::SafetyCopy, 0, 0);
    now += 50;
    step(WorkStep::NewYearCopies, 0, 2);
    for (const auto& [company, articles, movements] : {std::tuple{1, 100, 300}, std::tuple{3, 1000, 3000}}) {
        step(WorkStep::ClosingStock, company, articles);
        step(WorkStep::Initialisation, company, 0);
        now += 20;
        step(WorkStep::OpeningStock, company, articles);
        // An estimate that was short: the step ticks past what was counted and waits at its end.
        step(WorkStep::Accounting, company, movements * 2);
    }
    ASSERT_FALSE(window.progress.empty());
    const RunProgress& beforeEnd = window.progress.back();
    EXPECT_LT(beforeEnd.done, beforeEnd.total);
    EXPECT_LT(beforeEnd.percent(), 100);
    EXPECT_FALSE(beforeEnd.finished);
    EXPECT_EQ(beforeEnd.companyIndex, 2);
    EXPECT_EQ(beforeEnd.companyCount, 2);
    EXPECT_EQ(beforeEnd.companyNumber, 3);
    EXPECT_EQ(beforeEnd.step, QStringLiteral("movimenti contabili"));
    meter.finish();

    const std::vector<RunProgress>& shown = window.progress;
    for (size_t i = 1; i < shown.size(); ++i) {
        EXPECT_GE(shown[i].done, shown[i - 1].done) << "at " << i;
        EXPECT_GE(shown[i].elapsedMs, shown[i - 1].elapsedMs) << "at " << i;
    }
    for (size_t i = 0; i + 1 < shown.size(); ++i)
        EXPECT_LT(shown[i].done, shown[i].total) << "100 % while work remains, at " << i;
    EXPECT_TRUE(shown.back().finished);
    EXPECT_EQ(shown.back().done, shown.back().total);
    EXPECT_EQ(shown.back().percent(), 100);

    // The estimate, once there is one, shrinks while the larger company's rebuild goes on.
    std::vector<qint64> left;
    for (const RunProgress& p : shown)
        if (p.companyNumber == 3 && p.step == ProgressMeter::stepText(WorkStep::OpeningStock) &&
            p.remainingMs >= 0)
            left.push_back(p.remainingMs);
    ASSERT_GE(left.size(), 3u);
    EXPECT_GT(left.front(), left.back());
    // At most a few redraws a second: 8,000 ticks over about 8.5 s of this clock.
    EXPECT_LT(shown.size(), 80u);
}

// A company that fails half-way: its steps left are passed over, the next company's begin where
// the plan puts them.
TEST(ProgressMeter, AStepPassedOverCountsAsDone) {
    test::RecordingWindow window;
    qint64 now = 0;
    ProgressMeter meter(window, [&] { return now; });
    meter.plan(0, {{1, {10, 10, 10, 0}}, {2, {10, 10, 10, 0}}});
    meter.begin(WorkStep::ClosingStock, 1);
    const qint64 first = window.progress.back().done;
    meter.begin(WorkStep::ClosingStock, 2);
    EXPECT_GT(window.progress.back().done, first);
    EXPECT_EQ(window.progress.back().companyIndex, 2);
    EXPECT_LT(window.progress.back().done, window.progress.back().total);
}

} // namespace
} // namespace rp
