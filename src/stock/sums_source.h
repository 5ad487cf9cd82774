#pragma once

#include "stock/movement_reading.h"
#include "stock/movement_sums.h"
#include "stock/sums_options.h"
#include "stock/sums_read_ahead.h"

#include <functional>
#include <memory>

namespace rp {

namespace db {
class Connection;
}

// Where a rebuild's movement sums come from, chosen before its first write: the sums read ahead
// while the archives were copied, when they are the archive's (the connection then holds its write
// lock, so that no one changes the archive after the check); otherwise a reading beside the rebuild,
// begun now; otherwise, or where those fail, the connection's own scan. Whichever serves, the sums
// are the same and the odd quantities come in table order.
class SumsSource {
public:
    SumsSource(db::Connection& archive, MovementSumsAhead* ahead, const SumsOptions& options);
    ~SumsSource();
    SumsSource(const SumsSource&) = delete;
    SumsSource& operator=(const SumsSource&) = delete;

    // The sums, once; each odd quantity is given to `odd` in table order before they are returned.
    using OddQuantities = std::function<void(const OddQuantity&)>;
    DepositSums take(const OddQuantities& odd);
    // No article asks for the sums: a reading beside is stopped and waited for.
    void abandon();

    SumsServedBy servedBy() const { return servedBy_; }

private:
    DepositSums scan(const OddQuantities& odd);
    DepositSums taken(MovementSums& read, const OddQuantities& odd, SumsServedBy from);

    db::Connection& archive_;
    MovementSumsAhead* ahead_ = nullptr; // when its sums were claimed
    std::unique_ptr<MovementReading> beside_;
    SumsServedBy servedBy_ = SumsServedBy::NotNeeded;
};

} // namespace rp
