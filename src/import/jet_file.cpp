#include "import/jet_file.h"

#include "import/jet_values.h"
#include "import/table_definition.h"
#include "platform/error.h"
#include "platform/host_path_text.h"

#include <QFile>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <map>
// mdbtools.h includes glib.h inside its extern "C" block, which C++ headers do not allow:
// glib.h comes first so that its guard keeps it out of there.
#include <glib.h>
#include <mdbtools.h>

namespace fs = std::filesystem;

namespace rp::import {

namespace {

constexpr int kOffsetMask = 0x1fff;              // a row's start without its flags
constexpr quint32 kLongValueLength = 0x3fffffff; // a memo or OLE header's length without its flags
constexpr int kDefinitionPage = 0x02;            // the first byte of a table definition's page
constexpr int kPageHeader = 8;                   // bytes before a continued definition's data
constexpr int kWindows1252 = 1252;
constexpr qint64 kVersionOffset = 0x14;   // the format's number in the file's first page
constexpr int kDataPage = 0x01;           // the first byte of a data page
constexpr int kOwnerOffset = 4;           // a data page's table, by its definition's page
constexpr unsigned long kCatalogPage = 2; // the definition of MSysObjects, the catalog
constexpr size_t kInlineMapBits = 5;      // a usage map of type 0: its first page, then its bits
constexpr size_t kMapPageBits = 4;        // a page of a type 1 usage map: its bits after 4 bytes
constexpr int kPagesNamed = 5;            // of a list of damaged pages, or rows, in the summary

// Calls into the library are counted, so that a fault signal can say whose code it stopped.
std::atomic<int> libraryDepth{0};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

template <class Call> decltype(auto) library(Call&& call) {
    struct Depth {
        Depth() { ++libraryDepth; }
        ~Depth() { --libraryDepth; }
        Depth(const Depth&) = delete;
        Depth& operator=(const Depth&) = delete;
    } depth;
    return call();
}

// Column type codes the library does not name.
constexpr int kBigIntType = 0x13;
constexpr int kExtendedDateTimeType = 0x14;

[[noreturn]] void unreadable(const QString& file, const QString& what) {
    throw Error(err::CannotOpen, QStringLiteral("%1: %2").arg(file, what));
}

struct TypeInfo {
    JetType type;
    const char* name;
};

TypeInfo typeOf(int libraryType) {
    switch (libraryType) {
    case MDB_BOOL:
        return {JetType::Boolean, "Yes/No"};
    case MDB_BYTE:
        return {JetType::Byte, "Byte"};
    case MDB_INT:
        return {JetType::Integer, "Integer"};
    case MDB_LONGINT:
        return {JetType::Long, "Long"};
    case MDB_MONEY:
        return {JetType::Currency, "Currency"};
    case MDB_FLOAT:
        return {JetType::Single, "Single"};
    case MDB_DOUBLE:
        return {JetType::Double, "Double"};
    case MDB_DATETIME:
        return {JetType::DateTime, "Date/Time"};
    case MDB_BINARY:
        return {JetType::Binary, "Binary"};
    case MDB_TEXT:
        return {JetType::Text, "Text"};
    case MDB_OLE:
        return {JetType::OleObject, "OLE Object"};
    case MDB_MEMO:
        return {JetType::Memo, "Memo"};
    case MDB_REPID:
        return {JetType::ReplicationId, "Replication ID"};
    case MDB_NUMERIC:
        return {JetType::Decimal, "Decimal"};
    case MDB_COMPLEX:
        return {JetType::Unsupported, "allegato o multivalore: i suoi valori stanno in tabelle nascoste"};
    case kBigIntType:
        return {JetType::Unsupported, "Numero grande, che la libreria Jet non sa leggere"};
    case kExtendedDateTimeType:
        return {JetType::Unsupported, "Data/ora estesa, che la libreria Jet non sa leggere"};
    default:
        return {JetType::Unsupported, nullptr};
    }
}

// Bytes that a value of a fixed-size type occupies in a row.
int fixedSize(JetType type) {
    switch (type) {
    case JetType::Byte:
        return 1;
    case JetType::Integer:
        return 2;
    case JetType::Long:
    case JetType::Single:
        return 4;
    case JetType::Currency:
    case JetType::Double:
    case JetType::DateTime:
        return 8;
    case JetType::ReplicationId:
        return 16;
    case JetType::Decimal:
        return 17;
    case JetType::Boolean: // its Null bit
    case JetType::Binary:
    case JetType::Text:
    case JetType::OleObject:
    case JetType::Memo:
    case JetType::Unsupported:
        break;
    }
    return 0;
}

// Objects Jet keeps for itself or hides (MSys..., ~sq_... queries of forms). Tables are told
// apart by their flags instead: a hidden "~TMPCLP" table is an ordinary one left behind.
bool isSystemName(const char* name) {
    return g_ascii_strncasecmp(name, "MSys", 4) == 0 || name[0] == '~';
}

QString property(const MdbColumn* column, const char* key) {
    const char* value = library([&] { return mdb_col_get_prop(column, key); });
    return value ? QString::fromUtf8(value) : QString();
}

MdbCatalogEntry* catalogEntry(MdbHandle* mdb, unsigned i) {
    return static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
}

// The logical indexes of a table as the file defines them, each with the keys of the physical
// index it uses; an index that cannot be carried is added to `refused` with why.
std::vector<JetIndex> tableIndexes(const StoredDefinition& layout, const MdbTableDef* t, JetTableDef& def) {
    std::vector<bool> physicalUsed(layout.physical.size(), false);
    for (const LogicalIndex& logical : layout.logical) {
        if (logical.kind != LogicalKind::ForeignKey)
            physicalUsed[static_cast<size_t>(logical.physical)] = true;
    }
    std::vector<JetIndex> indexes;
    for (const LogicalIndex& logical : layout.logical) {
        const auto physical = static_cast<size_t>(logical.physical);
        // A relationship's index on keys another index already has is that index.
        if (logical.kind == LogicalKind::ForeignKey && physicalUsed[physical]) {
            ++def.sharedIndexes;
            continue;
        }
        physicalUsed[physical] = true;
        const PhysicalIndex& keys = layout.physical[physical];
        JetIndex index;
        index.name = logical.name;
        index.primaryKey = logical.kind == LogicalKind::PrimaryKey;
        index.unique = index.primaryKey || (keys.flags & kUniqueIndexFlag) != 0;
        for (const StoredKey& key : keys.keys) {
            for (unsigned i = 0; i < t->num_cols; ++i) {
                const auto* c = static_cast<const MdbColumn*>(g_ptr_array_index(t->columns, i));
                if (c->col_num == key.column) {
                    index.columns.push_back(static_cast<int>(i));
                    index.descending.push_back(key.descending);
                }
            }
        }
        if (!keys.keys.empty() && index.columns.size() == keys.keys.size())
            indexes.push_back(index);
        else
            def.refusedIndexes << QStringLiteral("%1 (la sua definizione nomina una colonna che la tabella "
                                                 "non ha: il file è danneggiato)")
                                      .arg(index.name);
    }
    for (size_t i = 0; i < physicalUsed.size(); ++i) {
        if (!physicalUsed[i])
            def.refusedIndexes << QStringLiteral("n. %1 (la definizione della tabella lo contiene ma nessun "
                                                 "indice lo usa: il file è danneggiato)")
                                      .arg(i + 1);
    }
    return indexes;
}

quint32 le16(const unsigned char* bytes) {
    return bytes[0] | static_cast<quint32>(bytes[1]) << 8;
}

quint32 le32(const unsigned char* bytes) {
    return le16(bytes) | le16(bytes + 2) << 16;
}

// "3, 9, 12" or "3, 9, 12, 15, 20, ...".
template <class Number> QString someOf(const std::vector<Number>& numbers) {
    QStringList shown;
    for (size_t i = 0; i < numbers.size() && i < kPagesNamed; ++i)
        shown << QString::number(numbers[i]);
    if (numbers.size() > kPagesNamed)
        shown << QStringLiteral("...");
    return shown.join(QStringLiteral(", "));
}

// A data page's row offsets: each row starts after the offsets and ends where the row before it
// starts (rows fill a page from its end). A page that breaks this hands the library rows that
// are not there, or none.
bool rowsInPlace(const unsigned char* page, quint32 pageSize, quint32 rowCountOffset) {
    const quint32 rows = le16(page + rowCountOffset);
    const quint32 firstFree = rowCountOffset + 2 + 2 * rows;
    if (firstFree > pageSize)
        return false;
    quint32 end = pageSize;
    for (quint32 i = 0; i < rows; ++i) {
        const quint32 start = le16(page + rowCountOffset + 2 + 2 * i) & kOffsetMask;
        if (start < firstFree || start > end)
            return false;
        end = start;
    }
    return true;
}

// Checks every page a table's usage map lists as the library would need it to read the rows:
// within the file, a data page of that table, its rows in place. The library skips such a page
// or stops at it without a word, and the rows it held would be lost unseen. Pages are read into
// the library's second page buffer, which no row being read depends on. Each page is read once,
// and the listing stops at the first page past the file's end: a damaged map costs no more
// than the file's pages.
QStringList pageFaults(MdbHandle* mdb, const MdbTableDef* t, qint64 fileSize) {
    const auto pageSize = static_cast<quint32>(mdb->fmt->pg_size);
    const quint64 filePages = static_cast<quint64>(fileSize) / pageSize;
    const unsigned char* map = t->usage_map;
    const size_t mapSize = t->map_sz;
    if (!map || mapSize < kInlineMapBits)
        return {QStringLiteral("la mappa delle sue pagine non si può leggere")};
    QStringList faults;
    std::vector<quint32> listed;
    std::optional<quint64> beyondEnd;
    auto list = [&](quint64 page) {
        if (page >= filePages) {
            beyondEnd = page;
            return false;
        }
        listed.push_back(static_cast<quint32>(page));
        return true;
    };
    auto readPage = [&](quint64 page) {
        return page < filePages && library([&] {
                                       return mdb_read_alt_pg(mdb, static_cast<unsigned long>(page));
                                   }) == static_cast<ssize_t>(pageSize);
    };
    if (map[0] == 0) {
        const quint64 first = le32(map + 1);
        for (quint64 bit = 0; bit < (mapSize - kInlineMapBits) * 8; ++bit) {
            if ((map[kInlineMapBits + bit / 8] & (1u << bit % 8)) && !list(first + bit))
                break;
        }
    } else if (map[0] == 1) {
        // Each entry names a page whose bits stand for the next stretch of the file's pages.
        const quint64 bits = (pageSize - kMapPageBits) * 8;
        std::vector<unsigned char> bitmap(pageSize - kMapPageBits);
        for (size_t entry = 0; entry < (mapSize - 1) / 4 && !beyondEnd; ++entry) {
            const quint32 mapPage = le32(map + 1 + 4 * entry);
            if (mapPage == 0)
                continue;
            if (!readPage(mapPage)) {
                faults << QStringLiteral("la pagina %1 della mappa delle sue pagine non si può leggere")
                              .arg(mapPage);
                continue;
            }
            std::memcpy(bitmap.data(), mdb->alt_pg_buf + kMapPageBits, bitmap.size());
            for (quint64 bit = 0; bit < bits; ++bit) {
                if ((bitmap[bit / 8] & (1u << bit % 8)) && !list(entry * bits + bit))
                    break;
            }
        }
    } else {
        return {QStringLiteral("la mappa delle sue pagine è di un tipo sconosciuto (%1)").arg(map[0])};
    }

    std::vector<quint32> unreadablePages;
    std::vector<quint32> foreign;
    std::vector<quint32> rowsMisplaced;
    const auto owner = static_cast<quint32>(t->entry->table_pg);
    for (const quint32 page : listed) {
        if (!readPage(page)) {
            unreadablePages.push_back(page);
            continue;
        }
        const unsigned char* bytes = mdb->alt_pg_buf;
        if (bytes[0] != kDataPage || le32(bytes + kOwnerOffset) != owner)
            foreign.push_back(page);
        else if (!rowsInPlace(bytes, pageSize, mdb->fmt->row_count_offset))
            rowsMisplaced.push_back(page);
    }
    if (beyondEnd)
        faults << QStringLiteral("la mappa delle sue pagine ne elenca oltre la fine del file (dalla n. %1, "
                                 "e il file ne ha %2): il file è troncato")
                      .arg(*beyondEnd)
                      .arg(filePages);
    if (!unreadablePages.empty())
        faults << QStringLiteral("%1 sue pagine di dati non si possono leggere (n. %2)")
                      .arg(unreadablePages.size())
                      .arg(someOf(unreadablePages));
    if (!foreign.empty())
        faults << QStringLiteral("%1 pagine che la mappa delle sue pagine elenca non sono sue pagine di "
                                 "dati (n. %2)")
                      .arg(foreign.size())
                      .arg(someOf(foreign));
    if (!rowsMisplaced.empty())
        faults << QStringLiteral("%1 sue pagine di dati hanno l'elenco delle righe danneggiato (n. %2)")
                      .arg(rowsMisplaced.size())
                      .arg(someOf(rowsMisplaced));
    return faults;
}

// MSysObjects, the catalog, read as the library reads it from its definition's page: the
// library's own entry for it is one of the rows a damaged catalog may lose. `def` is null when
// the definition cannot be read.
struct CatalogTable {
    MdbCatalogEntry entry{};
    MdbTableDef* def = nullptr;
    explicit CatalogTable(MdbHandle* mdb) {
        entry.mdb = mdb;
        entry.object_type = MDB_TABLE;
        entry.table_pg = kCatalogPage;
        std::strncpy(entry.object_name, "MSysObjects", MDB_MAX_OBJ_NAME);
        def = library([&] { return mdb_read_table(&entry); });
    }
    ~CatalogTable() {
        if (def)
            library([&] { mdb_free_tabledef(def); });
    }
    CatalogTable(const CatalogTable&) = delete; // the definition points at `entry`
    CatalogTable& operator=(const CatalogTable&) = delete;
};

// Properties as the library reads them (a "KKD" or "MR2" signature, then blocks: a list of
// names, then per object its values): whether every length they declare stays inside them. The
// library walks them by those lengths with no check of its own: one of zero loops without end,
// one past the end reads memory it never set. Returns what is wrong; empty when nothing is.
QString propertiesFault(const QByteArray& stored) {
    const auto* p = reinterpret_cast<const unsigned char*>(stored.constData());
    const qsizetype size = stored.size();
    if (size < 4 || (std::memcmp(p, "KKD", 4) != 0 && std::memcmp(p, "MR2", 4) != 0))
        return {}; // not properties the library knows: it leaves them unread
    constexpr quint32 kNames = 0x80;
    constexpr qsizetype kBlockHead = 6;
    constexpr qsizetype kEntryHead = 8;
    qsizetype names = -1;
    for (qsizetype at = 4; at < size;) {
        const quint32 blockSize = at + kBlockHead <= size ? le32(p + at) : 0;
        if (blockSize < kBlockHead || blockSize > static_cast<quint64>(size - at))
            return QStringLiteral("un loro blocco dichiara una lunghezza che esce dal valore");
        const unsigned char* block = p + at + kBlockHead;
        const qsizetype blockData = blockSize - kBlockHead;
        const quint32 type = le16(p + at + 4);
        if (type == kNames) {
            names = 0;
            for (qsizetype q = 0; q < blockData; ++names) {
                if (q + 2 > blockData)
                    return QStringLiteral("il loro elenco dei nomi esce dal suo blocco");
                q += 2 + le16(block + q);
                if (q > blockData)
                    return QStringLiteral("il loro elenco dei nomi esce dal suo blocco");
            }
        } else if ((type == 0 || type == 1) && names >= 0) {
            if (blockData < kBlockHead || kBlockHead + le16(block + 4) > blockData)
                return QStringLiteral("il nome di un loro oggetto esce dal suo blocco");
            for (qsizetype q = kBlockHead + le16(block + 4); q < blockData;) {
                if (q + kEntryHead > blockData)
                    return QStringLiteral("una loro voce esce dal suo blocco");
                const qsizetype entry = le16(block + q);
                if (le16(block + q + 4) >= names || q + kEntryHead + le16(block + q + 6) > blockData)
                    break; // where the library stops too
                if (entry < kEntryHead)
                    return QStringLiteral("una loro voce dichiara una lunghezza di %1 byte").arg(entry);
                q += entry;
            }
        }
        at += blockSize;
    }
    return {};
}

// The library reads each catalog row's properties (LvProp) with no bounds of its own: it
// follows their chain of pages until it ends, and walks them by the lengths they declare (see
// above). Each row's properties are gathered and walked here first, every link of a chain
// remembered, before the library reads the catalog. Returns what is wrong with the first that
// it could not read; empty when it can read them all.
QString catalogPropertiesFault(MdbHandle* mdb, qint64 fileSize) {
    const auto pageSize = static_cast<qsizetype>(mdb->fmt->pg_size);
    if (kCatalogPage >= static_cast<quint64>(fileSize / pageSize))
        return {};
    const CatalogTable catalog(mdb);
    MdbTableDef* t = catalog.def;
    if (!t || !library([&] { return mdb_read_columns(t); }))
        return {};
    MdbColumn* properties = nullptr;
    for (unsigned i = 0; i < t->num_cols; ++i) {
        auto* c = static_cast<MdbColumn*>(g_ptr_array_index(t->columns, i));
        if (g_ascii_strcasecmp(c->name, "LvProp") == 0)
            properties = c;
    }
    if (!properties)
        return {};
    // A row of another page, read as the library reads it: empty when it cannot be found.
    auto pageRow = [&](quint32 link) {
        void* page = nullptr;
        int at = 0;
        size_t size = 0;
        if (library([&] { return mdb_find_pg_row(mdb, static_cast<int>(link), &page, &at, &size); }) != 0)
            return QByteArray();
        return QByteArray(static_cast<const char*>(page) + at, static_cast<qsizetype>(size));
    };
    library([&] { mdb_rewind_table(t); });
    for (qint64 row = 1; library([&] { return mdb_fetch_row(t); }); ++row) {
        // Set by the row's reading even when the column is not bound; 0 for Null.
        const int start = properties->cur_value_start;
        const int length = properties->cur_value_len;
        if (length == 0)
            continue;
        if (length < MDB_MEMO_OVERHEAD || start < 0 || start + length > pageSize)
            return QStringLiteral("le proprietà della riga n. %1 del catalogo sono più corte di quanto "
                                  "dichiarano")
                .arg(row);
        const QByteArray header(reinterpret_cast<const char*>(mdb->pg_buf) + start, MDB_MEMO_OVERHEAD);
        const auto* h = reinterpret_cast<const unsigned char*>(header.constData());
        const quint32 flags = le32(h) & ~kLongValueLength;
        QByteArray stored;
        if (flags & 0x80000000u) { // held in the row
            stored = QByteArray(reinterpret_cast<const char*>(mdb->pg_buf) + start + MDB_MEMO_OVERHEAD,
                                length - MDB_MEMO_OVERHEAD);
        } else if (flags & 0x40000000u) { // on one page
            stored = pageRow(le32(h + 4));
        } else if (flags == 0) { // on a chain of pages, each piece naming the next
            QSet<quint32> seen;
            for (quint32 link = le32(h + 4); link != 0;) {
                if (seen.contains(link))
                    return QStringLiteral("le proprietà della riga n. %1 del catalogo stanno su una catena "
                                          "di pagine che torna su se stessa (pagina %2, riga %3)")
                        .arg(row)
                        .arg(link >> 8)
                        .arg(link & 0xff);
                seen.insert(link);
                const QByteArray piece = pageRow(link);
                if (piece.size() < 4)
                    break;
                stored += piece.mid(4);
                link = le32(reinterpret_cast<const unsigned char*>(piece.constData()));
            }
        }
        if (const QString fault = propertiesFault(stored); !fault.isEmpty())
            return QStringLiteral("le proprietà della riga n. %1 del catalogo sono danneggiate: %2")
                .arg(row)
                .arg(fault);
    }
    return {};
}

QString versionName(int version) {
    switch (version) {
    case MDB_VER_JET3:
        return QStringLiteral("Jet 3");
    case MDB_VER_JET4:
        return QStringLiteral("Jet 4");
    case MDB_VER_ACCDB_2007:
        return QStringLiteral("ACE 12");
    case MDB_VER_ACCDB_2010:
        return QStringLiteral("ACE 14");
    case MDB_VER_ACCDB_2013:
        return QStringLiteral("ACE 15");
    case MDB_VER_ACCDB_2016:
        return QStringLiteral("ACE 16");
    case MDB_VER_ACCDB_2019:
        return QStringLiteral("ACE 17");
    default:
        return QStringLiteral("Jet (version %1)").arg(version);
    }
}

} // namespace

bool insideJetLibrary() {
    return libraryDepth.load(std::memory_order_relaxed) > 0;
}

struct JetFile::Handle {
    MdbHandle* mdb = nullptr;
    ~Handle() {
        if (mdb)
            library([&] { mdb_close(mdb); });
    }
};

struct JetTableReader::Table {
    MdbTableDef* def = nullptr;
    std::vector<MdbField> fields;
    ~Table() {
        if (def)
            library([&] { mdb_free_tabledef(def); });
    }
};

// Converters from Jet 3 code pages to UTF-8, opened once per file and code page.
struct JetFile::Decoders {
    QByteArray override; // MDB_JET3_CHARSET, when set
    std::map<QByteArray, iconv_t> open;
    ~Decoders() {
        for (const auto& [name, cd] : open) {
            if (cd != reinterpret_cast<iconv_t>(-1))
                iconv_close(cd);
        }
    }
    iconv_t converter(const QByteArray& charset) {
        const auto found = open.find(charset);
        if (found != open.end())
            return found->second;
        return open[charset] = iconv_open("UTF-8", charset.constData());
    }
};

JetFile::JetFile(const fs::path& file)
    : decoders_(std::make_unique<Decoders>())
    , handle_(std::make_unique<Handle>())
    , shownName_(hostPathText(file)) {
    // Text always comes out in UTF-8: a target character set chosen for mdbtools' own tools
    // in the environment must not change what is written.
    qunsetenv("MDBICONV");
    qunsetenv("MDB_ICONV");
    decoders_->override = qgetenv("MDB_JET3_CHARSET");
    std::error_code ec;
    size_ = static_cast<qint64>(fs::file_size(file, ec));
    handle_->mdb = library([&] { return mdb_open(file.c_str(), MDB_NOFLAGS); });
    if (!handle_->mdb)
        unreadable(
            shownName_,
            QStringLiteral("la libreria Jet non riesce ad aprirlo (danneggiato, o non è un file Jet)"));
    // An ACE file with a key in its header has its pages encrypted with a password, which the
    // library cannot undo: said as such, not as damage.
    if (handle_->mdb->f->jet_version >= MDB_VER_ACCDB_2007 && handle_->mdb->f->db_key != 0)
        unreadable(shownName_,
                   QStringLiteral("è cifrato con una password (%1): va aperto con Access e salvato "
                                  "senza password prima di importarlo")
                       .arg(formatName()));
    if (const QString fault = catalogPropertiesFault(handle_->mdb, size_); !fault.isEmpty())
        unreadable(shownName_, QStringLiteral("%1, e la libreria Jet non le saprebbe leggere: il file è "
                                              "danneggiato")
                                   .arg(fault));
    if (!library([&] { return mdb_read_catalog(handle_->mdb, MDB_ANY); }))
        unreadable(shownName_,
                   QStringLiteral("il suo catalogo non si può leggere (il file è danneggiato o cifrato)"));
}

JetFile::~JetFile() = default;

QString JetFile::textEncoding() const {
    if (!decoders_->override.isEmpty())
        return QStringLiteral("%1, indicata dalla variabile d'ambiente MDB_JET3_CHARSET")
            .arg(QString::fromLocal8Bit(decoders_->override));
    const int codePage = handle_->mdb->f->code_page;
    return codePage == 0 || codePage == kWindows1252
               ? QStringLiteral("Windows-1252, quella che il file dichiara")
               : QStringLiteral("della code page %1, quella che il file dichiara").arg(codePage);
}

StoredText JetFile::jet3Text(const unsigned char* bytes, size_t size, int codePage) const {
    if (codePage == 0)
        codePage = handle_->mdb->f->code_page;
    if (decoders_->override.isEmpty() && (codePage == 0 || codePage == kWindows1252))
        return {windows1252Text(bytes, size), true};
    const QByteArray charset =
        decoders_->override.isEmpty() ? "CP" + QByteArray::number(codePage) : decoders_->override;
    iconv_t cd = decoders_->converter(charset);
    if (cd == reinterpret_cast<iconv_t>(-1)) // a code page this system cannot convert
        return {windows1252Text(bytes, size), false};
    StoredText result;
    std::string out(size * 4 + 16, '\0');
    auto* in = reinterpret_cast<char*>(const_cast<unsigned char*>(bytes));
    size_t inLeft = size;
    while (inLeft > 0) {
        char* to = out.data();
        size_t outLeft = out.size();
        const size_t n = iconv(cd, &in, &inLeft, &to, &outLeft);
        result.text += QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size() - outLeft));
        if (n == static_cast<size_t>(-1) && errno != E2BIG) {
            // A byte the code page does not define, or half a character at the end.
            result.text += QChar(0xfffd);
            result.whole = false;
            ++in;
            --inLeft;
        }
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return result;
}

