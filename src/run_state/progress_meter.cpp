/*
 * Turns the steps of a run into one progress figure with elapsed and estimated remaining time.
 * plan() lays the expected work end to end as weighted stretches, begin() moves to the stretch of
 * a step and company, and advance() reports the position to the window port at a limited rate.
 * finish() alone reports the full total. A floor that only rises within a plan keeps the figure
 * from going back.
 */
#include "run_state/progress_meter.h"

#include <algorithm>
#include <chrono>

namespace rp {

namespace {

// A unit is about a microsecond of work on a common machine, so that stretches of different
// steps weigh as their time does (measured on a company of 50,000 articles, a million stock
// movements and 300,000 accounting movements).
constexpr qint64 kBytesPerUnit = 1024;

qint64 steadyMilliseconds() {
    using namespace std::chrono;
    // A steady clock, so changing the system time cannot distort elapsed times.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// Negative times count as zero and fractions of a second are dropped: 65,000 ms gives "1:05",
// 3,725,000 ms gives "1:02:05".
QString durationText(qint64 ms) {
    const qint64 seconds = std::max<qint64>(ms, 0) / 1000;
    const QString ss = QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(ss);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(ss);
}

QString timeText(const RunProgress& progress) {
    QString text = QStringLiteral("%1 trascorsi").arg(durationText(progress.elapsedMs));
    // A negative remainder means no estimate yet.
    if (progress.remainingMs >= 0 && !progress.finished)
        text += QStringLiteral(", circa %1 rimasti").arg(durationText(progress.remainingMs));
    return text;
}

// Without a clock of the caller's the steady one is used. startMs_ calls clock_, so clock_ must be
// initialised first.
ProgressMeter::ProgressMeter(WindowPort& port, Milliseconds clock)
    : port_(port)
    , clock_(clock ? std::move(clock) : Milliseconds(steadyMilliseconds))
    , startMs_(clock_()) {}

QString ProgressMeter::stepText(WorkStep step) {
    switch (step) {
    case WorkStep::SafetyCopy:
        return QStringLiteral("copia di sicurezza");
    case WorkStep::NewYearCopies:
        return QStringLiteral("copia degli archivi nel nuovo esercizio");
    case WorkStep::ClosingStock:
        return QStringLiteral("ricostruzione delle giacenze");
    case WorkStep::Initialisation:
        return QStringLiteral("inizializzazione del nuovo archivio");
    case WorkStep::OpeningStock:
        return QStringLiteral("movimenti di apertura del magazzino");
    case WorkStep::Accounting:
        return QStringLiteral("movimenti contabili");
    }
    return {};
}

void ProgressMeter::plan(qint64 safetyCopyBytes, const std::vector<PlannedCompany>& companies) {
    stretches_.clear();
    qint64 at = 0;
    auto add = [&](WorkStep step, int number, int index, qint64 units, qint64 items) {
        // At least one unit each, so an empty company still has its own place on the scale and the
        // total is never zero.
        units = std::max<qint64>(units, 1);
        stretches_.push_back({step, number, index, at, units, items});
        at += units;
    };
    qint64 copied = 0;
    for (const PlannedCompany& c : companies)
        copied += c.work.folderBytes;
    add(WorkStep::SafetyCopy, 0, 0, safetyCopyBytes / kBytesPerUnit, 0);
    // The copies for all companies form a single stretch under number 0; begin() finds it, like
    // the safety copy, only with that number.
    add(WorkStep::NewYearCopies, 0, 0, copied / kBytesPerUnit, static_cast<qint64>(companies.size()));
    int index = 0;
    for (const PlannedCompany& c : companies) {
        const CompanyWork& w = c.work;
        ++index;
        // 1,000 articles and 4,000 stock movements weigh 2,000 + 2,000 = 4,000 units.
        add(WorkStep::ClosingStock, c.number, index, 2 * w.articles + w.stockMovements / 2, w.articles);
        add(WorkStep::Initialisation, c.number, index, w.stockMovements / 4, 0);
        add(WorkStep::OpeningStock, c.number, index, 10 * w.articles, w.articles);
        // Multiplied before halving, to keep the integer result close: 300 movements give 750
        // units.
        add(WorkStep::Accounting, c.number, index, 5 * w.accountingMovements / 2, w.accountingMovements);
    }
    total_ = at;
    companies_ = index;
    current_ = -1;
    ticks_ = 0;
    floor_ = 0;
    startMs_ = clock_();
    // Negative means nothing shown yet, which lets the first advance() through whatever the clock
    // says.
    lastShownMs_ = -1;
    shown_ = RunProgress{};
    shown_.total = total_;
    shown_.companyCount = companies_;
}

void ProgressMeter::begin(WorkStep step, int number) {
    // The search starts at the current stretch and goes forward only. Stretches skipped on the way
    // count as done, because the floor rises to the start of the one found; when none matches, the
    // position stays as it was.
    for (int i = std::max(current_, 0); i < static_cast<int>(stretches_.size()); ++i) {
        if (stretches_[static_cast<size_t>(i)].step == step &&
            stretches_[static_cast<size_t>(i)].number == number) {
            floor_ = std::max(floor_, stretches_[static_cast<size_t>(i)].start);
            current_ = i;
            ticks_ = 0;
            break;
        }
    }
    advance(true);
}

// Position in units, interpolated by items: with 200 units and 100 items, 50 ticks give 100. All
// 100 ticks give 199, since a stretch's last unit is held back until the next one begins. A
// stretch without items stays at its start.
qint64 ProgressMeter::doneNow() const {
    if (current_ < 0)
        return floor_;
    const Stretch& s = stretches_[static_cast<size_t>(current_)];
    qint64 within = 0;
    if (s.items > 0)
        within = std::min(s.units * std::min(ticks_, s.items) / s.items, s.units - 1);
    // Never 100 % while the run works: the last unit waits for finish().
    return std::min(std::max(floor_, s.start + within), total_ - 1);
}

void ProgressMeter::advance(bool force) {
    const qint64 now = clock_();
    if (!force && lastShownMs_ >= 0 && now - lastShownMs_ < kShowEveryMs)
        return;
    lastShownMs_ = now;
    // Storing the shown position as the new floor means later calls cannot report less.
    floor_ = doneNow();
    shown_.done = std::max<qint64>(floor_, 0);
    shown_.total = total_;
    shown_.companyCount = companies_;
    if (current_ >= 0) {
        const Stretch& s = stretches_[static_cast<size_t>(current_)];
        shown_.companyIndex = s.companyIndex;
        shown_.companyNumber = s.number;
        shown_.step = stepText(s.step);
    }
    // The remainder assumes the average pace so far: 2,500 of 10,000 units in 30 s leaves 30 ×
    // 7,500 / 2,500 = 90 s. Requiring some work done also avoids dividing by zero.
    shown_.elapsedMs = now - startMs_;
    // A first estimate once a little of the work is done; it follows the pace so far.
    if (shown_.done > 0 && (shown_.done * 100 >= total_ || shown_.elapsedMs >= 2000))
        shown_.remainingMs = shown_.elapsedMs * (total_ - shown_.done) / shown_.done;
    else
        shown_.remainingMs = -1;
    port_.showProgress(shown_);
}

// Skips the rate limit, so the final state is always sent; step and company remain those last
// shown.
void ProgressMeter::finish() {
    const qint64 now = clock_();
    shown_.done = total_;
    shown_.total = total_;
    shown_.elapsedMs = now - startMs_;
    shown_.remainingMs = 0;
    shown_.finished = true;
    port_.showProgress(shown_);
}

} // namespace rp
