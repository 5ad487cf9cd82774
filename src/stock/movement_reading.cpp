#include "stock/movement_reading.h"

#include "db/connection.h"
#include "platform/error.h"

#include <mutex>
#include <string>
#include <string_view>

namespace rp {

namespace {

namespace mov = tables::mov_mag;

QString q(const QString& name) {
    return db::quoteIdentifier(name);
}

} // namespace

// The movements' rowids cut into stretches, taken one at a time from the bottom by the background
// reading and from the top by the run's connection once it has nothing else to do: each stretch is
// read by one of the two, and the sums add the bottom ones, then the top ones, in table order.
class MovementReading::RowRanges {
public:
    // Rowids beyond these are left to one whole scan: stretches of them are not worth the arithmetic.
    static constexpr qint64 kLargest = qint64(1) << 60;

    RowRanges(qint64 first, qint64 last, qint64 splitFrom) {
        if (first < 0 || last < first || last >= kLargest || last - first + 1 < splitFrom)
            return;
        step_ = std::max<qint64>(1, (last - first + kRanges) / kRanges);
        first_ = first;
        end_ = static_cast<int>((last - first) / step_) + 1;
    }

    bool empty() const { return end_ == 0; }

    // Whether a stretch is still to be taken.
    bool untaken() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return next_ < end_;
    }

    std::optional<RowRange> takeLowest() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return next_ < end_ ? std::optional(range(next_++)) : std::nullopt;
    }

    std::optional<RowRange> takeHighest() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return next_ < end_ ? std::optional(range(--end_)) : std::nullopt;
    }

private:
    static constexpr qint64 kRanges = 64;

    RowRange range(int i) const { return {first_ + i * step_, first_ + (i + 1) * step_}; }

    std::mutex mutex_;
    qint64 first_ = 0;
    qint64 step_ = 1;
    int next_ = 0;
    int end_ = 0;
};

// What the connection read of one stretch, kept until the stretches below it are summed.
struct MovementReading::Stretch {
    struct Movement {
        size_t offset; // of the code in the stretch's codes
        size_t length;
        int deposit;
        double quantity;
    };
    std::string codes;
    std::vector<Movement> movements;
    std::vector<OddQuantity> odd;
};

MovementReading::MovementReading(const db::Connection& archive, const SumsOptions& options) {
    // Changes of a transaction still pending on the connection are seen by it alone.
    if (archive.database().engineInTransaction())
        return;
    try {
        db::Database& reading = reading_.emplace(archive.hostFile(), db::Database::Mode::ReadOnly);
        reading.addTextFunctions();
        // One read transaction for the whole reading, its lock taken by its first read: whether the
        // movements are a plain table (a view could read what the connection is changing).
        reading.execute(QStringLiteral("BEGIN"));
        if (!movementsArePlainTable(reading)) {
            reading_.reset();
            return;
        }
        db::Statement bounds(reading,
                             QStringLiteral("SELECT min(rowid), max(rowid) FROM %1").arg(q(mov::Table)));
        if (bounds.step() && !bounds.isNull(0)) {
            ranges_ =
                std::make_unique<RowRanges>(bounds.columnInt64(0), bounds.columnInt64(1), options.splitFrom);
            if (ranges_->empty())
                ranges_.reset();
        }
    } catch (const Error&) {
        // not read beside: the rebuild reads the movements itself, and meets the failure if it is real
        reading_.reset();
        ranges_.reset();
        return;
    }
    if (ranges_) {
        // The connection reads its stretches through a read-only handle of its own, its read lock taken
        // now too: through the connection itself they would pass through its cache of changed articles.
        try {
            helper_.emplace(archive.hostFile(), db::Database::Mode::ReadOnly);
            helper_->execute(QStringLiteral("BEGIN"));
            db::Statement first(*helper_, QStringLiteral("SELECT 1 FROM %1 LIMIT 1").arg(q(mov::Table)));
            first.step();
        } catch (const Error&) {
            helper_.reset(); // the background reading reads every stretch
        }
    }
    reading_->handOver();
    task_.emplace([this, limit = options.besideStretches](const std::atomic<bool>& stop) {
        // The handle, and its cache, go as soon as the reading ends: the rebuild goes on meanwhile.
        struct Close {
            std::optional<db::Database>& handle;
            ~Close() { handle.reset(); }
        } close{reading_};
        return read(stop, limit);
    });
}

MovementReading::~MovementReading() {
    abandon();
}

bool MovementReading::shared() const {
    return ranges_ != nullptr;
}

// On the reading's thread: every movement, or the stretches from the bottom up to `limit` of them.
bool MovementReading::read(const std::atomic<bool>& stop, int limit) {
    db::Database& archive = *reading_;
    const auto odd = [&](const db::Statement& scan) {
        result_.odd.push_back(oddQuantity(archive, scan));
    };
    const auto add = [&](std::string_view code, int deposit, double quantity) {
        result_.sums.add(code, deposit, quantity);
    };
    if (!ranges_) {
        db::Statement scan(archive, movementQuery(false));
        return visitMovements(scan, odd, add, &stop);
    }
    db::Statement scan(archive, movementQuery(true));
    for (int taken = 0; limit < 0 || taken < limit; ++taken) {
        const std::optional<RowRange> range = ranges_->takeLowest();
        if (!range)
            break;
        if (!visitStretch(scan, *range, odd, add, &stop))
            return false;
    }
    return true;
}

MovementSums* MovementReading::take() {
    if (!task_ || abandoned_)
        return nullptr;
    std::vector<Stretch> top;
    bool topRead = true;
    try {
        if (helper_)
            readTop(*helper_, top);
    } catch (const Error&) {
        // the rebuild reads the movements itself, and meets the failure if it is real
        topRead = false;
        task_->requestStop();
    }
    helper_.reset();
    bool read = false;
    try {
        read = task_->get();
    } catch (const Error&) {
        // not read here: the rebuild reads the movements itself, and meets the failure if it is real
    }
    task_.reset();
    reading_.reset();
    // A stretch neither side read (the connection's handle could not be had, and the reading was
    // told to stop short) leaves the sums to the connection too.
    if (!read || !topRead || (ranges_ && ranges_->untaken()))
        return nullptr;
    for (auto stretch = top.rbegin(); stretch != top.rend(); ++stretch) {
        for (const Stretch::Movement& m : stretch->movements)
            result_.sums.add(std::string_view(stretch->codes).substr(m.offset, m.length), m.deposit,
                             m.quantity);
        result_.odd.insert(result_.odd.end(), stretch->odd.begin(), stretch->odd.end());
    }
    result_.sums.flush();
    return &result_;
}

void MovementReading::abandon() {
    helper_.reset();
    if (task_)
        task_->stopAndWait();
    task_.reset();
    reading_.reset();
    abandoned_ = true;
}

// The stretches still free, from the top, read on the run's thread through the handle of its own.
void MovementReading::readTop(const db::Database& archive, std::vector<Stretch>& top) {
    std::optional<db::Statement> scan;
    while (const std::optional<RowRange> range = ranges_->takeHighest()) {
        if (!scan)
            scan.emplace(archive, movementQuery(true));
        Stretch& stretch = top.emplace_back();
        visitStretch(
            *scan, *range,
            [&](const db::Statement& row) { stretch.odd.push_back(oddQuantity(archive, row)); },
            [&](std::string_view code, int deposit, double quantity) {
                stretch.movements.push_back({stretch.codes.size(), code.size(), deposit, quantity});
                stretch.codes.append(code);
            },
            nullptr);
    }
}

} // namespace rp
