#pragma once

#include "db/database.h"
#include "db/stored_text_index.h"
#include "report/run_report.h"
#include "run_state/odd_value.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <deque>
#include <filesystem>
#include <optional>
#include <vector>

// Control totals read straight from the archives with plain read-only SQL, on a
// handle of their own: nothing here goes through the run's connections or
// counters, and nothing is ever written.
namespace rp::report {

// A database file opened for reading only; closed when it goes out of scope.
class ReadOnlyArchive {
public:
    // Error(err::CannotOpen) naming the file when it is missing or cannot be read.
    explicit ReadOnlyArchive(const std::filesystem::path& file);

    const db::Database& database() const { return database_; }
    // The table's name as the archive spells it (any letter case); empty when absent.
    QString table(const QString& name) const;
    // The table as the archive spells it; Error(err::TableNotFound) when absent.
    QString requireTable(const QString& name) const;
    // The column's name as the table spells it; empty when absent.
    QString column(const QString& table, const QString& name) const;
    // The column quoted for a SELECT list, or NULL when the table lacks it.
    QString columnOrNull(const QString& table, const QString& name) const;
    // Rows of a table; empty when the table is absent.
    std::optional<qint64> rows(const QString& table) const;

private:
    struct Name {
        QString spelled;
        QString folded;
    };
    // The archive's tables in schema order, and a table's columns, each read once: a reading asks
    // for the same names many times, and the schema of an archive has hundreds of tables.
    const std::vector<Name>& tableNames() const;
    const std::vector<Name>& columnNames(const QString& spelledTable) const;
    // The name spelled exactly so, or else the first that folds to the same.
    static QString spelledAs(const std::vector<Name>& names, const QString& name);

    db::Database database_;
    mutable std::optional<std::vector<Name>> tables_;
    mutable QHash<QString, std::vector<Name>> columns_;
};

// The readings below sum only what is stored as a number: a value stored as text in a
// quantity, stock or amount column is left out of the totals, never read as 0, and when
// `odd` is given it is added there (company and archive left for the caller to fill).
using OddValues = std::vector<OddValue>;

// Articles and stock movements as the stock recomputation reads them. Without
// `withMovements` only the articles are read (count and stock columns).
// `openingOnly` keeps the opening movements ("RIAPERTURA") alone.
StockTotals readStock(const ReadOnlyArchive& archive, bool withMovements, bool openingOnly = false,
                      OddValues* odd = nullptr);
// The folded codes of articles, as keys of bytes (stock/article_keys.h).
using ArticleKeys = db::StoredTextIndex;
// The two halves of readStock with movements, for a caller that reads the movements later or
// elsewhere: the articles, with the folded keys of those the recomputation reaches in
// `reachedKeys` (when given), then the movements' sums over those keys added to `totals`.
StockTotals readStockArticles(const ReadOnlyArchive& archive, ArticleKeys* reachedKeys,
                              OddValues* odd = nullptr);
void readStockMovements(const ReadOnlyArchive& archive, const ArticleKeys& reachedKeys, bool openingOnly,
                        StockTotals& totals, OddValues* odd = nullptr);

// The closing side of the opening movements: articles with a stock in Giacenza1/2.
void readOpeningExpected(const ReadOnlyArchive& closing, OpeningTotals& totals, OddValues* odd = nullptr);
// The new side: the opening movements in deposits 01 and 02.
void readOpeningWritten(const ReadOnlyArchive& newArchive, OpeningTotals& totals, OddValues* odd = nullptr);

// Rows and amounts of an archive's MOV_CONT.
struct AccountingRows {
    qint64 rows = 0;
    Amounts amounts;
};
AccountingRows readAccountingRows(const ReadOnlyArchive& archive, OddValues* odd = nullptr);

// Column i of the current row of `row` named as odd: not a number where one is expected.
void addOddNumber(OddValues* odd, const ReadOnlyArchive& archive, const QString& table,
                  const QString& keyColumn, qint64 rowId, const QString& column, const db::Statement& row,
                  int i);

// One accounting movement of the closing archive as the carry-over reads it: its amounts as
// numbers (a Null one is 0).
struct SourceMovement {
    qint64 rowId = 0;
    Amounts amounts;
};
// Every row of the closing archive's MOV_CONT, in the order the carry-over reads them (in blocks:
// hundreds of thousands of rows never need one piece of memory that large, nor a copy of it).
std::deque<SourceMovement> readSourceMovements(const ReadOnlyArchive& closing, OddValues* odd = nullptr);

// The first CONTATORI row's value of a counter; null when the table, row or column is missing.
QJsonValue readCounter(const ReadOnlyArchive& archive, const QString& column);

// The document tables of the active causals, "T_" and "C_" ones, in causal order.
QStringList activeDocumentTables(const ReadOnlyArchive& archive);

// Rows of each table that the initialisation empties or thins out.
std::vector<TableRows> readInitialisationRows(const ReadOnlyArchive& archive,
                                              const QStringList& documentTables);
// The 32 counters that the initialisation resets.
std::vector<CounterValues> readCounters(const ReadOnlyArchive& archive);

} // namespace rp::report
