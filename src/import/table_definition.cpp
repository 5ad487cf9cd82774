/*
 * Reads the bytes of a table definition into plain lists of columns, physical indexes and logical
 * indexes. A Layout holds the offsets and sizes of one file version, so a single walk serves both.
 * The walk keeps one position that moves over the blocks in file order: counts, columns, column
 * names, physical indexes, logical indexes, logical index names. Each block starts where the one
 * before it ended, so none can be left out or reordered. Cursor reads the numbers without
 * checking, and readStoredDefinition tests the length before each block it reads.
 */
#include "import/table_definition.h"

namespace rp::import {

namespace {

// Where things lie in a definition of each version.
struct Layout {
    // The offsets of the three counts are from the start of the definition; those of fields inside
    // an entry are from the start of that entry.
    int columnCount;     // u16
    int logicalCount;    // u32
    int physicalCount;   // u32
    int physicalEntries; // start of the per-physical-index counts
    int physicalEntrySize;
    int columnEntrySize;
    int columnNumber;    // u16, in a column's entry
    int columnFlags;     // u8
    int columnExtFlags;  // u8; -1 where there are none
    int columnCodePage;  // u16; -1 where there is none
    int nameLengthSize;  // 1 or 2
    int physicalSkip;    // bytes before a physical index's keys
    int physicalSize;    // of a physical index's definition
    int physicalFlags;   // u8, in it
    int logicalSize;     // of a logical index's entry
    int logicalPhysical; // u32, in it: the physical index it uses
    int logicalKind;     // u8, in it: 1 primary key, 2 relationship
};

// Filled by position, so a field added to or moved in Layout must change in both lines.
constexpr Layout kJet3{25, 27, 31, 43, 8, 18, 1, 13, -1, 11, 1, 0, 39, 38, 20, 4, 19};
constexpr Layout kJet4{45, 47, 51, 63, 12, 25, 5, 15, 16, -1, 2, 4, 52, 42, 28, 8, 23};

// The slots are always there, used or not; an unused one holds kNoColumn.
constexpr int kKeysPerIndex = 10;
constexpr int kNoColumn = 0xffff;
constexpr int kTextType = 0x0a;
constexpr int kMemoType = 0x0c;
// More than a table can have: a count beyond it is damage, refused before it is followed.
constexpr quint32 kMostIndexes = 4096;

// Little-endian reads from a byte array. It holds only a reference, so the array must outlive it,
// and a caller must have has() confirm a range before reading it.
class Cursor {
public:
    explicit Cursor(const QByteArray& bytes)
        : bytes_(bytes) {}
    bool has(qsizetype at, qsizetype size) const {
        return at >= 0 && size >= 0 && at + size <= bytes_.size();
    }
    // The cast to quint8 prevents sign extension: a byte FF stored in a signed char would
    // otherwise become FFFFFFFF.
    quint32 u8(qsizetype at) const { return static_cast<quint8>(bytes_[at]); }
    quint32 u16(qsizetype at) const { return u8(at) | u8(at + 1) << 8; }
    quint32 u32(qsizetype at) const { return u16(at) | u16(at + 2) << 16; }

private:
    const QByteArray& bytes_;
};

} // namespace

std::optional<StoredDefinition> readStoredDefinition(const QByteArray& bytes, bool jet3,
                                                     const std::function<QString(const QByteArray&)>& name) {
    const Layout& l = jet3 ? kJet3 : kJet4;
    const Cursor c(bytes);
    // The three counts lie before physicalEntries in both layouts, so this one test covers them.
    if (!c.has(0, l.physicalEntries))
        return std::nullopt;
    const quint32 columns = c.u16(l.columnCount);
    const quint32 logical = c.u32(l.logicalCount);
    const quint32 physical = c.u32(l.physicalCount);
    // The column count needs no such limit: it is 16 bits wide and each entry is checked before it
    // is read.
    if (logical > kMostIndexes || physical > kMostIndexes)
        return std::nullopt;

    StoredDefinition def;
    // Steps over the per-index counts, which are not used: with kJet4 and 3 physical indexes the
    // columns start at 63 + 3 * 12 = 99.
    qsizetype at = l.physicalEntries + static_cast<qsizetype>(physical) * l.physicalEntrySize;
    for (quint32 i = 0; i < columns; ++i, at += l.columnEntrySize) {
        if (!c.has(at, l.columnEntrySize))
            return std::nullopt;
        StoredColumn column;
        column.type = static_cast<int>(c.u8(at));
        column.number = static_cast<int>(c.u16(at + l.columnNumber));
        column.flags = static_cast<int>(c.u8(at + l.columnFlags));
        if (l.columnExtFlags >= 0)
            column.extFlags = static_cast<int>(c.u8(at + l.columnExtFlags));
        // For other types codePage stays 0, its value for unknown.
        if (l.columnCodePage >= 0 && (column.type == kTextType || column.type == kMemoType))
            column.codePage = static_cast<int>(c.u16(at + l.columnCodePage));
        def.columns.push_back(column);
    }
    // Moves past one length-prefixed name and fails if the prefix or the name runs over the end.
    // The length counts bytes: with a two-byte prefix holding 10, the position moves by 12.
    auto skipName = [&]() {
        if (!c.has(at, l.nameLengthSize))
            return false;
        const qsizetype length = l.nameLengthSize == 1 ? c.u8(at) : c.u16(at);
        at += l.nameLengthSize + length;
        return c.has(0, at);
    };
    // The column names are not kept, but their lengths vary, so they must be walked to find where
    // the indexes start.
    for (quint32 i = 0; i < columns; ++i) {
        if (!skipName())
            return std::nullopt;
    }
    for (quint32 i = 0; i < physical; ++i, at += l.physicalSize) {
        if (!c.has(at, l.physicalSize))
            return std::nullopt;
        PhysicalIndex index;
        for (int k = 0; k < kKeysPerIndex; ++k) {
            // A slot is a 16-bit column number and an order byte, where 0 means descending. In
            // kJet4 the third slot starts at 4 + 3 * 2 = 10.
            const qsizetype key = at + l.physicalSkip + 3 * k;
            const int column = static_cast<int>(c.u16(key));
            if (column != kNoColumn)
                index.keys.push_back({column, c.u8(key + 2) == 0});
        }
        index.flags = static_cast<int>(c.u8(at + l.physicalFlags));
        def.physical.push_back(index);
    }
    for (quint32 i = 0; i < logical; ++i, at += l.logicalSize) {
        if (!c.has(at, l.logicalSize))
            return std::nullopt;
        LogicalIndex index;
        const quint32 uses = c.u32(at + l.logicalPhysical);
        // Guarantees that index.physical is a valid position in def.physical. With no physical
        // indexes, any logical one is refused.
        if (uses >= physical)
            return std::nullopt;
        index.physical = static_cast<int>(uses);
        const quint32 kind = c.u8(at + l.logicalKind);
        index.kind = kind == 1   ? LogicalKind::PrimaryKey
                     : kind == 2 ? LogicalKind::ForeignKey
                                 : LogicalKind::Plain;
        def.logical.push_back(index);
    }
    // The names follow after all the entries, in the same order, hence a second pass.
    for (LogicalIndex& index : def.logical) {
        const qsizetype start = at;
        if (!skipName())
            return std::nullopt;
        // Leaves out the length prefix; how the remaining bytes are decoded is up to the callback.
        index.name = name(bytes.mid(start + l.nameLengthSize, at - start - l.nameLengthSize));
    }
    return def;
}

} // namespace rp::import