QByteArray JetFile::definitionBytes(unsigned long firstPage) {
    MdbHandle* mdb = handle_->mdb;
    const qsizetype pageSize = mdb->fmt->pg_size;
    const auto pages = static_cast<unsigned long>(size_ / pageSize);
    QByteArray bytes;
    std::vector<unsigned long> seen; // a chain that comes back to a page is damaged
    for (unsigned long page = firstPage; page != 0;) {
        if (page >= pages || std::find(seen.begin(), seen.end(), page) != seen.end())
            return {};
        seen.push_back(page);
        if (library([&] { return mdb_read_pg(mdb, page); }) != pageSize || mdb->pg_buf[0] != kDefinitionPage)
            return {};
        const auto* data = reinterpret_cast<const char*>(mdb->pg_buf);
        if (bytes.isEmpty())
            bytes.append(data, pageSize);
        else
            bytes.append(data + kPageHeader, pageSize - kPageHeader);
        page = static_cast<quint32>(mdb_get_int32(mdb->pg_buf, 4));
    }
    return bytes;
}

QString JetFile::nameText(const QByteArray& stored) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(stored.constData());
    const auto size = static_cast<size_t>(stored.size());
    if (handle_->mdb->f->jet_version == MDB_VER_JET3)
        return jet3Text(bytes, size, handle_->mdb->f->code_page).text;
    return jet4Text(bytes, size).text;
}

