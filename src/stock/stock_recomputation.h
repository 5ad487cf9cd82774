#pragma once

#include "stock/article_keys.h"

#include <QString>
#include <filesystem>
#include <memory>
#include <vector>

namespace rp {
class RunContext;
namespace db {
class Connection;
}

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
    // What was read of one archive (defined where the rebuild uses it).
    struct Read;
    // What was read of the archive claimed last, once read; null when it could not be read.
    std::unique_ptr<Read> take();

    // No archive is begun from now on.
    void copiesDone();

    // For tests: waits until no archive is being read, and none will be.
    void waitForTests();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Rebuilds Giacenza1..5 of every article of the archive behind `archive` from its
// stock movements (`companyKey`, "Azienda_" + number, names the company in the message
// about a quantity that is not a number: such a movement is left out). Inside the caller's transaction the
// rows are saved there; otherwise in one transaction of its own, which keeps what was saved when an error
// passes through. Traps no error: failures reach the caller. `ahead`, when given, may hold the sums
// of the archive's movements already.
void rebuildStock(RunContext& run, db::Connection& archive, const QString& companyKey,
                  MovementSumsAhead* ahead = nullptr);

// For tests: the movements are read in stretches however few they are, the background reading
// reading at most its first `backgroundStretches` and leaving the others to the connection; a
// negative number brings back the default (stretches for large tables only, no limit).
void splitMovementReadingForTests(int backgroundStretches);

// For tests: how many rebuilds took sums read ahead, since the program started.
int movementSumsTakenAheadForTests();

} // namespace rp
