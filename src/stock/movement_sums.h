#pragma once

#include "archive/tables.h"
#include "db/statement.h"
#include "db/stored_text_index.h"
#include "platform/file_identity.h"
#include "run_state/odd_value.h"
#include "stock/article_keys.h"

#include <QString>
#include <array>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The stock movements summed per article and deposit, and the scans that read them: what every
// source of a rebuild's sums shares, whichever thread it runs on.
namespace rp {

namespace db {
class Database;
}

using StockDeposits = std::array<double, tables::mov_mag::kDeposits>;

// A Qta that is not a number, as the scan met it: the row named by its key, the value as shown.
struct OddQuantity {
    QString row;
    QString value;
};

// Reads the odd quantity on the scan's current row (column 2 Qta, column 3 rowid) through the
// handle that runs the scan.
template <class Db> OddQuantity oddQuantity(const Db& archive, const db::Statement& row) {
    return {rowKey(archive, tables::mov_mag::Table, tables::mov_mag::Key, row.columnInt64(3)),
            shownValue(row, 2)};
}

// Every deposit sum of every article code, by the folded code: Qta summed per deposit
// "01".."10" (Null quantities left out; a quantity stored as text is named and left
// out too, never read as 0).
//
// The movements come in no useful order, so each one lands on a random article: they
// are looked up a batch at a time, the memory of every lookup asked for before it is
// read, and still added in table order.
class DepositSums {
public:
    // How many article codes have sums.
    size_t articles() const { return totals_.size(); }

    // The sums of a folded code (zero when it has no movement).
    StockDeposits of(std::string_view key) const {
        const std::optional<size_t> at = byKey_.find(key);
        return at ? totals_[*at] : StockDeposits{};
    }

    // One movement of `quantity` in `deposit` (1..10) of the article stored as `code`.
    void add(std::string_view code, int deposit, double quantity) {
        batch_[pending_++] = {static_cast<quint32>(batchBytes_.size()), static_cast<quint32>(code.size()),
                              static_cast<size_t>(deposit - 1), quantity, 0};
        batchBytes_.append(code);
        if (pending_ == kBatch)
            flush();
    }

    // Adds the movements still waiting; called before the sums are read.
    void flush() {
        for (size_t i = 0; i < pending_; ++i)
            byStoredCode_.prefetch(code(batch_[i]));
        for (size_t i = 0; i < pending_; ++i) {
            batch_[i].at = totalsOf(code(batch_[i]));
            __builtin_prefetch(&totals_[batch_[i].at][0]);
            __builtin_prefetch(&totals_[batch_[i].at][kDeposits - 1]);
        }
        for (size_t i = 0; i < pending_; ++i)
            totals_[batch_[i].at][batch_[i].deposit] += batch_[i].quantity;
        pending_ = 0;
        batchBytes_.clear();
    }

private:
    static constexpr size_t kBatch = 32;
    static constexpr size_t kDeposits = tables::mov_mag::kDeposits;
    struct Pending {
        quint32 offset; // of the code in batchBytes_
        quint32 length;
        size_t deposit; // 0..9
        double quantity;
        size_t at; // in totals_
    };

    std::string_view code(const Pending& p) const { return {batchBytes_.data() + p.offset, p.length}; }

    // The sums of a stored code's folded key; a code met for the first time is folded once.
    size_t totalsOf(std::string_view code) {
        if (const std::optional<size_t> at = byStoredCode_.find(code))
            return *at;
        foldedCodeKey(code, key_);
        std::optional<size_t> at = byKey_.find(key_);
        if (!at) {
            at = totals_.size();
            byKey_.insert(key_, *at);
            totals_.emplace_back();
        }
        byStoredCode_.insert(code, *at);
        return *at;
    }

    std::array<Pending, kBatch> batch_{};
    size_t pending_ = 0;
    std::string batchBytes_;
    db::StoredTextIndex byStoredCode_; // stored code -> the sums of its folded key
    db::StoredTextIndex byKey_;        // folded code -> its sums
    std::vector<StockDeposits> totals_;
    std::string key_;
};

// The movements' sums and their odd quantities, in the order met.
struct MovementSums {
    DepositSums sums;
    std::vector<OddQuantity> odd;
};

// The movements of deposits "01".."10" with a code and a quantity; with `ranged`, those whose rowid
// is at least ?1 and below ?2. Either way in table order.
QString movementQuery(bool ranged);

// A stretch of rowids, from `from` up to `to` (excluded).
struct RowRange {
    qint64 from;
    qint64 to;
};

// The movements a scan meets, in its order: `odd(scan)` at each quantity that is not a number,
// `add(code, deposit, quantity)` at every other. False when `stop` said to give up.
template <class Odd, class Add>
bool visitMovements(db::Statement& scan, Odd&& odd, Add&& add, const std::atomic<bool>* stop) {
    while (scan.step()) {
        if (stop && stop->load(std::memory_order_relaxed))
            return false;
        // "01".."10" as the filter lets them through (a numeric column could let "1" through too: not a
        // deposit).
        const std::string_view dep = scan.storedBytes(1);
        if (dep.size() != 2 || dep[0] < '0' || dep[0] > '1' || dep[1] < '0' || dep[1] > '9')
            continue;
        const int deposit = (dep[0] - '0') * 10 + (dep[1] - '0');
        if (deposit < 1 || deposit > tables::mov_mag::kDeposits)
            continue;
        if (notANumber(scan, 2)) {
            odd(scan);
            continue;
        }
        add(scan.storedBytes(0), deposit, scan.columnDouble(2));
    }
    return true;
}

// The movements of one stretch of rowids, through a statement of movementQuery(true).
template <class Odd, class Add>
bool visitStretch(db::Statement& scan, const RowRange& range, Odd&& odd, Add&& add,
                  const std::atomic<bool>* stop) {
    scan.reset();
    scan.bind(1, db::Value(range.from));
    scan.bind(2, db::Value(range.to));
    return visitMovements(scan, odd, add, stop);
}

// One pass over the movements, in table order (so every sum adds in the same order); `odd(scan)` is
// called at each quantity that is not a number, as the scan meets it. Nothing when `stop` said to
// give up.
template <class Db, class Odd>
std::optional<DepositSums> sumMovements(const Db& archive, Odd&& odd, const std::atomic<bool>* stop) {
    db::Statement scan(archive, movementQuery(false));
    DepositSums sums;
    if (!visitMovements(
            scan, odd,
            [&](std::string_view code, int deposit, double quantity) { sums.add(code, deposit, quantity); },
            stop))
        return std::nullopt;
    sums.flush();
    return sums;
}

// Whether the movements are a table rather than a view, which could read what the run changes.
bool movementsArePlainTable(const db::Database& archive);

// The number the engine raises whenever another connection commits a change to the archive.
qint64 dataVersion(const db::Database& archive);

// What the archive file is, and how it stood: another file put in its place, or bytes written
// into it other than through the engine, show here.
struct FileState {
    FileIdentity identity;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    bool operator==(const FileState&) const = default;
};

std::optional<FileState> fileState(const std::filesystem::path& file);

} // namespace rp