QString JetFile::formatName() const {
    return versionName(static_cast<int>(handle_->mdb->f->jet_version));
}

QString JetFile::formatOf(const fs::path& file) {
    QFile f(QString::fromStdString(file.string()));
    char version = 0;
    if (!f.open(QIODevice::ReadOnly) || !f.seek(kVersionOffset) || !f.getChar(&version))
        return {};
    return versionName(static_cast<unsigned char>(version));
}

QStringList JetFile::tableNames() const {
    MdbHandle* mdb = handle_->mdb;
    QStringList names;
    for (unsigned i = 0; i < mdb->num_catalog; ++i) {
        MdbCatalogEntry* entry = catalogEntry(mdb, i);
        if (mdb_is_user_table(entry))
            names << QString::fromUtf8(entry->object_name);
    }
    return names;
}

QStringList JetFile::systemTableNames() const {
    MdbHandle* mdb = handle_->mdb;
    QStringList names;
    for (unsigned i = 0; i < mdb->num_catalog; ++i) {
        MdbCatalogEntry* entry = catalogEntry(mdb, i);
        if (mdb_is_system_table(entry))
            names << QString::fromUtf8(entry->object_name);
    }
    return names;
}

JetObjects JetFile::otherObjects() const {
    MdbHandle* mdb = handle_->mdb;
    JetObjects objects;
    for (unsigned i = 0; i < mdb->num_catalog; ++i) {
        MdbCatalogEntry* entry = catalogEntry(mdb, i);
        if (isSystemName(entry->object_name))
            continue;
        const QString name = QString::fromUtf8(entry->object_name);
        switch (entry->object_type) {
        case MDB_QUERY:
            objects.queries << name;
            break;
        case MDB_RELATIONSHIP:
            objects.relationships << name;
            break;
        case MDB_LINKED_TABLE:
            objects.linkedTables << name;
            break;
        case MDB_FORM:
            objects.forms << name;
            break;
        case MDB_REPORT:
            objects.reports << name;
            break;
        case MDB_MACRO:
            objects.macros << name;
            break;
        case MDB_MODULE:
            objects.modules << name;
            break;
        default:
            break;
        }
    }
    return objects;
}

