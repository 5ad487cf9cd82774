/*
 * Checks a reader that has items made in batches ahead of their use: their order, the end, a
 * failure on the way and an early release. Counting is the maker and takeAll the consumer, and
 * upTo gives the sequence expected.
 */
#include "platform/error.h"
#include "platform/read_ahead.h"

#include <atomic>
#include <gtest/gtest.h>
#include <vector>

namespace rp {
namespace {

// Makes 0, 1, 2... up to `count` items, failing at `failAt` when it is given.
struct Counting {
    int count;
    int failAt = -1;
    // An atomic cannot be copied, so the tests pass a lambda referring to the Counting object,
    // which must therefore outlive the ReadAhead.
    std::atomic<int> made{0};

    bool operator()(int& slot) {
        const int n = made;
        // With the default of -1 this never matches, as made starts at 0 and only grows.
        if (n == failAt)
            throw Error(err::StorageFailure, QStringLiteral("disk read error"));
        if (n == count)
            return false;
        slot = n;
        ++made;
        return true;
    }
};

std::vector<int> takeAll(ReadAhead<int>& items) {
    std::vector<int> taken;
    while (const int* item = items.next())
        taken.push_back(*item);
    return taken;
}

std::vector<int> upTo(int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i)
        v.push_back(i);
    return v;
}

TEST(ReadAhead, EveryItemComesOnceInOrderWhateverTheBatches) {
    struct Case {
        int count;
        std::size_t batchSize;
        std::size_t batches;
    };
    // The sizes cover no items, a part-filled batch, one exactly full, one item spilling over with
    // a single batch to reuse, and 142 batches of 7 with 6 items left.
    for (const Case& c : {Case{0, 4, 2}, Case{1, 4, 2}, Case{4, 4, 1}, Case{5, 4, 1}, Case{1000, 7, 3}}) {
        Counting make{c.count};
        ReadAhead<int> items([&](int& slot) { return make(slot); }, c.batchSize, c.batches);
        EXPECT_EQ(takeAll(items), upTo(c.count)) << c.count << " items, batches of " << c.batchSize;
        EXPECT_EQ(items.next(), nullptr); // the end stays the end
    }
}

TEST(ReadAhead, AFailureComesAfterTheItemsMadeBeforeIt) {
    // Batches hold 4 items, so these fail at the very first item, at the last of the first batch,
    // at the first of the second and inside the third.
    for (const int failAt : {0, 3, 4, 9}) {
        Counting make{100, failAt};
        ReadAhead<int> items([&](int& slot) { return make(slot); }, 4, 2);
        std::vector<int> taken;
        try {
            while (const int* item = items.next())
                taken.push_back(*item);
            ADD_FAILURE() << "no failure at " << failAt;
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), err::StorageFailure);
            EXPECT_EQ(e.description(), QStringLiteral("disk read error"));
        }
        EXPECT_EQ(taken, upTo(failAt));
    }
}

TEST(ReadAhead, ReleasedEarlyItStopsTheMakerWithinAFewBatches) {
    Counting make{1'000'000};
    {
        ReadAhead<int> items([&](int& slot) { return make(slot); }, 10, 3);
        ASSERT_NE(items.next(), nullptr);
    }
    // Three batches of 10 and one in the making give 40, so 50 leaves some margin yet is far below
    // the million available. The inner scope has destroyed the reader before the count is read.
    EXPECT_LE(make.made.load(), 50); // the batches it may fill ahead, and the one it was making
}

} // namespace
} // namespace rp
