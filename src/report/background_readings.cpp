/*
 * Reads control totals in background tasks, one optional member for each kind of reading. A start
 * method replaces the member with a new task, and the matching take method hands its result over
 * once, then gives null. A task copies the paths it needs and opens its own archives inside the
 * lambda, so no database handle crosses threads. The new-archive and opening readings keep a
 * failure inside their result, beside what was read before it; the two movement readings let it be
 * thrown on taking.
 */
#include "report/background_readings.h"

#include <utility>

namespace rp::report {

namespace {

// Takes in a task's result once: null when there is none.
template <typename Result> std::optional<Result> taken(std::optional<BackgroundTask<Result>>& task) {
    // Covers both a reading that was never started and one already taken in, so a second take
    // gives null instead of calling get() again.
    if (!task || !task->valid())
        return std::nullopt;
    return task->get(); // once: the task is no longer valid, even when it threw
}

} // namespace

void BackgroundReadings::startNewArchive(const std::filesystem::path& newArchive) {
    newArchive_.emplace([file = newArchive](const std::atomic<bool>&) {
        NewArchive r;
        try {
            const ReadOnlyArchive created(file);
            // The order matters: the document tables are an input of the row counts, and a failure
            // in a later line leaves the earlier fields filled.
            r.documentTables = activeDocumentTables(created);
            r.initialisation = readInitialisationRows(created, r.documentTables);
            r.counters = readCounters(created);
        } catch (...) {
            r.failure = std::current_exception(); // told where the reading began
        }
        return r;
    });
}

std::optional<BackgroundReadings::NewArchive> BackgroundReadings::takeNewArchive() {
    return taken(newArchive_);
}

void BackgroundReadings::startClosingMovements(const std::filesystem::path& closingArchive,
                                               ArticleKeys reachedKeys, bool inBackground) {
    auto read = [file = closingArchive, keys = std::move(reachedKeys)](const std::atomic<bool>&) {
        const ReadOnlyArchive closing(file);
        ClosingMovements r;
        // The false keeps all movements, not just the opening ones. The articles are not read
        // here, so totals holds movement sums alone.
        readStockMovements(closing, keys, false, r.totals, &r.odd);
        return r;
    };
    if (inBackground)
        closingMovements_.emplace(std::move(read));
    else
        closingMovements_.emplace(BackgroundTask<ClosingMovements>::InGet{}, std::move(read));
}

bool BackgroundReadings::closingMovementsStarted() const {
    return closingMovements_ && closingMovements_->valid();
}

BackgroundReadings::ClosingMovements BackgroundReadings::takeClosingMovements() {
    // Callers need closingMovementsStarted() to be true first, because the optional is
    // dereferenced without a test.
    return *taken(closingMovements_);
}

void BackgroundReadings::startSourceMovements(const std::filesystem::path& closingArchive) {
    sourceMovements_.emplace(
        [file = closingArchive](const std::atomic<bool>&) { return readSourceMovementsNow(file); });
}

BackgroundReadings::SourceMovements
BackgroundReadings::readSourceMovementsNow(const std::filesystem::path& closingArchive) {
    const ReadOnlyArchive closing(closingArchive);
    SourceMovements r;
    r.movements = readSourceMovements(closing, &r.odd);
    return r;
}

std::optional<BackgroundReadings::SourceMovements> BackgroundReadings::takeSourceMovements() {
    return taken(sourceMovements_);
}

void BackgroundReadings::dropSourceMovements() {
    // Only the accounting step's own reading counts them; a failure of a dropped one is no one's.
    sourceMovements_.reset();
}

void BackgroundReadings::startOpening(const std::filesystem::path& closingArchive,
                                      const std::filesystem::path& newArchive) {
    opening_.emplace([closingFile = closingArchive, newFile = newArchive](const std::atomic<bool>&) {
        Opening r;
        try {
            const ReadOnlyArchive closing(closingFile);
            const ReadOnlyArchive created(newFile);
            readOpeningExpected(closing, r.totals, &r.closingOdd);
            // Set between the two sides, so a failure in the new archive still leaves the closing
            // side marked as read.
            r.closingRead = true;
            readOpeningWritten(created, r.totals, &r.newOdd);
        } catch (...) {
            r.failure = std::current_exception(); // told where the reading began
        }
        // A separate try with its own handle: a failed comparison above does not prevent the stock
        // reading.
        try {
            const ReadOnlyArchive created(newFile);
            r.newStock = readStock(created, true, true, &r.newStockOdd);
        } catch (...) {
            r.newStockFailure = std::current_exception();
        }
        return r;
    });
}

std::optional<BackgroundReadings::Opening> BackgroundReadings::takeOpening() {
    return taken(opening_);
}

} // namespace rp::report