QStringList JetFile::catalogFaults() {
    MdbHandle* mdb = handle_->mdb;
    if (kCatalogPage >= static_cast<unsigned long>(size_ / mdb->fmt->pg_size))
        return {QStringLiteral("la sua definizione è oltre la fine del file (il file è troncato)")};
    const CatalogTable catalog(mdb);
    if (!catalog.def)
        return {QStringLiteral("la sua definizione non si può leggere")};
    return pageFaults(mdb, catalog.def, size_);
}

std::unique_ptr<JetTableReader> JetFile::openTable(const QString& name, QString* whyNot) {
    MdbHandle* mdb = handle_->mdb;
    const QByteArray utf8 = name.toUtf8();
    MdbCatalogEntry* entry = nullptr;
    for (unsigned i = 0; i < mdb->num_catalog && !entry; ++i) {
        MdbCatalogEntry* e = catalogEntry(mdb, i);
        if (e->object_type == MDB_TABLE && utf8 == e->object_name)
            entry = e;
    }
    auto fail = [&](const QString& why) -> std::unique_ptr<JetTableReader> {
        if (!whyNot)
            unreadable(QStringLiteral("%1, tabella %2").arg(shownName_, name), why);
        *whyNot = why;
        return nullptr;
    };
    if (!entry)
        return fail(QStringLiteral("la tabella non è nel catalogo"));

    // The library reads a page past the end as the page it read last, which may be another
    // table's definition.
    if (entry->table_pg >= static_cast<unsigned long>(size_ / mdb->fmt->pg_size))
        return fail(QStringLiteral("la sua definizione è oltre la fine del file (il file è troncato)"));
    auto table = std::make_unique<JetTableReader::Table>();
    table->def = library([&] { return mdb_read_table(entry); });
    if (!table->def)
        return fail(QStringLiteral("la sua definizione non si può leggere (il file è danneggiato)"));
    MdbTableDef* t = table->def;
    if (!library([&] { return mdb_read_columns(t); }))
        return fail(QStringLiteral("le sue colonne non si possono leggere (il file è danneggiato)"));
    // The library's own reading of the indexes pairs the n-th logical index with the n-th
    // physical one, which is wrong wherever two logical indexes share one: they are read here
    // from the definition's bytes instead, as are the flags the library does not keep.
    const QByteArray stored = definitionBytes(entry->table_pg);
    const bool jet3 = mdb->f->jet_version == MDB_VER_JET3;
    const std::optional<StoredDefinition> layout =
        readStoredDefinition(stored, jet3, [&](const QByteArray& bytes) { return nameText(bytes); });
    library([&] { mdb_rewind_table(t); });
    table->fields.resize(std::max(t->num_cols, 1u));

    JetTableDef def;
    def.name = name;
    def.recordedRows = t->num_rows;
    def.pageFaults = pageFaults(mdb, t, size_);
    const bool hasCalculatedFields = mdb->f->jet_version >= MDB_VER_ACCDB_2010;
    auto storedColumn = [&](int number) -> const StoredColumn* {
        if (!layout)
            return nullptr;
        for (const StoredColumn& c : layout->columns) {
            if (c.number == number)
                return &c;
        }
        return nullptr;
    };
    for (unsigned i = 0; i < t->num_cols; ++i) {
        const auto* c = static_cast<const MdbColumn*>(g_ptr_array_index(t->columns, i));
        const TypeInfo info = typeOf(c->col_type);
        const StoredColumn* s = storedColumn(c->col_num);
        JetColumn column;
        column.name = QString::fromUtf8(c->name);
        column.type = info.type;
        column.typeName =
            info.name ? QString::fromUtf8(info.name) : QStringLiteral("tipo sconosciuto %1").arg(c->col_type);
        column.textLength = jet3 ? c->col_size : c->col_size / 2; // Jet 4 counts bytes of UCS-2
        column.codePage = s ? s->codePage : 0;
        // The library reads a Decimal's precision and scale each into the other's field.
        column.precision = c->col_scale;
        column.scale = c->col_prec;
        // A calculated field (ACE 14 and later, marked in the column's flags) stores its result
        // wrapped with the expression's bookkeeping, which the library reads as if it were the
        // plain value. An Expression property alone makes no calculated field.
        if (hasCalculatedFields && s && (s->extFlags & kCalculatedExtFlags) != 0 &&
            info.type != JetType::Unsupported) {
            column.type = JetType::Unsupported;
            column.typeName = QStringLiteral("campo calcolato, che la libreria Jet non sa leggere: si "
                                             "ricalcola dalla sua espressione, "
                                             "%1")
                                  .arg(property(c, "Expression"));
        }
        column.autoNumber = (info.type == JetType::Long && c->is_long_auto) ||
                            (info.type == JetType::ReplicationId && c->is_uuid_auto);
        // A Yes/No value is never Null in Jet.
        column.required =
            info.type == JetType::Boolean || property(c, "Required").startsWith(u'y', Qt::CaseInsensitive);
        column.defaultValue = property(c, "DefaultValue");
        def.columns.push_back(column);
    }
    // Jet allows no control character in a name: an index named with one, or with none, is read
    // from bytes that are not names, as where the definition's count of indexes is wrong.
    const bool namesReadable =
        layout && std::all_of(layout->logical.begin(), layout->logical.end(), [](const LogicalIndex& index) {
            return !index.name.isEmpty() && std::none_of(index.name.begin(), index.name.end(),
                                                         [](QChar c) { return c.unicode() < 0x20; });
        });
    if (!layout) {
        def.definedIndexes = -1;
        def.refusedIndexes << QStringLiteral(
            "ogni indice (la definizione della tabella non si può leggere per "
            "intero: il file è danneggiato)");
    } else if (!namesReadable) {
        def.definedIndexes = -1;
        def.refusedIndexes << QStringLiteral(
            "ogni indice (i nomi degli indici nella definizione della tabella "
            "non sono nomi: il file è danneggiato)");
    } else {
        def.definedIndexes = static_cast<int>(layout->logical.size());
        def.indexes = tableIndexes(*layout, t, def);
    }
    return std::unique_ptr<JetTableReader>(new JetTableReader(*this, std::move(table), std::move(def)));
}

