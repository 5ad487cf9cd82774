#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

namespace rp {

// One piece of work done on a thread of its own while the caller goes on: get() waits for it
// and gives its result, or throws what the work threw, where the result would have come.
//
// The work is given a stop flag to look at between its items. Released before get(), the
// task raises the flag and waits for the thread: the work never outlives what it reads.
// Where no thread can be started, the work runs in get() on the caller's thread instead
// (onThread() says which), and not at all when the task is released first; so does work
// given InGet.
//
// What the work reads is the work's alone until get() returns (or the task is released):
// the caller hands it over at the start and takes it back only then.
template <typename Result> class BackgroundTask {
public:
    using Work = std::function<Result(const std::atomic<bool>& stop)>;

    // For work that must run in get() this time (its order with the caller's matters).
    struct InGet {};

    BackgroundTask() = default;
    BackgroundTask(InGet, Work work)
        : work_(std::move(work))
        , given_(true) {}
    explicit BackgroundTask(Work work)
        : work_(std::move(work))
        , given_(true) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // no thread: get() does the work
        }
    }

    ~BackgroundTask() { stopAndWait(); }

    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    // Whether there is work whose result get() has still to give.
    bool valid() const { return given_ && !taken_; }
    // Whether the work runs on a thread of its own (rather than in get()).
    bool onThread() const { return thread_.joinable() || ranOnThread_; }

    // Asks the work to stop at its next look at the flag; get() still waits for it.
    void requestStop() { stop_.store(true, std::memory_order_relaxed); }

    // Waits for the work: its result, or its failure thrown. Once only. What the work held (its
    // captures) goes now, not with the task.
    Result get() {
        taken_ = true;
        if (thread_.joinable()) {
            thread_.join();
            ranOnThread_ = true;
        } else {
            run();
        }
        work_ = nullptr;
        if (failure_)
            std::rethrow_exception(std::exchange(failure_, nullptr));
        if constexpr (!std::is_void_v<Result>) {
            Result result = std::move(*result_);
            result_.reset();
            return result;
        }
    }

    // Asks the work to stop and waits for it; its result and failure are dropped.
    void stopAndWait() noexcept {
        requestStop();
        if (thread_.joinable()) {
            thread_.join();
            ranOnThread_ = true;
        }
        taken_ = true;
        work_ = nullptr;
        result_.reset();
        failure_ = nullptr;
    }

private:
    struct Nothing {};
    using Held = std::conditional_t<std::is_void_v<Result>, Nothing, Result>;

    void run() {
        try {
            if constexpr (std::is_void_v<Result>)
                work_(stop_);
            else
                result_.emplace(work_(stop_));
        } catch (...) {
            failure_ = std::current_exception();
        }
    }

    Work work_;
    std::atomic<bool> stop_ = false;
    std::optional<Held> result_;
    std::exception_ptr failure_;
    bool given_ = false; // some work was given
    bool taken_ = false;
    bool ranOnThread_ = false;
    std::thread thread_; // last: started once everything it uses is in place
};

} // namespace rp
