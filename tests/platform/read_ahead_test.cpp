/*
 * Drives ReadAhead with a counting maker and checks what the consumer sees. The maker fills a slot
 * and returns true, returns false at the end, or throws; next() hands out the items and then null,
 * or rethrows the failure. The tests cover order across batch boundaries, the place where an error
 * surfaces, and how far the maker runs when the reader is dropped early. The maker is captured by
 * reference, so it is declared before the reader and outlives it.
 */
#include "platform/error.h"
#include "platform/read_ahead.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace rp {
namespace {

// Makes 0, 1, 2... up to `count` items, failing at `failAt` when it is given.
struct Counting {
    int count;
    // The default never matches, because item numbers start at 0.
    int failAt = -1;
    // Atomic, so the maker and the test may touch it from different threads. It also makes the
    // struct non-copyable, which is why the tests wrap it in a lambda holding a reference.
    std::atomic<int> made{0};

    bool operator()(int& slot) {
        const int n = made;
        // Tested before the end, with the number of the item about to be made: exactly `failAt`
        // items have been produced when this throws.
        if (n == failAt)
            throw Error(err::StorageFailure, QStringLiteral("disk read error"));
        if (n == count)
            return false;
        slot = n;
        // Left unchanged at the end or on failure, so calling again gives the same outcome.
        ++made;
        return true;
    }
};

// An exception from next() passes through and loses what was collected, so the failure test runs
// its own loop.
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

struct BatchCase {
    int count;
    std::size_t batchSize;
    std::size_t batches;
};

// The row {5, 4, 1} is named "5ItemsInBatchesOf4Times1".
std::string batchName(const ::testing::TestParamInfo<BatchCase>& row) {
    return std::to_string(row.param.count) + "ItemsInBatchesOf" + std::to_string(row.param.batchSize) +
           "Times" + std::to_string(row.param.batches);
}

class ReadAheadBatches : public ::testing::TestWithParam<BatchCase> {};

TEST_P(ReadAheadBatches, EveryItemComesOnceInOrder) {
    const BatchCase& c = GetParam();
    Counting make{c.count};
    ReadAhead<int> items([&](int& slot) { return make(slot); }, c.batchSize, c.batches);
    EXPECT_EQ(takeAll(items), upTo(c.count));
    EXPECT_EQ(items.next(), nullptr); // the end stays the end
}

// The rows cover an empty source, a partly filled batch, one filled exactly, and one item too many
// for a single batch that must be reused. The last row has 142 full batches of 7 and then 6 items.
INSTANTIATE_TEST_SUITE_P(WhateverTheBatches, ReadAheadBatches,
                         ::testing::Values(BatchCase{0, 4, 2}, BatchCase{1, 4, 2}, BatchCase{4, 4, 1},
                                           BatchCase{5, 4, 1}, BatchCase{1000, 7, 3}),
                         batchName);

class ReadAheadFailure : public ::testing::TestWithParam<int> {};

// With `failAt` 9, two full batches and item 8 must arrive before the error does, so `taken` ends
// as 0 to 8.
TEST_P(ReadAheadFailure, ComesAfterTheItemsMadeBeforeIt) {
    const int failAt = GetParam();
    Counting make{100, failAt};
    ReadAhead<int> items([&](int& slot) { return make(slot); }, 4, 2);
    // Declared outside the try block so that the items received before the failure can still be
    // compared.
    std::vector<int> taken;
    try {
        while (const int* item = items.next())
            taken.push_back(*item);
        ADD_FAILURE() << "no failure";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), err::StorageFailure);
        EXPECT_EQ(e.description(), QStringLiteral("disk read error"));
    }
    EXPECT_EQ(taken, upTo(failAt));
}

// In the first batch, at a batch's end, at the next one's start, inside a later one (batches of 4).
INSTANTIATE_TEST_SUITE_P(AtItem, ReadAheadFailure, ::testing::Values(0, 3, 4, 9),
                         [](const ::testing::TestParamInfo<int>& row) {
                             return "item" + std::to_string(row.param);
                         });

TEST(ReadAhead, ReleasedEarlyItStopsTheMakerWithinAFewBatches) {
    Counting make{1'000'000};
    {
        // The inner scope destroys the reader before the counter is read. Three batches of ten are
        // 30 items, so the limit of 50 leaves some slack while staying far below the million
        // available.
        ReadAhead<int> items([&](int& slot) { return make(slot); }, 10, 3);
        ASSERT_NE(items.next(), nullptr);
    }
    EXPECT_LE(make.made.load(), 50); // the batches it may fill ahead, and the one it was making
}

} // namespace
} // namespace rp
