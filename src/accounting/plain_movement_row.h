#pragma once

#include "archive/accounting_movement.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace rp {
namespace db {
class Statement;
}

// A movement row of another archive read for the writer as the values it binds, straight
// from the engine's stored bytes. Nearly every row of a real archive is plain: ASCII texts,
// numbers in the amount columns, dates the archives write. Such a row needs no movement
// of values in between, which is most of what carrying a movement costs; any other row is
// read as a movement and takes the writer's general way, which the values bound here equal
// byte for byte.
class PlainMovementRow {
public:
    // What the writer binds to one column of the new row. Small, as rows of them are
    // handed from the reading thread to the writing one.
    struct Bound {
        enum class Kind : std::uint8_t {
            Writer, // a value of the writer's own (number, stamp, account) or one not carried
            Null,
            Text,   // ASCII
            Number, // a double, bound as the column's kind says
        };
        static Bound text(std::string_view text) {
            return {Kind::Text, static_cast<std::uint32_t>(text.size()), {text.data()}};
        }
        static Bound number(double n) {
            Bound b{Kind::Number, 0, {}};
            b.value.number = n;
            return b;
        }
        static Bound null() { return {Kind::Null, 0, {}}; }

        std::string_view text() const { return {value.data, size}; }
        double number() const { return value.number; }

        Kind kind = Kind::Writer;
        std::uint32_t size = 0; // of the text
        union {
            const char* data = nullptr;
            double number;
        } value;
    };

    // `source` holds the movements; `columns` has, per column of the movement row
    // (tables::mov_cont::columns()), the index of its value in the source's rows, or -1
    // for a value that is not carried or that the table lacks.
    PlainMovementRow(const db::Statement& source, std::vector<int> columns);

    // Reads the source's current row: true when every value is plain (see above), false
    // when the row must be read as a movement.
    bool read();

    // The values for the columns of the movement row, after a read() that answered true,
    // with their texts copied into `texts`: valid while both are kept.
    void copyTo(std::vector<Bound>& values, std::string& texts) const;

private:
    // A date as stored, as the writer's date column takes it.
    struct PlainDate {
        bool valid = false;
        int year = 0;
        std::string iso; // "yyyy-MM-dd"
    };

    bool readColumn(size_t column);
    const PlainDate& date(std::string_view stored);
    void makeIdentifier();

    const db::Statement& source_;
    std::vector<int> columns_;
    bool usable_ = true; // every carried value is in the source, in a column of the archives' kind
    std::vector<bool> required_;
    std::vector<Bound> bound_;
    std::vector<std::string_view> raw_; // each text value as stored, for the identifier
    std::vector<bool> rawNull_;
    std::vector<std::string> buffers_; // the texts a rule changes, one per column
    int year_ = 0;                     // of the current row's date; 0 for a Null date
    // The columns the identifier is made of.
    size_t identifier_ = 0;
    size_t partyKind_ = 0;
    size_t partyCode_ = 0;
    size_t documentType_ = 0;
    size_t documentNumber_ = 0;
    // Dates repeat from row to row: each stored text is parsed once.
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };
    static constexpr size_t kKnownDates = 4096;
    std::unordered_map<std::string, PlainDate, TextHash, std::equal_to<>> dates_;
};

// Tests store the same rows both ways: false sends every row through the general way.
void takePlainMovementRowsForTests(bool take);

} // namespace rp
