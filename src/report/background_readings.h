#pragma once

#include "platform/background_task.h"
#include "report/control_totals.h"
#include "report/run_report.h"

#include <QStringList>
#include <deque>
#include <exception>
#include <filesystem>
#include <optional>
#include <vector>

namespace rp::report {

// The control totals read on threads of their own while the run's next steps work, so that a
// long reading overlaps a step that does not write what it reads. Each reading opens read-only
// handles of its own; what it found, its odd values and its failure come back to the run's
// thread when the collector takes it in, and are told there, where the reading began. A reading
// not taken in is waited for when this goes: none outlives the files it reads.
class BackgroundReadings {
public:
    // The new archive's counts before its initialisation. A failure is kept to be told where the
    // reading would have told it, after what was read before it.
    struct NewArchive {
        QStringList documentTables;
        std::vector<TableRows> initialisation;
        std::vector<CounterValues> counters;
        std::exception_ptr failure;
    };
    // The closing archive's stock movements against the articles the rebuild reached.
    struct ClosingMovements {
        StockTotals totals;
        OddValues odd;
    };
    // The closing archive's accounting movements, in the order the accounting step reads them.
    struct SourceMovements {
        std::deque<SourceMovement> movements;
        OddValues odd;
    };
    struct Opening {
        // The opening movements against the closing stock; the closing side's odd values count
        // once that side is read, even when the new side then fails.
        OpeningTotals totals;
        bool closingRead = false;
        OddValues closingOdd;
        OddValues newOdd;
        std::exception_ptr failure;
        // The new archive's stock after its recomputation.
        StockTotals newStock;
        OddValues newStockOdd;
        std::exception_ptr newStockFailure;
    };

    BackgroundReadings() = default;
    BackgroundReadings(const BackgroundReadings&) = delete;
    BackgroundReadings& operator=(const BackgroundReadings&) = delete;

    void startNewArchive(const std::filesystem::path& newArchive);
    // Null when none was started (or it was taken in already).
    std::optional<NewArchive> takeNewArchive();

    // `inBackground` false: read when taken in, on the run's thread.
    void startClosingMovements(const std::filesystem::path& closingArchive, ArticleKeys reachedKeys,
                               bool inBackground);
    bool closingMovementsStarted() const;
    // Throws the reading's failure.
    ClosingMovements takeClosingMovements();

    void startSourceMovements(const std::filesystem::path& closingArchive);
    // Null when none was started. Throws the reading's failure.
    std::optional<SourceMovements> takeSourceMovements();
    // Waits for a reading of the source movements that nobody will take in.
    void dropSourceMovements();
    // Read now, on the caller's thread.
    static SourceMovements readSourceMovementsNow(const std::filesystem::path& closingArchive);

    void startOpening(const std::filesystem::path& closingArchive, const std::filesystem::path& newArchive);
    std::optional<Opening> takeOpening();

private:
    std::optional<BackgroundTask<NewArchive>> newArchive_;
    std::optional<BackgroundTask<ClosingMovements>> closingMovements_;
    std::optional<BackgroundTask<SourceMovements>> sourceMovements_;
    std::optional<BackgroundTask<Opening>> opening_;
};

} // namespace rp::report
