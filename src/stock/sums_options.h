#pragma once

#include <QtGlobal>

namespace rp {

// Where a stock rebuild's movement sums came from: the fastest first.
enum class SumsServedBy {
    NotNeeded,  // no article asked for them
    ReadAhead,  // summed while the run copied the archives (MovementSumsAhead)
    Shared,     // read beside the rebuild in stretches, the top ones by the run's thread as well
    Beside,     // read whole beside the rebuild, on a thread of its own
    Connection, // the rebuild's own scan through its connection
};

// How the reading beside a rebuild cuts the movements. The defaults are the program's; tests
// make small tables take the paths of large ones.
struct SumsOptions {
    // Movements of fewer rowids than this are read whole beside the rebuild: a second handle for
    // the run thread's share costs more than that share.
    qint64 splitFrom = qint64(1) << 16;
    // The stretches the thread beside the rebuild reads at most, leaving the others to the run's
    // thread; negative: no limit.
    int besideStretches = -1;
};

} // namespace rp
