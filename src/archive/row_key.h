#pragma once

#include <QtGlobal>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace rp {
namespace db {
class Statement;
}

// Some columns of a row as stored (storage class and bytes), folded into 128 bits: equal values
// give equal keys, and two different rows the same key with a chance too small to count. For
// matching many rows of two tables by value without comparing them column by column.
struct RowKey {
    // Two multiply-and-rotate mixes of the bytes, eight at a time, seeded apart.
    std::uint64_t a = 0xcbf29ce484222325ull;
    std::uint64_t b = 0x9e3779b97f4a7c15ull;
    bool operator==(const RowKey&) const = default;

    void add(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (; size >= 8; bytes += 8, size -= 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes, 8);
            mix(word);
        }
        if (size > 0) {
            std::uint64_t word = 0;
            std::memcpy(&word, bytes, size);
            mix(word ^ (static_cast<std::uint64_t>(size) << 56));
        }
    }
    void mix(std::uint64_t word) {
        a = (a ^ word) * 0x9e3779b97f4a7c15ull;
        a ^= a >> 32;
        b = std::rotl(b + word * 0xc2b2ae3d27d4eb4full, 31) * 0x165667b19e3779f9ull;
    }
    template <typename T> void addValue(T v) { add(&v, sizeof v); }

    // Columns first..last (excluded; -1: to the end) of the statement's current row.
    static RowKey of(const db::Statement& s, int first, int last = -1);
};

struct RowKeyHash {
    std::size_t operator()(const RowKey& k) const noexcept {
        return static_cast<std::size_t>(k.a ^ (k.b >> 7));
    }
};

} // namespace rp
