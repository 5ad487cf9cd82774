#pragma once

#include "db/database.h"
#include "platform/background_task.h"
#include "stock/movement_sums.h"
#include "stock/sums_options.h"

#include <memory>
#include <optional>
#include <vector>

namespace rp {

namespace db {
class Connection;
}

// The movements read on a thread of their own, through a read-only handle of the same archive,
// while the run's connection zeroes the stock and reads the articles (the rebuild writes only
// the articles). The reading holds its read lock from before the rebuild's first write until it
// ends, so it sees the movements as the connection would; the connection may wait for it (to
// spill its cache, or at the first article) but never holds a lock the reading still needs.
// On a large table, when the connection asks for the sums before the reading is done, the run's
// thread reads the top stretches of rowids itself (see RowRanges), through a read-only handle of its
// own that took its read lock with the reading's; the movements do not change while the rebuild runs.
// Where the reading cannot start, or fails with an Error, take() gives nothing and the rebuild reads
// the movements itself: its result, its odd quantities and its failures are then the connection's
// own. Any other failure reaches the caller of take().
class MovementReading {
public:
    MovementReading(const db::Connection& archive, const SumsOptions& options);
    ~MovementReading();
    MovementReading(const MovementReading&) = delete;
    MovementReading& operator=(const MovementReading&) = delete;

    // Waits for the reading, reading the stretches still free meanwhile: the sums, or null where the
    // reading did not run to its end.
    MovementSums* take();
    // Whether the run's thread could share the reading (the table was cut into stretches).
    bool shared() const;

    // Stops a reading that is no longer wanted, and waits for it.
    void abandon();

private:
    class RowRanges;
    struct Stretch;

    bool read(const std::atomic<bool>& stop, int besideStretches);
    void readTop(const db::Database& archive, std::vector<Stretch>& top);

    // The reading's own handle, its read lock taken on the run's thread and handed to the reading's.
    std::optional<db::Database> reading_;
    // The run thread's handle for the top stretches, its read lock taken with the reading's.
    std::optional<db::Database> helper_;
    std::unique_ptr<RowRanges> ranges_; // when the table has rows and is cut into stretches
    MovementSums result_;
    bool abandoned_ = false;
    std::optional<BackgroundTask<bool>> task_; // last: waited for before what it reads goes
};

} // namespace rp
