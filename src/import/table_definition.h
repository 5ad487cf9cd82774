#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

// A table's definition as the file stores it, read from its bytes: what the Jet library reads
// wrongly or not at all (which physical index each logical index uses, a column's extended
// flags, the code page of a Jet 3 text column). Pure: the bytes in, plain data out.
namespace rp::import {

struct StoredColumn {
    int type = 0;
    int number = 0;   // the number index keys name the column by
    int flags = 0;    // fixed length, nullable, AutoNumber, ...
    int extFlags = 0; // ACE: calculated, compressed text; 0 in Jet 3
    int codePage = 0; // Jet 3 text: the code page its characters are in; 0 when unknown
};

struct StoredKey {
    int column = 0; // a StoredColumn::number
    bool descending = false;
};

struct PhysicalIndex {
    std::vector<StoredKey> keys;
    int flags = 0; // unique, ignore Nulls, required
};

enum class LogicalKind { Plain, PrimaryKey, ForeignKey };

struct LogicalIndex {
    QString name;
    int physical = -1; // position in StoredDefinition::physical
    LogicalKind kind = LogicalKind::Plain;
};

struct StoredDefinition {
    std::vector<StoredColumn> columns; // in the definition's order
    std::vector<PhysicalIndex> physical;
    std::vector<LogicalIndex> logical;
};

// A physical index's flag for unique keys.
inline constexpr int kUniqueIndexFlag = 0x01;
// An ACE column whose values the database computes from an expression.
inline constexpr int kCalculatedExtFlags = 0xc0;

// `bytes` is the definition with its pages joined (the first page whole, then each following
// page without its 8-byte header). `jet3` chooses the layout; `name` turns a stored name (Jet 3:
// code-page bytes; later: UTF-16, maybe compressed) into text. Nullopt when the bytes end before
// what they declare, or a logical index points at a physical one that is not there.
std::optional<StoredDefinition> readStoredDefinition(const QByteArray& bytes, bool jet3,
                                                     const std::function<QString(const QByteArray&)>& name);

} // namespace rp::import
