#pragma once

#include "run_state/window_port.h"

#include <QString>
#include <QtGlobal>
#include <functional>
#include <vector>

namespace rp {

// How much a company's opening has to do, counted in its closing archive before anything is
// written.
struct CompanyWork {
    qint64 articles = 0;            // articles whose stock is rebuilt and carried
    qint64 stockMovements = 0;      // movements summed by the rebuild, removed from the new archive
    qint64 accountingMovements = 0; // movements carried into the new year
    qint64 folderBytes = 0;         // the closing-year folder copied into the new year's
};

// "1:05", "1:02:03": a duration in milliseconds as minutes and seconds (hours when there are any).
QString durationText(qint64 ms);
// "0:12 trascorsi, circa 0:17 rimasti": the time of a run so far and, once there is one and the run
// has not ended, the estimate of what is left.
QString timeText(const RunProgress& progress);

// The steps of a run, in their order.
enum class WorkStep { SafetyCopy, NewYearCopies, ClosingStock, Initialisation, OpeningStock, Accounting };

// Measures a run's progress against the work counted before it began, and tells the window a few
// times a second. The run says when each step begins; the steps' own loops tick once per item
// (an article, a movement, a company's folder) through Form::yield. Each step of each company is
// a stretch of the whole, weighed by what it costs; ticks move through the stretch but never past
// its end, so an estimate that was short waits there and one that was long jumps at the next step.
// The whole reaches 100 % only when the run says it has finished.
class ProgressMeter {
public:
    using Milliseconds = std::function<qint64()>; // a monotonic clock
    struct PlannedCompany {
        int number = 0;
        CompanyWork work;
    };

    explicit ProgressMeter(WindowPort& port, Milliseconds clock = {});

    // The work of the run: the safety copy and the companies to open, in the order they are opened.
    void plan(qint64 safetyCopyBytes, const std::vector<PlannedCompany>& companies);
    // A step begins (for company `number`, when it is one of a company); the stretches before it
    // count as done.
    void begin(WorkStep step, int number = 0);
    // One item of the current step done.
    void tick() {
        if (++ticks_ % kTicksPerLook == 0)
            advance(false);
    }
    // The run has ended: whatever it did, nothing remains.
    void finish();

    const RunProgress& current() const { return shown_; }
    static QString stepText(WorkStep step);

private:
    struct Stretch {
        WorkStep step;
        int number;       // the company; 0 for the copies
        int companyIndex; // 1.. among those opened; 0 for the copies
        qint64 start;
        qint64 units;
        qint64 items; // ticks expected over the stretch; 0 when the step does not tick
    };
    static constexpr qint64 kTicksPerLook = 64;
    static constexpr qint64 kShowEveryMs = 200;

    void advance(bool force);
    qint64 doneNow() const;

    WindowPort& port_;
    Milliseconds clock_;
    qint64 startMs_ = 0;
    qint64 lastShownMs_ = -1;
    std::vector<Stretch> stretches_;
    qint64 total_ = 0;
    int companies_ = 0;
    int current_ = -1; // index into stretches_
    qint64 ticks_ = 0; // items of the current stretch
    qint64 floor_ = 0; // done never goes back
    RunProgress shown_;
};

} // namespace rp
