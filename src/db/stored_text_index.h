#pragma once

#include <QtGlobal>
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rp::db {

// Texts as the engine stores them (Statement::storedBytes) -> a number, in one flat table
// probed in place: a scan of a million rows looks each row's text up without
// building a string, mostly with one memory access.
class StoredTextIndex {
public:
    StoredTextIndex() { slots_.resize(kInitialSlots); }

    bool empty() const { return count_ == 0; }

    // The number of a text; nullopt when it is not there yet.
    std::optional<size_t> find(std::string_view text) const {
        const char* bytes = text.data();
        const size_t length = text.size();
        const quint64 h = hashOf(bytes, length);
        for (size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            const Slot& s = slots_[i];
            if (s.value == 0)
                return std::nullopt;
            if (s.hash == h && s.length == length && equal(s, bytes, length))
                return s.value - 1;
        }
    }

    // Asks for the memory find(text) reads first, ahead of it: a loop over a batch of texts
    // prefetches them all, then finds them, and waits for memory once, not once a text.
    void prefetch(std::string_view text) const {
        __builtin_prefetch(&slots_[hashOf(text.data(), text.size()) & (slots_.size() - 1)]);
    }

    void insert(std::string_view text, size_t value) {
        const char* bytes = text.data();
        const size_t length = text.size();
        if ((count_ + 1) * 2 > slots_.size())
            grow();
        Slot s;
        s.hash = hashOf(bytes, length);
        s.length = static_cast<quint32>(length);
        s.value = static_cast<quint32>(value + 1);
        if (length <= kInline) {
            std::memcpy(s.bytes, bytes, length);
        } else {
            const quint64 at = arena_.size();
            arena_.append(bytes, length);
            std::memcpy(s.bytes, &at, sizeof at);
        }
        place(s);
        ++count_;
    }

private:
    static constexpr size_t kInitialSlots = 1 << 12;
    static constexpr size_t kInline = 16;
    struct Slot {
        quint64 hash = 0;
        quint32 length = 0;
        quint32 value = 0; // number + 1; 0 for an empty slot
        char bytes[kInline] = {};
    };

    static quint64 hashOf(const char* bytes, size_t length) {
        quint64 h = 0x9E3779B97F4A7C15ULL ^ length;
        for (size_t at = 0; at < length; at += 8) {
            quint64 word = 0;
            std::memcpy(&word, bytes + at, std::min<size_t>(8, length - at));
            h = (h ^ word) * 0xBF58476D1CE4E5B9ULL;
            h ^= h >> 29;
        }
        h *= 0x94D049BB133111EBULL;
        return h ^ (h >> 32);
    }

    bool equal(const Slot& s, const char* bytes, size_t length) const {
        if (length <= kInline)
            return std::memcmp(s.bytes, bytes, length) == 0;
        quint64 at = 0;
        std::memcpy(&at, s.bytes, sizeof at);
        return std::memcmp(arena_.data() + at, bytes, length) == 0;
    }

    void place(const Slot& s) {
        size_t i = s.hash & (slots_.size() - 1);
        while (slots_[i].value != 0)
            i = (i + 1) & (slots_.size() - 1);
        slots_[i] = s;
    }

    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& s : old)
            if (s.value != 0)
                place(s);
    }

    std::vector<Slot> slots_;
    std::string arena_;
    size_t count_ = 0;
};

} // namespace rp::db
