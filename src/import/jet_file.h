#pragma once

#include "import/jet_values.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

// Reading a Jet/Access file through mdbtools' library (libmdb). Only this file and its
// source speak to the library; what they hand out is plain data of our own.
namespace rp::import {

enum class JetType {
    Boolean,
    Byte,
    Integer,
    Long,
    Currency,
    Single,
    Double,
    DateTime,
    Binary,
    Text,
    OleObject,
    Memo,
    ReplicationId,
    Decimal,
    Unsupported, // attachment, multi-value, calculated, or a type the library does not know
};

struct JetColumn {
    QString name;
    JetType type = JetType::Unsupported;
    QString typeName;   // Jet's name of the type, for the summary; for Unsupported, why
    int textLength = 0; // characters of a Text column
    int precision = 0;  // of a Decimal
    int scale = 0;      // of a Decimal
    int codePage = 0;   // Jet 3 text: the code page the file records for it; 0 for none
    bool autoNumber = false;
    bool required = false;
    QString defaultValue; // the Jet expression as stored; empty for none
};

struct JetIndex {
    QString name;
    bool primaryKey = false;
    bool unique = false;
    std::vector<int> columns; // positions in the table's columns
    std::vector<bool> descending;
};

struct JetTableDef {
    QString name;
    std::vector<JetColumn> columns;
    std::vector<JetIndex> indexes;
    QStringList refusedIndexes; // indexes the definition holds but its damage keeps out, with why
    int definedIndexes = 0;     // the logical indexes the definition counts; -1 when unreadable
    int sharedIndexes = 0;      // relationship indexes that arrive as the index whose keys they share
    qint64 recordedRows = 0;    // the row count the table's definition records
    QStringList pageFaults;     // pages its usage map lists that cannot give their rows, with why
};

// The objects of a file that are not tables, by kind, each with its names.
struct JetObjects {
    QStringList queries;
    QStringList relationships;
    QStringList linkedTables;
    QStringList forms;
    QStringList reports;
    QStringList macros;
    QStringList modules;
};

// A value as it is written into the archive: Null, a whole number, a double, text or bytes.
// Booleans are -1/0, dates are ISO text, Replication IDs are "{...}" text.
using JetValue = std::variant<std::monostate, qint64, double, QString, QByteArray>;

class JetTableReader;

// True while this thread is inside a call of the Jet library: a fault signal then belongs to
// the library's reading of the file, otherwise to the import's own code. Safe to read from a
// signal handler.
bool insideJetLibrary();

// An open Jet/Access file. Errors are rp::Error(err::CannotOpen) naming the file and saying
// what could not be read.
class JetFile {
public:
    explicit JetFile(const std::filesystem::path& file);
    ~JetFile();
    JetFile(const JetFile&) = delete;
    JetFile& operator=(const JetFile&) = delete;

    // "Jet 3", "Jet 4", "ACE 12", ...
    QString formatName() const;
    // The same, read from a file's first page without opening it; empty when it cannot be read.
    static QString formatOf(const std::filesystem::path& file);
    // Jet 3: the character set its text is read in, and who says so.
    QString textEncoding() const;
    // The user tables, in the catalog's order (never the MSys system tables).
    QStringList tableNames() const;
    // The system tables (MSys...), which are never carried.
    QStringList systemTableNames() const;
    JetObjects otherObjects() const;
    // What is wrong with the pages of the catalog (MSysObjects): each a reason why objects it
    // lists may be unknown. Empty for a sound catalog.
    QStringList catalogFaults();
    // The definition of a table and a reader of its rows. When the table cannot be read: with
    // `whyNot`, nullptr and the reason there; without, Error(err::CannotOpen).
    std::unique_ptr<JetTableReader> openTable(const QString& name, QString* whyNot = nullptr);

private:
    friend class JetTableReader;

    // A table definition's bytes, its pages joined; empty when the chain of pages is damaged.
    QByteArray definitionBytes(unsigned long firstPage);
    // A name stored in a table definition.
    QString nameText(const QByteArray& stored) const;
    // Jet 3 text in `codePage` (the column's; 0: the file's), or in the character set the
    // environment's MDB_JET3_CHARSET names for files that record the wrong one.
    StoredText jet3Text(const unsigned char* bytes, size_t size, int codePage) const;
    struct Handle;
    struct Decoders;
    std::unique_ptr<Decoders> decoders_;
    std::unique_ptr<Handle> handle_;
    QString shownName_;
    qint64 size_ = 0; // bytes of the file
};

// Reads a table's rows one at a time, in stored order; memory does not grow with the table.
class JetTableReader {
public:
    ~JetTableReader();
    JetTableReader(const JetTableReader&) = delete;
    JetTableReader& operator=(const JetTableReader&) = delete;

    const JetTableDef& definition() const { return def_; }
    // The next row, one value per column (Null for an Unsupported one); false after the last.
    // Error(err::CannotOpen) when a value is damaged (a long value shorter than it says).
    bool next(std::vector<JetValue>& row);
    // Per column: Decimal values a double cannot hold exactly, and Date/Time values outside
    // Jet's range, written as their day count.
    const std::vector<qint64>& inexactDecimals() const { return inexactDecimals_; }
    const std::vector<qint64>& datesOutOfRange() const { return datesOutOfRange_; }
    // Per column: texts whose stored characters are not valid (a lone UTF-16 surrogate, half a
    // character, a byte the code page does not define), written with U+FFFD in their place.
    const std::vector<qint64>& textsNotWhole() const { return textsNotWhole_; }
    // Per column: memo and OLE values whose stored pages are damaged (a chain of pages that
    // ends early or comes back on itself), written as Null.
    struct DamagedValues {
        qint64 count = 0;
        std::vector<qint64> rows; // the first few, counted from 1
        QString why;              // of the first
    };
    const std::vector<DamagedValues>& damagedValues() const { return damagedValues_; }

private:
    friend class JetFile;
    struct Table;
    JetTableReader(JetFile& file, std::unique_ptr<Table> table, JetTableDef def);
    JetValue value(int column, int start, int size);
    QString text(int column, const unsigned char* bytes, size_t size);
    std::optional<QByteArray> longValue(int column);
    void noteDamagedValue(int column, const QString& why);

    JetFile& file_;
    std::unique_ptr<Table> table_;
    JetTableDef def_;
    qint64 rowsRead_ = 0;
    std::vector<qint64> inexactDecimals_;
    std::vector<qint64> datesOutOfRange_;
    std::vector<qint64> textsNotWhole_;
    std::vector<DamagedValues> damagedValues_;
};

} // namespace rp::import
