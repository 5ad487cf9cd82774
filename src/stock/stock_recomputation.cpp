#include "stock/stock_recomputation.h"

#include "archive/tables.h"
#include "db/connection.h"
#include "db/database.h"
#include "db/statement.h"
#include "db/storage.h"
#include "db/stored_text_index.h"
#include "db/transaction.h"
#include "platform/error.h"
#include "platform/file_identity.h"
#include "run_state/odd_value.h"
#include "run_state/run_context.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace rp {

namespace {

namespace art = rp::tables::anag_art;
namespace mov = rp::tables::mov_mag;

using Deposits = std::array<double, mov::kDeposits>;

QString q(const QString& name) {
    return db::quoteIdentifier(name);
}

// A Qta that is not a number, as the scan met it: the row named by its key, the value as shown.
struct OddQuantity {
    QString row;
    QString value;
};

// Reads the odd quantity on the scan's current row (column 2 Qta, column 3 rowid) through the
// handle that runs the scan.
template <class Db> OddQuantity oddQuantity(const Db& archive, const db::Statement& row) {
    return {rowKey(archive, mov::Table, mov::Key, row.columnInt64(3)), shownValue(row, 2)};
}

// Names a Qta that is not a number (it is left out of the sums).
void reportOddQuantity(RunContext& form, const db::Connection& archive, const QString& companyKey,
                       const OddQuantity& quantity) {
    OddValue odd;
    odd.company = companyKey;
    odd.archive = db::ConnectionText::parse(archive.connectionString()).dataSource();
    odd.table = mov::Table;
    odd.row = quantity.row;
    odd.column = mov::Qta;
    odd.value = quantity.value;
    odd.expected = kExpectedNumber;
    odd.effect = QStringLiteral("movimento escluso dal calcolo delle giacenze");
    form.reportOddValue(odd);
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
    Deposits of(std::string_view key) const {
        const std::optional<size_t> at = byKey_.find(key);
        return at ? totals_[*at] : Deposits{};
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
    static constexpr size_t kDeposits = mov::kDeposits;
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
    std::vector<Deposits> totals_;
    std::string key_;
};

// The movements of deposits "01".."10" with a code and a quantity; with `ranged`, those whose rowid
// is at least ?1 and below ?2. Either way in table order.
QString movementQuery(bool ranged) {
    QStringList codes;
    for (int n = 1; n <= mov::kDeposits; ++n)
        codes << QLatin1Char('\'') + mov::depositCode(n) + QLatin1Char('\'');
    return QStringLiteral(
               "SELECT %1, %2, %3, rowid FROM %4 WHERE %1 IS NOT NULL AND %3 IS NOT NULL AND %2 IN (%5)%6")
        .arg(q(mov::CodArt), q(mov::Dep), q(mov::Qta), q(mov::Table), codes.join(QLatin1Char(',')),
             ranged ? QStringLiteral(" AND rowid >= ?1 AND rowid < ?2") : QString());
}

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
        if (deposit < 1 || deposit > mov::kDeposits)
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

// The movements' sums read on the run's connection, each odd quantity named as it is met.
DepositSums depositSums(RunContext& form, db::Connection& archive, const QString& companyKey) {
    return *sumMovements(
        archive,
        [&](const db::Statement& scan) {
            reportOddQuantity(form, archive, companyKey, oddQuantity(archive, scan));
        },
        nullptr);
}

// Giacenza1 and Giacenza2 set to 0, on every article unless `where` picks fewer: the rebuild's
// first write.
QString zeroStock(const QString& where = {}) {
    return QStringLiteral("UPDATE %1 SET %2 = 0, %3 = 0%4")
        .arg(q(art::Table), q(art::Giacenza1), q(art::Giacenza2), where);
}

// The movements' sums and their odd quantities, in the order met.
struct MovementSums {
    DepositSums sums;
    std::vector<OddQuantity> odd;
};

// Whether the movements are a table rather than a view, which could read what the run changes.
bool movementsArePlainTable(const db::Database& archive) {
    db::Statement table(archive, QStringLiteral("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND "
                                                "name = ?1 COLLATE NOCASE AND sql LIKE 'CREATE TABLE%'"));
    table.bind(1, db::Value(mov::Table));
    return table.step();
}

// The number the engine raises whenever another connection commits a change to the archive.
qint64 dataVersion(const db::Database& archive) {
    db::Statement version(archive, QStringLiteral("PRAGMA data_version"));
    return version.step() ? version.columnInt64(0) : -1;
}

// What the archive file is, and how it stood: another file put in its place, or bytes written
// into it other than through the engine, show here.
struct FileState {
    FileIdentity identity;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    bool operator==(const FileState&) const = default;
};

std::optional<FileState> fileState(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return std::nullopt;
    return FileState{{st.st_dev, st.st_ino},
                     static_cast<qint64>(st.st_size),
                     static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Movements of fewer rowids than this are read whole by the background reading: a second handle for
// the connection's share costs more than that share. Tests lower it, and cap the background's share.
constexpr qint64 kSplitFrom = qint64(1) << 16;
std::atomic<qint64> splitFrom = kSplitFrom;
std::atomic<int> backgroundStretchLimit = -1;

// The movements' rowids cut into stretches, taken one at a time from the bottom by the background
// reading and from the top by the run's connection once it has nothing else to do: each stretch is
// read by one of the two, and the sums add the bottom ones, then the top ones, in table order.
class RowRanges {
public:
    // Rowids beyond these are left to one whole scan: stretches of them are not worth the arithmetic.
    static constexpr qint64 kLargest = qint64(1) << 60;

    RowRanges() = default;
    RowRanges(qint64 first, qint64 last) {
        if (first < 0 || last < first || last >= kLargest || last - first + 1 < splitFrom.load())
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

// The movements read on a thread of their own, through a read-only handle of the same archive,
// while the run's connection zeroes the stock and reads the articles (the rebuild writes only
// the articles). The reading holds its read lock from before the rebuild's first write until it
// ends, so it sees the movements as the connection would; the connection may wait for it (to
// spill its cache, or at the first article) but never holds a lock the reading still needs.
// On a large table, when the connection asks for the sums before the reading is done, the run's
// thread reads the top stretches of rowids itself (see RowRanges), through a read-only handle of its
// own that took its read lock with the reading's; the movements do not change while the rebuild runs.
// Where the reading cannot start, or fails, take() gives nothing and the rebuild reads the
// movements itself: its result, its odd quantities and its failures are then the connection's own.
class MovementReading {
public:
    explicit MovementReading(const db::Connection& archive) {
        // Changes of a transaction still pending on the connection are seen by it alone.
        if (archive.database().engineInTransaction())
            return;
        std::promise<void> locked;
        std::future<void> started = locked.get_future();
        try {
            thread_ = std::thread([this, file = archive.hostFile(), locked = std::move(locked)]() mutable {
                read(file, locked);
            });
        } catch (const std::system_error&) {
            return; // no thread: the rebuild reads the movements itself
        }
        started.wait();
        if (!ranges_ || ranges_->empty())
            return; // read whole in the background
        // The connection reads its stretches through a read-only handle of its own, its read lock taken
        // now too: through the connection itself they would pass through its cache of changed articles.
        try {
            helper_.emplace(archive.hostFile(), db::Database::Mode::ReadOnly);
            helper_->execute(QStringLiteral("BEGIN"));
            db::Statement first(*helper_, QStringLiteral("SELECT 1 FROM %1 LIMIT 1").arg(q(mov::Table)));
            first.step();
        } catch (...) {
            helper_.reset(); // the background reading reads every stretch
        }
    }

    ~MovementReading() { abandon(); }

    MovementReading(const MovementReading&) = delete;
    MovementReading& operator=(const MovementReading&) = delete;

    // Waits for the reading, reading the stretches still free meanwhile: the sums, or null where the
    // reading did not run to its end.
    MovementSums* take() {
        std::vector<Stretch> top;
        bool topRead = true;
        if (thread_.joinable()) {
            try {
                if (helper_)
                    readTop(*helper_, top);
            } catch (...) {
                // the rebuild reads the movements itself, and meets the failure if it is real
                topRead = false;
                stop_ = true;
            }
            helper_.reset();
            thread_.join();
        }
        // A stretch neither side read (the connection's handle could not be had, and the reading was
        // told to stop short) leaves the sums to the connection too.
        if (!read_ || !topRead || (ranges_ && ranges_->untaken()))
            return nullptr;
        for (auto stretch = top.rbegin(); stretch != top.rend(); ++stretch) {
            for (const Movement& m : stretch->movements)
                result_.sums.add(std::string_view(stretch->codes).substr(m.offset, m.length), m.deposit,
                                 m.quantity);
            result_.odd.insert(result_.odd.end(), stretch->odd.begin(), stretch->odd.end());
        }
        result_.sums.flush();
        return &result_;
    }

    // Stops a reading that is no longer wanted, and waits for it.
    void abandon() {
        helper_.reset();
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        read_ = false;
    }

private:
    struct Movement {
        size_t offset; // of the code in the stretch's codes
        size_t length;
        int deposit;
        double quantity;
    };
    // What the connection read of one stretch, kept until the stretches below it are summed.
    struct Stretch {
        std::string codes;
        std::vector<Movement> movements;
        std::vector<OddQuantity> odd;
    };

    // `locked` is told once the reading holds its read lock, or has given up.
    void read(const std::filesystem::path& file, std::promise<void>& locked) {
        bool told = false;
        try {
            db::Database archive(file, db::Database::Mode::ReadOnly);
            archive.addTextFunctions();
            // One read transaction for the whole reading, its lock taken by its first read: whether the
            // movements are a plain table (a view could read what the connection is changing).
            archive.execute(QStringLiteral("BEGIN"));
            const bool plain = movementsArePlainTable(archive);
            if (plain) {
                db::Statement bounds(
                    archive, QStringLiteral("SELECT min(rowid), max(rowid) FROM %1").arg(q(mov::Table)));
                if (bounds.step() && !bounds.isNull(0))
                    ranges_.emplace(bounds.columnInt64(0), bounds.columnInt64(1));
            }
            const bool whole = !ranges_ || ranges_->empty();
            locked.set_value();
            told = true;
            if (!plain)
                return;
            const auto odd = [&](const db::Statement& scan) {
                result_.odd.push_back(oddQuantity(archive, scan));
            };
            const auto add = [&](std::string_view code, int deposit, double quantity) {
                result_.sums.add(code, deposit, quantity);
            };
            if (whole) {
                db::Statement scan(archive, movementQuery(false));
                read_ = visitMovements(scan, odd, add, &stop_);
                return;
            }
            db::Statement scan(archive, movementQuery(true));
            const int limit = backgroundStretchLimit.load();
            for (int taken = 0; limit < 0 || taken < limit; ++taken) {
                const std::optional<RowRange> range = ranges_->takeLowest();
                if (!range)
                    break;
                if (!visitStretch(scan, *range, odd, add, &stop_))
                    return;
            }
            read_ = true;
        } catch (...) {
            // not read here: the rebuild reads the movements itself, and meets the failure if it is real
        }
        if (!told)
            locked.set_value();
    }

    // The stretches still free, from the top, read on the run's thread through the handle of its own.
    void readTop(const db::Database& archive, std::vector<Stretch>& top) {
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

    std::atomic<bool> stop_ = false;
    std::optional<db::Database> helper_;
    std::optional<RowRanges> ranges_; // set before the constructor returns, when the table has rows
    MovementSums result_;
    bool read_ = false;
    std::thread thread_;
};

std::atomic<int> sumsTakenAhead = 0;

} // namespace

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

struct MovementSumsAhead::State {
    // Sums of more articles than this are not read ahead of time: each takes about 150 bytes.
    static constexpr size_t kMostArticlesHeld = 200000;
    enum class Stage { Waiting, Reading, Read };
    struct Archive {
        std::filesystem::path file;
        Stage stage = Stage::Waiting;
        std::unique_ptr<MovementSumsAhead::Read> read;
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Archive> archives;
    int taken = -1; // the last archive whose rebuild came: none up to it is begun any more
    bool copying = true;
    std::atomic<bool> stop = false;
    std::thread thread;

    // Articles whose sums wait for their rebuild.
    size_t articlesHeld() const {
        size_t held = 0;
        for (const Archive& a : archives)
            held += a.read ? a.read->sums.sums.articles() : 0;
        return held;
    }

    void run() {
        for (size_t i = 0; i < archives.size(); ++i) {
            std::filesystem::path file;
            {
                const std::lock_guard lock(mutex);
                if (stop || !copying || articlesHeld() >= kMostArticlesHeld)
                    return;
                if (static_cast<int>(i) <= taken)
                    continue;
                archives[i].stage = Stage::Reading;
                file = archives[i].file;
            }
            std::unique_ptr<MovementSumsAhead::Read> read = readArchive(file);
            {
                const std::lock_guard lock(mutex);
                archives[i].read = std::move(read);
                archives[i].stage = Stage::Read;
            }
            changed.notify_all();
        }
    }

    // Every movement in one pass, in table order, as the rebuild sums them; null when the archive
    // cannot be read so, or changes meanwhile.
    std::unique_ptr<MovementSumsAhead::Read> readArchive(const std::filesystem::path& file) const {
        try {
            auto read = std::make_unique<MovementSumsAhead::Read>();
            const std::optional<FileState> before = fileState(file);
            if (!before)
                return nullptr;
            db::Database& archive = read->handle.emplace(file, db::Database::Mode::ReadOnly);
            archive.addTextFunctions();
            archive.execute(QStringLiteral("BEGIN"));
            if (!movementsArePlainTable(archive))
                return nullptr;
            std::optional<DepositSums> sums = sumMovements(
                archive,
                [&](const db::Statement& row) { read->sums.odd.push_back(oddQuantity(archive, row)); },
                &stop);
            if (!sums)
                return nullptr;
            read->sums.sums = std::move(*sums);
            read->version = dataVersion(archive);
            archive.execute(QStringLiteral("COMMIT"));
            // Asked again while the rebuild's connection holds the write lock: should that connection
            // hold the file whole by then (its cache spilled), the answer is "changed" at once.
            archive.execute(QStringLiteral("PRAGMA shrink_memory; PRAGMA busy_timeout = 0"));
            const std::optional<FileState> after = fileState(file);
            if (after != before)
                return nullptr;
            read->file = *after;
            return read;
        } catch (...) {
            return nullptr; // the rebuild reads the movements itself, and meets the failure if it is real
        }
    }
};

MovementSumsAhead::MovementSumsAhead(std::vector<std::filesystem::path> closingArchives)
    : state_(std::make_unique<State>()) {
    for (std::filesystem::path& file : closingArchives)
        state_->archives.push_back({std::move(file), State::Stage::Waiting, nullptr});
    try {
        state_->thread = std::thread([state = state_.get()] { state->run(); });
    } catch (const std::system_error&) {
        // no thread: every rebuild reads its movements itself
    }
}

MovementSumsAhead::~MovementSumsAhead() {
    {
        const std::lock_guard lock(state_->mutex);
        state_->stop = true;
    }
    state_->changed.notify_all();
    if (state_->thread.joinable())
        state_->thread.join();
}

bool MovementSumsAhead::claim(const std::filesystem::path& archive) {
    State& s = *state_;
    const std::lock_guard lock(s.mutex);
    size_t at = s.archives.size();
    for (size_t i = static_cast<size_t>(s.taken + 1); i < s.archives.size(); ++i) {
        if (s.archives[i].file == archive) {
            at = i;
            break;
        }
    }
    if (at == s.archives.size())
        return false;
    // The archives before it are not rebuilt in this run any more: nothing of theirs is kept.
    for (size_t i = static_cast<size_t>(s.taken + 1); i < at; ++i)
        s.archives[i].read.reset();
    s.taken = static_cast<int>(at);
    return s.archives[at].stage != State::Stage::Waiting;
}

std::unique_ptr<MovementSumsAhead::Read> MovementSumsAhead::take() {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    if (s.taken < 0)
        return nullptr;
    State::Archive& claimed = s.archives[static_cast<size_t>(s.taken)];
    s.changed.wait(lock, [&] { return claimed.stage != State::Stage::Reading; });
    return std::move(claimed.read);
}

void MovementSumsAhead::copiesDone() {
    const std::lock_guard lock(state_->mutex);
    state_->copying = false;
}

void MovementSumsAhead::waitForTests() {
    if (state_->thread.joinable())
        state_->thread.join();
}

namespace {

// The sums for the first article: the background reading's, its odd quantities named now, where the
// scan would have named them; otherwise the scan, run now.
DepositSums takeSums(RunContext& form, db::Connection& archive, const QString& companyKey,
                     MovementSums& read) {
    for (const OddQuantity& odd : read.odd)
        reportOddQuantity(form, archive, companyKey, odd);
    return std::move(read.sums);
}

DepositSums takeSums(RunContext& form, db::Connection& archive, const QString& companyKey,
                     MovementReading& reading) {
    MovementSums* read = reading.take();
    return read ? takeSums(form, archive, companyKey, *read) : depositSums(form, archive, companyKey);
}

// The archive row an article code is searched in: the first row, in table order.
struct ArticleRow {
    qint64 rowId;
    db::Value description;
};

struct ArticleRows {
    db::StoredTextIndex byKey;
    std::vector<ArticleRow> rows;

    const ArticleRow* find(std::string_view key) const {
        const std::optional<size_t> at = byKey.find(key);
        return at ? &rows[*at] : nullptr;
    }
};

// Every article row by its folded code.
ArticleRows articleRows(db::Connection& archive) {
    db::Statement scan(archive, QStringLiteral("SELECT rowid, %1, %2 FROM %3 ORDER BY rowid")
                                    .arg(q(art::CodArt), q(art::DescrArt), q(art::Table)));
    const db::ColumnKind codeKind = scan.columnKind(1);
    const db::ColumnKind descriptionKind = scan.columnKind(2);
    // A text is read back as itself unless the column holds dates or times.
    const bool codeAsStored = codeKind != db::ColumnKind::DateTime && codeKind != db::ColumnKind::Time;
    ArticleRows rows;
    std::string key;
    while (scan.step()) {
        if (scan.isNull(1))
            continue;
        if (codeAsStored && scan.stored(1) == db::Statement::Stored::Text)
            foldedCodeKey(scan.storedBytes(1), key);
        else
            foldedCodeKey(scan.column(1, codeKind).toText(), key);
        if (rows.byKey.find(key))
            continue;
        rows.byKey.insert(key, rows.rows.size());
        rows.rows.push_back({scan.columnInt64(0), scan.column(2, descriptionKind)});
    }
    return rows;
}

// Whether the archive's movements are being read, or were read, ahead of the rebuild; if so, the
// connection takes its write lock now (a statement that writes nothing): from then on no other
// connection can change the archive, and the sums are taken if none did since they were read.
bool claimSumsReadAhead(db::Connection& archive, MovementSumsAhead* ahead) {
    // Changes pending on the connection are seen by it alone.
    if (!ahead || !ahead->claim(archive.hostFile()) || archive.database().engineInTransaction())
        return false;
    archive.execute(zeroStock(QStringLiteral(" WHERE 0")));
    return true;
}

// The sums read ahead, once read, when they are still the archive's; otherwise read now through the
// connection, which holds the write lock already.
DepositSums takeSumsReadAhead(RunContext& form, db::Connection& archive, const QString& companyKey,
                              MovementSumsAhead& ahead) {
    const std::unique_ptr<MovementSumsAhead::Read> read = ahead.take();
    if (!read || !read->current(archive.hostFile()))
        return depositSums(form, archive, companyKey);
    ++sumsTakenAhead;
    return takeSums(form, archive, companyKey, read->sums);
}

// The rows are saved in `saves`; it is committed before a message waits for the user.
void recompute(RunContext& form, db::Connection& archive, const QString& companyKey, db::Transaction& saves,
               MovementSumsAhead* ahead) {
    const bool readAhead = claimSumsReadAhead(archive, ahead);
    // Otherwise read now, in the background, while the articles are read.
    std::optional<MovementReading> reading;
    if (!readAhead)
        reading.emplace(archive);
    archive.execute(zeroStock());

    // The article list in code order.
    std::vector<db::Value> list;
    {
        db::Statement s(archive, QStringLiteral("SELECT %1 FROM %2 ORDER BY %1 COLLATE RP_NOCASE, rowid")
                                     .arg(q(art::CodArt), q(art::Table)));
        const db::ColumnKind kind = s.columnKind(0);
        while (s.step())
            list.push_back(s.column(0, kind));
    }
    if (list.empty()) {
        if (reading)
            reading->abandon();
        saves.commit(); // no lock held while the message waits
        form.message(QStringLiteral("Nessun Movimento trovato!"), MessageButtons::Ok,
                     MessageIcon::Exclamation, QStringLiteral("Riapertura"));
        form.setBusy(false);
        return;
    }

    // The movements are read once, when the first article asks for its sums.
    std::optional<DepositSums> sums;
    const ArticleRows rows = articleRows(archive);

    // Stock columns 1..5 written together; a missing one fails where its own save would.
    const QStringList present = archive.columnNames(art::Table);
    int written = 0;
    while (written < art::kStockColumns && present.contains(art::giacenza(written + 1), Qt::CaseInsensitive))
        ++written;
    QStringList sets;
    for (int n = 1; n <= written; ++n)
        sets << QStringLiteral("%1 = ?%2").arg(q(art::giacenza(n))).arg(n);
    std::optional<db::Statement> save;
    if (written > 0)
        save.emplace(archive, QStringLiteral("UPDATE %1 SET %2 WHERE rowid = ?%3")
                                  .arg(q(art::Table), sets.join(QStringLiteral(", ")))
                                  .arg(written + 1));

    const QString prefix = QStringLiteral("Ripristino in corso articolo: ");
    std::string key;
    QString articleCode;
    std::array<double, 10> depositStock{};
    for (const db::Value& code : list) {
        form.yield();
        if (code.isNull())
            continue;
        articleCode = code.toText();
        if (!sums)
            sums = readAhead ? takeSumsReadAhead(form, archive, companyKey, *ahead)
                             : takeSums(form, archive, companyKey, *reading);
        searchCodeKey(articleCode, key);
        depositStock = sums->of(key);

        const ArticleRow* found = rows.find(key);
        if (!found)
            continue;
        QString line = prefix + articleCode + QStringLiteral(" - ");
        if (!found->description.isNull())
            line += found->description.toText();
        form.setItemLine(line);

        if (save) {
            for (int n = 1; n <= written; ++n)
                save->bind(n, db::Value(depositStock[static_cast<size_t>(n - 1)]), db::ColumnKind::Double);
            save->bind(written + 1, db::Value(found->rowId));
            save->exec();
        }
        if (written < art::kStockColumns)
            throw Error(err::ItemNotFound, QStringLiteral("Elemento non trovato nell'insieme: campo '%1'")
                                               .arg(art::giacenza(written + 1)));
    }

    form.tick(Control::chkRipristinoMagazzino);
    form.setEnabled(Control::cmd, true);
}

} // namespace

void splitMovementReadingForTests(int backgroundStretches) {
    splitFrom = backgroundStretches < 0 ? kSplitFrom : 1;
    backgroundStretchLimit = backgroundStretches;
}

int movementSumsTakenAheadForTests() {
    return sumsTakenAhead.load();
}

void rebuildStock(RunContext& form, db::Connection& archive, const QString& companyKey,
                  MovementSumsAhead* ahead) {
    form.setBusy(true);
    // Saved in one transaction, so that the rows cost one disk sync rather than one each.
    db::Transaction saves(archive, db::Transaction::OnUnwind::Commit, db::Transaction::Begin::UnlessPending);
    recompute(form, archive, companyKey, saves, ahead);
    saves.commit();
}

} // namespace rp
