#include "stock/sums_source.h"

#include "db/connection.h"

namespace rp {

SumsSource::SumsSource(db::Connection& archive, MovementSumsAhead* ahead, const SumsOptions& options)
    : archive_(archive) {
    // Changes pending on the connection are seen by it alone.
    if (ahead && ahead->claim(archive.hostFile()) && !archive.database().engineInTransaction()) {
        // From now on no other connection can change the archive: the sums are taken if none did
        // since they were read.
        archive.database().takeWriteLock();
        ahead_ = ahead;
        return;
    }
    // Otherwise read now, beside the rebuild, while the articles are read.
    beside_ = std::make_unique<MovementReading>(archive, options);
}

SumsSource::~SumsSource() = default;

DepositSums SumsSource::take(const OddQuantities& odd) {
    if (ahead_) {
        const std::unique_ptr<MovementSumsAhead::Read> read = ahead_->take();
        if (read && read->current(archive_.hostFile()))
            return taken(read->sums, odd, SumsServedBy::ReadAhead);
        return scan(odd);
    }
    MovementSums* read = beside_ ? beside_->take() : nullptr;
    if (read)
        return taken(*read, odd, beside_->shared() ? SumsServedBy::Shared : SumsServedBy::Beside);
    return scan(odd);
}

void SumsSource::abandon() {
    if (beside_)
        beside_->abandon();
}

// The sums read elsewhere, their odd quantities named now, where the scan would have named them.
DepositSums SumsSource::taken(MovementSums& read, const OddQuantities& odd, SumsServedBy from) {
    for (const OddQuantity& quantity : read.odd)
        odd(quantity);
    servedBy_ = from;
    return std::move(read.sums);
}

// The movements' sums read on the run's connection, each odd quantity named as it is met.
DepositSums SumsSource::scan(const OddQuantities& odd) {
    servedBy_ = SumsServedBy::Connection;
    return *sumMovements(
        archive_, [&](const db::Statement& row) { odd(oddQuantity(archive_, row)); }, nullptr);
}

} // namespace rp
