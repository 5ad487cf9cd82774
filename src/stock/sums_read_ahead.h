#pragma once

#include "db/database.h"
#include "platform/error.h"
#include "stock/movement_sums.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace rp {

// The closing archives' stock movements summed ahead of their rebuilds, on a thread of its own,
// while the run copies the archives: the copies keep one core busy and leave the other idle. The
// archives are read one after the other in the order given, each through a read-only handle, until
// the copies are done (the one being read then is read to its end) or the sums held reach a bound.
// A rebuild takes its sums only when no other connection has changed the archive since they were
// read; otherwise, or when they were not read, it reads the movements itself, as it always did.
// Stopped and waited for when it goes.
class MovementSumsAhead {
public:
    explicit MovementSumsAhead(std::vector<std::filesystem::path> closingArchives);
    ~MovementSumsAhead();
    MovementSumsAhead(const MovementSumsAhead&) = delete;
    MovementSumsAhead& operator=(const MovementSumsAhead&) = delete;

    // For the rebuild of `archive`: whether its movements are being read or were read. The archives
    // given before it are passed over from now on, and so is it when its reading has not begun.
    bool claim(const std::filesystem::path& archive);
    struct Read;
    // What was read of the archive claimed last, once read; null when it could not be read. A
    // failure other than an Error of the reading is thrown here.
    std::unique_ptr<Read> take();

    // No archive is begun from now on.
    void copiesDone();

    // Waits until no archive is being read, and none will be (tests read every archive so).
    void waitUntilDone();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// What was read of one archive.
struct MovementSumsAhead::Read {
    MovementSums sums;
    // Kept open, its cache given back: it tells whether another connection changed the archive since.
    std::optional<db::Database> handle;
    qint64 version = -1;
    FileState file;

    // Whether the sums are still those of the archive. Asked while the rebuild's connection holds
    // its write lock, so that no other connection can change the archive after the answer.
    bool current(const std::filesystem::path& archive) const {
        try {
            return fileState(archive) == file && dataVersion(*handle) == version;
        } catch (const Error&) {
            return false;
        }
    }
};

} // namespace rp
