#include "stock/sums_read_ahead.h"

#include "platform/background_task.h"
#include "platform/error.h"

#include <condition_variable>
#include <exception>
#include <mutex>

namespace rp {

struct MovementSumsAhead::State {
    // Sums of more articles than this are not read ahead of time: each takes about 150 bytes.
    static constexpr size_t kMostArticlesHeld = 200000;
    enum class Stage { Waiting, Reading, Read };
    struct Archive {
        std::filesystem::path file;
        Stage stage = Stage::Waiting;
        std::unique_ptr<MovementSumsAhead::Read> read;
        std::exception_ptr failure; // other than an Error: the rebuild that takes it meets it
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Archive> archives;
    int taken = -1; // the last archive whose rebuild came: none up to it is begun any more
    bool copying = true;
    std::optional<BackgroundTask<void>> task; // last: stopped and waited for before the rest goes

    // Articles whose sums wait for their rebuild.
    size_t articlesHeld() const {
        size_t held = 0;
        for (const Archive& a : archives)
            held += a.read ? a.read->sums.sums.articles() : 0;
        return held;
    }

    void run(const std::atomic<bool>& stop) {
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
            std::unique_ptr<MovementSumsAhead::Read> read;
            std::exception_ptr failure;
            try {
                read = readArchive(file, stop);
            } catch (...) {
                failure = std::current_exception(); // told to the rebuild that takes it
            }
            {
                const std::lock_guard lock(mutex);
                archives[i].read = std::move(read);
                archives[i].failure = failure;
                archives[i].stage = Stage::Read;
            }
            changed.notify_all();
            if (failure)
                return;
        }
    }

    // Every movement in one pass, in table order, as the rebuild sums them; null when the archive
    // cannot be read so, or changes meanwhile.
    static std::unique_ptr<MovementSumsAhead::Read> readArchive(const std::filesystem::path& file,
                                                                const std::atomic<bool>& stop) {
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
            // The rebuild asks the handle on the run's thread.
            archive.handOver();
            return read;
        } catch (const Error&) {
            return nullptr; // the rebuild reads the movements itself, and meets the failure if it is real
        }
    }
};

MovementSumsAhead::MovementSumsAhead(std::vector<std::filesystem::path> closingArchives)
    : state_(std::make_unique<State>()) {
    for (std::filesystem::path& file : closingArchives)
        state_->archives.push_back({std::move(file), State::Stage::Waiting, nullptr, nullptr});
    state_->task.emplace([state = state_.get()](const std::atomic<bool>& stop) { state->run(stop); });
    if (!state_->task->onThread())
        state_->task.reset(); // no thread: every rebuild reads its movements itself
}

MovementSumsAhead::~MovementSumsAhead() {
    state_->task.reset();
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
    if (claimed.failure)
        std::rethrow_exception(std::exchange(claimed.failure, nullptr));
    return std::move(claimed.read);
}

void MovementSumsAhead::copiesDone() {
    const std::lock_guard lock(state_->mutex);
    state_->copying = false;
}

void MovementSumsAhead::waitUntilDone() {
    if (state_->task && state_->task->valid())
        state_->task->get();
}

} // namespace rp
