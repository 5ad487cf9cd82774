#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace rp {

// Items made on a thread of their own, a batch at a time, and taken in the same order on
// the caller's thread: the maker works on the next batch while the caller works on this
// one. A few batches at most wait, so memory stays flat however many items there are.
// The slots of a batch come back to the maker once the caller has moved on, so an item
// may keep its storage from one use to the next.
//
// When the maker fails, the items it made before are taken first and then its failure is
// thrown by next(), where the item it was making would have come. Released before the
// end, the maker is stopped at its next batch and waited for: it never outlives what it
// reads.
template <typename Item> class ReadAhead {
public:
    // Fills the slot it is given and answers true, or answers false at the end.
    using Make = std::function<bool(Item&)>;

    explicit ReadAhead(Make make, std::size_t batchSize = 256, std::size_t batches = 4)
        : make_(std::move(make))
        , batchSize_(batchSize) {
        for (std::size_t i = 0; i < batches; ++i)
            free_.push_back(Batch{std::vector<Item>(batchSize), 0});
        maker_ = std::thread([this] { run(); });
    }

    ~ReadAhead() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        space_.notify_all();
        maker_.join();
    }

    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next item, valid until the following call; null at the end.
    const Item* next() {
        while (true) {
            if (current_ && at_ < current_->count)
                return &current_->items[at_++];
            std::unique_lock lock(mutex_);
            if (current_) {
                free_.push_back(std::move(*current_));
                current_.reset();
                space_.notify_one();
            }
            ready_.wait(lock, [this] { return !full_.empty() || finished_; });
            if (full_.empty()) {
                if (failure_)
                    std::rethrow_exception(std::exchange(failure_, nullptr));
                return nullptr;
            }
            current_ = std::move(full_.front());
            full_.pop_front();
            at_ = 0;
        }
    }

private:
    struct Batch {
        std::vector<Item> items;
        std::size_t count;
    };

    void run() {
        std::optional<Batch> batch;
        std::exception_ptr failure;
        bool more = true;
        while (more) {
            {
                std::unique_lock lock(mutex_);
                space_.wait(lock, [this] { return !free_.empty() || stop_; });
                if (stop_)
                    return;
                batch = std::move(free_.back());
                free_.pop_back();
            }
            batch->count = 0;
            try {
                while (batch->count < batchSize_ && (more = make_(batch->items[batch->count])))
                    ++batch->count;
            } catch (...) {
                failure = std::current_exception();
                more = false;
            }
            const std::lock_guard lock(mutex_);
            full_.push_back(std::move(*batch));
            if (!more) {
                finished_ = true;
                failure_ = std::move(failure); // the only copy: none is released on this thread
            }
            ready_.notify_one();
        }
    }

    Make make_;
    const std::size_t batchSize_;

    std::mutex mutex_;
    std::condition_variable ready_; // a batch is full, or the maker has finished
    std::condition_variable space_; // a batch is free, or the maker must stop
    std::deque<Batch> full_;
    std::vector<Batch> free_;
    bool finished_ = false;
    bool stop_ = false;
    std::exception_ptr failure_;

    // The caller's batch and its next item.
    std::optional<Batch> current_;
    std::size_t at_ = 0;

    std::thread maker_; // last: started once everything it uses is in place
};

} // namespace rp