JetTableReader::JetTableReader(JetFile& file, std::unique_ptr<Table> table, JetTableDef def)
    : file_(file)
    , table_(std::move(table))
    , def_(std::move(def))
    , inexactDecimals_(def_.columns.size(), 0)
    , datesOutOfRange_(def_.columns.size(), 0)
    , textsNotWhole_(def_.columns.size(), 0)
    , damagedValues_(def_.columns.size()) {}

JetTableReader::~JetTableReader() = default;

bool JetTableReader::next(std::vector<JetValue>& row) {
    MdbTableDef* t = table_->def;
    MdbHandle* mdb = t->entry->mdb;
    if (!library([&] { return mdb_fetch_row(t); }))
        return false;
    ++rowsRead_;
    const QString where =
        QStringLiteral("%1, tabella %2, riga %3").arg(file_.shownName_, def_.name).arg(rowsRead_);

    // The library binds values as text only; the row is read again for each value's bytes and
    // its Null flag (an empty text and a Null look alike otherwise).
    int start = 0;
    size_t size = 0;
    if (library([&] { return mdb_find_row(mdb, static_cast<int>(t->cur_row) - 1, &start, &size); }) != 0 ||
        library([&] { return mdb_crack_row(t, start & kOffsetMask, size, table_->fields.data()); }) < 0)
        unreadable(where, QStringLiteral("la riga non si può leggere (il file è danneggiato)"));

    const int columns = static_cast<int>(def_.columns.size());
    row.assign(def_.columns.size(), JetValue());
    for (int i = 0; i < columns; ++i) {
        const MdbField& field = table_->fields[static_cast<size_t>(i)];
        const int column = field.colnum;
        if (column < 0 || column >= columns)
            continue;
        if (def_.columns[static_cast<size_t>(column)].type == JetType::Boolean) {
            // A Yes/No value is its Null bit: set for Yes.
            row[static_cast<size_t>(column)] = qint64{field.is_null ? 0 : -1};
            continue;
        }
        if (field.is_null)
            continue;
        if (field.start < 0 || field.siz < 0 || field.start + field.siz > mdb->fmt->pg_size)
            unreadable(where, QStringLiteral("il valore di %1 esce dalla sua pagina (il file è danneggiato)")
                                  .arg(def_.columns[static_cast<size_t>(column)].name));
        row[static_cast<size_t>(column)] = value(column, field.start, field.siz);
    }
    return true;
}

