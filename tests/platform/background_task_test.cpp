#include "platform/background_task.h"
#include "platform/error.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

namespace rp {
namespace {

using Task = BackgroundTask<int>;

TEST(BackgroundTask, GivesTheWorksResultFromAThreadOfItsOwn) {
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id worker;
    Task task([&](const std::atomic<bool>&) {
        worker = std::this_thread::get_id();
        return 42;
    });
    EXPECT_TRUE(task.valid());
    EXPECT_EQ(task.get(), 42);
    EXPECT_FALSE(task.valid());
    EXPECT_TRUE(task.onThread());
    EXPECT_NE(worker, caller);
}

TEST(BackgroundTask, ThrowsTheWorksFailureWhereTheResultWouldHaveCome) {
    Task fails(
        [](const std::atomic<bool>&) -> int { throw Error(err::StorageFailure, QStringLiteral("disco")); });
    try {
        fails.get();
        FAIL() << "no failure";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), err::StorageFailure);
    }
    Task other([](const std::atomic<bool>&) -> int { throw std::bad_alloc(); });
    EXPECT_THROW(other.get(), std::bad_alloc);
}

// Released before its result is taken, the task raises the stop flag and waits for the work:
// nothing it reads may go while it runs.
TEST(BackgroundTask, ReleasedEarlyItStopsTheWorkAndWaitsForIt) {
    std::atomic<bool> started = false;
    std::atomic<bool> ended = false;
    {
        Task task([&](const std::atomic<bool>& stop) {
            started = true;
            while (!stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ended = true;
            return 0;
        });
        while (!started)
            std::this_thread::yield();
    }
    EXPECT_TRUE(ended);
    // A failure nobody takes is dropped with the task.
    {
        Task dropped([](const std::atomic<bool>&) -> int { throw Error(err::StorageFailure, {}); });
    }
}

TEST(BackgroundTask, WorkGivenInGetRunsThereOnTheCallersThreadOrNotAtAll) {
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id worker;
    Task task(Task::InGet{}, [&](const std::atomic<bool>&) {
        worker = std::this_thread::get_id();
        return 7;
    });
    EXPECT_EQ(worker, std::thread::id());
    EXPECT_EQ(task.get(), 7);
    EXPECT_EQ(worker, caller);
    EXPECT_FALSE(task.onThread());

    bool ran = false;
    {
        Task released(Task::InGet{}, [&](const std::atomic<bool>&) {
            ran = true;
            return 0;
        });
    }
    EXPECT_FALSE(ran);
}

} // namespace
} // namespace rp