JetValue JetTableReader::value(int column, int start, int size) {
    const JetColumn& c = def_.columns[static_cast<size_t>(column)];
    MdbHandle* mdb = table_->def->entry->mdb;
    unsigned char* bytes = mdb->pg_buf + start;
    if (size < fixedSize(c.type))
        unreadable(QStringLiteral("%1, tabella %2, riga %3").arg(file_.shownName_, def_.name).arg(rowsRead_),
                   QStringLiteral("il valore di %1 è troppo corto per il suo tipo (il file è danneggiato)")
                       .arg(c.name));
    switch (c.type) {
    case JetType::Byte:
        return qint64{mdb_get_byte(bytes, 0)};
    case JetType::Integer:
        return qint64{static_cast<qint16>(mdb_get_int16(bytes, 0))};
    case JetType::Long:
        return qint64{static_cast<qint32>(mdb_get_int32(bytes, 0))};
    case JetType::Currency: {
        const auto low = static_cast<quint32>(mdb_get_int32(bytes, 0));
        const auto high = static_cast<qint32>(mdb_get_int32(bytes, 4));
        return currencyValue(
            static_cast<qint64>((static_cast<quint64>(static_cast<qint64>(high)) << 32) | low));
    }
    case JetType::Single:
        return singleValue(mdb_get_single(bytes, 0));
    case JetType::Double:
        return mdb_get_double(bytes, 0);
    case JetType::DateTime: {
        const double days = mdb_get_double(bytes, 0);
        if (std::optional<QString> text = dateTimeText(days))
            return *text;
        ++datesOutOfRange_[static_cast<size_t>(column)];
        return days;
    }
    case JetType::Decimal: {
        const std::optional<QString> text = decimalText(bytes, c.scale);
        const std::optional<DecimalValue> decimal = text ? decimalValue(*text) : std::nullopt;
        if (!decimal)
            unreadable(
                QStringLiteral("%1, tabella %2, riga %3").arg(file_.shownName_, def_.name).arg(rowsRead_),
                QStringLiteral("il valore Decimal di %1 non si può leggere (il file è danneggiato)")
                    .arg(c.name));
        if (!decimal->exact)
            ++inexactDecimals_[static_cast<size_t>(column)];
        return decimal->value;
    }
    case JetType::ReplicationId:
        return guidText(bytes);
    case JetType::Binary:
        return QByteArray(reinterpret_cast<const char*>(bytes), size);
    case JetType::Text:
        return text(column, bytes, static_cast<size_t>(size));
    case JetType::OleObject: {
        if (size == 0)
            return QByteArray("");
        std::optional<QByteArray> stored = longValue(column);
        return stored ? JetValue(std::move(*stored)) : JetValue();
    }
    case JetType::Memo: {
        if (size == 0)
            return QStringLiteral("");
        const std::optional<QByteArray> stored = longValue(column);
        if (!stored)
            return {};
        return text(column, reinterpret_cast<const unsigned char*>(stored->constData()),
                    static_cast<size_t>(stored->size()));
    }
    case JetType::Boolean:
    case JetType::Unsupported:
        break;
    }
    return {};
}

QString JetTableReader::text(int column, const unsigned char* bytes, size_t size) {
    if (size == 0)
        return QStringLiteral("");
    MdbHandle* mdb = table_->def->entry->mdb;
    if (mdb->f->jet_version != MDB_VER_JET3) {
        // UTF-16, read here: the library's conversion turns characters outside the Basic
        // Multilingual Plane into '?'.
        StoredText stored = jet4Text(bytes, size);
        if (!stored.whole)
            ++textsNotWhole_[static_cast<size_t>(column)];
        return stored.text;
    }
    StoredText stored = file_.jet3Text(bytes, size, def_.columns[static_cast<size_t>(column)].codePage);
    if (!stored.whole)
        ++textsNotWhole_[static_cast<size_t>(column)];
    return stored.text;
}

void JetTableReader::noteDamagedValue(int column, const QString& why) {
    DamagedValues& damaged = damagedValues_[static_cast<size_t>(column)];
    if (damaged.count++ == 0)
        damaged.why = why;
    if (damaged.rows.size() < kPagesNamed)
        damaged.rows.push_back(rowsRead_);
}

// The bytes of a memo or OLE value, which the row holds inline or points to on pages of their
// own; nullopt, the value named as damaged, when those pages do not hold what the row says.
std::optional<QByteArray> JetTableReader::longValue(int column) {
    MdbHandle* mdb = table_->def->entry->mdb;
    auto* c = static_cast<MdbColumn*>(g_ptr_array_index(table_->def->columns, static_cast<unsigned>(column)));
    if (c->cur_value_len < MDB_MEMO_OVERHEAD || c->cur_value_start < 0 ||
        c->cur_value_start + MDB_MEMO_OVERHEAD > mdb->fmt->pg_size) {
        noteDamagedValue(column, QStringLiteral("è troppo corto per il suo tipo"));
        return std::nullopt;
    }
    unsigned char header[MDB_MEMO_OVERHEAD];
    std::memcpy(header, mdb->pg_buf + c->cur_value_start, sizeof header);
    const qsizetype declared = static_cast<quint32>(mdb_get_int32(header, 0)) & kLongValueLength;
    // No value is longer than the file that holds it: a length beyond it is damage, found
    // before any memory is taken for it.
    if (declared > file_.size_) {
        noteDamagedValue(column, QStringLiteral("dichiara %1 byte, più dell'intero file").arg(declared));
        return std::nullopt;
    }

    // The library copies each piece into the column's bound buffer; nothing else is bound.
    std::vector<char> piece(MDB_PGSIZE);
    c->bind_ptr = piece.data();
    struct Unbind {
        MdbColumn* column;
        ~Unbind() { column->bind_ptr = nullptr; }
    } unbind{c};
    QByteArray bytes;
    size_t n = library([&] { return mdb_ole_read(mdb, c, header, piece.size()); });
    bytes.append(piece.data(), static_cast<qsizetype>(std::min(n, piece.size())));
    // The pieces are chained by their page and row: a chain that comes back to a piece already
    // read would repeat it until the declared length is reached, so each link is remembered.
    QSet<quint32> read;
    if ((le32(header) & ~kLongValueLength) == 0) // a chain: its first piece is a link too
        read.insert(le32(header + 4));
    while (bytes.size() < declared) {
        const auto link = static_cast<quint32>(c->cur_blob_pg_row);
        if (link != 0 && read.contains(link)) {
            noteDamagedValue(column, QStringLiteral("la catena delle sue pagine torna su una pagina già "
                                                    "letta (pagina %1, riga %2)")
                                         .arg(link >> 8)
                                         .arg(link & 0xff));
            return std::nullopt;
        }
        read.insert(link);
        if ((n = library([&] { return mdb_ole_read_next(mdb, c, header); })) == 0)
            break;
        bytes.append(piece.data(), static_cast<qsizetype>(std::min(n, piece.size())));
    }
    if (bytes.size() != declared) {
        noteDamagedValue(column, QStringLiteral("ha %1 dei suoi %2 byte").arg(bytes.size()).arg(declared));
        return std::nullopt;
    }
    return bytes;
}

} // namespace rp::import
