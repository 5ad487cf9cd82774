/*
 * Reads archives without changing them and works out the figures for checking a year change:
 * stock, opening movements, accounting amounts, counters and row counts. ReadOnlyArchive finds the
 * real spelling of tables and columns, and the readers build their SQL from those names. For
 * stock, the articles must be read before the movements, because they supply the set of codes that
 * the movements are matched against. Values that are not numbers stay out of the stock and
 * accounting sums and go to the caller's list of odd values, if there is one.
 */
#include "report/control_totals.h"

#include "archive/tables.h"
#include "db/statement.h"
#include "db/storage.h"
#include "db/stored_text_index.h"
#include "platform/error.h"
#include "platform/host_path_text.h"
#include "stock/article_keys.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace rp::report {

namespace {

namespace art = tables::anag_art;
namespace mov = tables::mov_mag;
namespace mc = tables::mov_cont;
namespace cnt = tables::contatori;

QString q(const QString& name) {
    return db::quoteIdentifier(name);
}

// Deposit number of a stored code "01".."05"; 0 for anything else.
int stockDeposit(const db::Statement& row, int i) {
    if (row.isNull(i))
        return 0;
    const std::string_view dep = row.storedBytes(i);
    // The match is on exact bytes: "03" gives 3, while "3", "06" and "03 " give 0.
    if (dep.size() != 2 || dep[0] != '0' || dep[1] < '1' || dep[1] > '5')
        return 0;
    return dep[1] - '0';
}

// Keeps the stored kind of the value, so an integer is not turned into a double or a text on its
// way to JSON. Null becomes JSON null; text and binary values both leave as text.
QJsonValue jsonOf(const db::Statement& row, int i) {
    switch (row.stored(i)) {
    case db::Statement::Stored::Integer:
        return QJsonValue(row.columnInt64(i));
    case db::Statement::Stored::Double:
        return QJsonValue(row.columnDouble(i));
    case db::Statement::Stored::Null:
        return QJsonValue();
    case db::Statement::Stored::Text:
    case db::Statement::Stored::Blob:
        break;
    }
    return QJsonValue(row.columnText(i));
}

// Whether a stored code belongs to a set of folded keys; each distinct stored
// text is folded and looked up once.
class KeyMatcher {
public:
    // Keeps a reference: the key set must outlive the matcher. It must not change while the
    // matcher is in use either, since answers already given are remembered and would not be worked
    // out again.
    explicit KeyMatcher(const ArticleKeys& keys)
        : keys_(keys) {}

    // Looks up the raw bytes first and folds them only when they are new. Movements repeat the
    // same few spellings many times, and two spellings of one code simply get an entry each with
    // the same answer.
    bool contains(const db::Statement& row, int i) {
        const std::string_view stored = row.storedBytes(i);
        std::optional<size_t> member = known_.find(stored);
        if (!member) {
            foldedCodeKey(stored, key_);
            member = keys_.find(key_) ? 1 : 0;
            known_.insert(stored, *member);
        }
        return *member == 1;
    }

private:
    const ArticleKeys& keys_;
    db::StoredTextIndex known_; // stored text -> 1 member, 0 not
    std::string key_;
};

const QString kLeftOutOfTotals = QStringLiteral("escluso dai totali di controllo");

} // namespace

// Describes one value for the list of odd values; without a list it does nothing. It does not
// touch the totals: leaving the value out of a sum is up to the caller. `table` and `column` are
// the names to report, while `i` is the position of the value in the current row of the statement,
// which must not have been stepped on.
void addOddNumber(OddValues* odd, const ReadOnlyArchive& archive, const QString& table,
                  const QString& keyColumn, qint64 rowId, const QString& column, const db::Statement& row,
                  int i) {
    if (!odd)
        return;
    OddValue v;
    v.table = table;
    v.row = rowKey(archive.database(), archive.table(table), keyColumn, rowId);
    v.column = column;
    v.value = shownValue(row, i);
    v.expected = kExpectedNumber;
    v.effect = kLeftOutOfTotals;
    odd->push_back(v);
}

ReadOnlyArchive::ReadOnlyArchive(const std::filesystem::path& file) {
    std::error_code ec;
    // The form with an error code does not throw, so a path that cannot be examined is reported as
    // not found, like a missing file or a folder.
    if (!std::filesystem::is_regular_file(file, ec))
        throw Error(err::CannotOpen, QStringLiteral("Archivio non trovato: %1").arg(hostPathText(file)));
    try {
        database_ = db::Database(file, db::Database::Mode::ReadOnly);
    } catch (const Error& e) {
        // Wraps the database's own error so that the message names the archive and the code is
        // CannotOpen whatever the cause was.
        throw Error(
            err::CannotOpen,
            QStringLiteral("Impossibile leggere l'archivio %1: %2").arg(hostPathText(file), e.description()));
    }
    // The queries for opening movements call rp_fold, which SQLite does not have of its own, so
    // the text functions are added before any reader can use the connection.
    database_.addTextFunctions();
}

// Lists the tables once and keeps the list with each name's folded form, so later lookups run no
// query. A table created after the first call is not seen. Views are not listed and therefore
// count as absent.
const std::vector<ReadOnlyArchive::Name>& ReadOnlyArchive::tableNames() const {
    if (!tables_) {
        std::vector<Name> names;
        db::Statement s(database_, QStringLiteral("SELECT name FROM sqlite_schema WHERE type = 'table'"));
        while (s.step()) {
            const QString name = s.columnText(0);
            names.push_back({name, db::foldCase(name)});
        }
        tables_ = std::move(names);
    }
    return *tables_;
}

const std::vector<ReadOnlyArchive::Name>& ReadOnlyArchive::columnNames(const QString& spelledTable) const {
    auto known = columns_.find(spelledTable);
    if (known == columns_.end()) {
        std::vector<Name> names;
        db::Statement s(database_, QStringLiteral("SELECT name FROM pragma_table_info(?1)"));
        s.bind(1, db::Value(spelledTable));
        while (s.step()) {
            const QString name = s.columnText(0);
            names.push_back({name, db::foldCase(name)});
        }
        known = columns_.insert(spelledTable, std::move(names));
    }
    return *known;
}

// An exact match wins even over an earlier name that differs just in case; failing that, the first
// name with the same folded form is taken. Asking for "QTA" where the archive has "Qta" returns
// "Qta". An empty result means not found.
QString ReadOnlyArchive::spelledAs(const std::vector<Name>& names, const QString& name) {
    const QString wanted = db::foldCase(name);
    const Name* found = nullptr;
    for (const Name& n : names) {
        if (n.spelled == name)
            return n.spelled;
        if (!found && n.folded == wanted)
            found = &n;
    }
    return found ? found->spelled : QString();
}

QString ReadOnlyArchive::table(const QString& name) const {
    return spelledAs(tableNames(), name);
}

QString ReadOnlyArchive::requireTable(const QString& name) const {
    const QString spelled = table(name);
    if (spelled.isEmpty())
        throw Error(err::TableNotFound, QStringLiteral("Tabella %1 assente").arg(name));
    return spelled;
}

// Puts the literal NULL in place of an absent column, so that a SELECT keeps its column positions
// and an archive lacking the column can still be read.
QString ReadOnlyArchive::columnOrNull(const QString& tableName, const QString& name) const {
    const QString c = column(tableName, name);
    return c.isEmpty() ? QStringLiteral("NULL") : db::quoteIdentifier(c);
}

// The table name is resolved here too, so callers may pass either the program's name or the
// spelling found in the archive.
QString ReadOnlyArchive::column(const QString& tableName, const QString& name) const {
    const QString spelled = table(tableName);
    if (spelled.isEmpty())
        return {};
    return spelledAs(columnNames(spelled), name);
}

// Tells an absent table, which gives no value, from an empty one, which gives 0.
std::optional<qint64> ReadOnlyArchive::rows(const QString& tableName) const {
    const QString spelled = table(tableName);
    if (spelled.isEmpty())
        return std::nullopt;
    db::Statement s(database_, QStringLiteral("SELECT count(*) FROM %1").arg(q(spelled)));
    // An aggregate without GROUP BY gives exactly one row even for an empty table, so the result
    // of step() needs no test.
    s.step();
    return s.columnInt64(0);
}

// Sums the stock of each deposit over the article rows. With `reachedKeys` it also works out, in a
// second pass, which rows a search by code would find, adds the keys of those codes to the set and
// splits the stock into rebuilt and kept. Without it, just the sums and the article count are
// filled.
StockTotals readStockArticles(const ReadOnlyArchive& archive, ArticleKeys* reachedKeys, OddValues* odd) {
    StockTotals totals;
    const QString articles = archive.requireTable(art::Table);
    const QString code = archive.column(articles, art::CodArt);
    if (code.isEmpty())
        throw Error(err::ItemNotFound, QStringLiteral("Colonna %1 assente").arg(art::CodArt));
    QStringList stockColumns;
    for (int n = 1; n <= kStockDeposits; ++n)
        stockColumns << archive.columnOrNull(articles, art::giacenza(n));

    // Every article row: its stock, and the first row of each folded code (the one a search finds).
    std::vector<Deposits> rowStock;
    db::StoredTextIndex firstRow;                  // folded code -> row
    std::string codes;                             // the non-Null codes as stored, in list order
    // Offsets rather than views: `codes` moves its memory as it grows, which would leave views
    // into it dangling.
    std::vector<std::pair<size_t, size_t>> codeAt; // offset and length in `codes`
    std::string key;
    {
        // Column 0 is the code, 1 to kStockDeposits the stocks, and the rowid comes last, at
        // kStockDeposits + 1. The order by rowid matters: it decides which of several rows with
        // the same code is recorded as the first.
        db::Statement s(archive.database(),
                        QStringLiteral("SELECT %1, %2, rowid FROM %3 ORDER BY rowid")
                            .arg(q(code), stockColumns.join(QLatin1Char(',')), q(articles)));
        while (s.step()) {
            Deposits stock{};
            for (int n = 0; n < kStockDeposits; ++n) {
                if (notANumber(s, n + 1)) {
                    addOddNumber(odd, archive, art::Table, art::Key, s.columnInt64(kStockDeposits + 1),
                                 art::giacenza(n + 1), s, n + 1);
                    // Skips this deposit alone: its stock stays 0, and the row's other deposits
                    // are still summed and the article still counted.
                    continue;
                }
                stock[static_cast<size_t>(n)] = s.columnDouble(n + 1);
                totals.stock[static_cast<size_t>(n)] += stock[static_cast<size_t>(n)];
            }
            ++totals.articles;
            if (!reachedKeys)
                continue; // the sums alone: no code is matched
            if (!s.isNull(0)) {
                const std::string_view stored = s.storedBytes(0);
                codeAt.emplace_back(codes.size(), stored.size());
                codes.append(stored);
                foldedCodeKey(stored, key);
                // A later row with the same key does not replace the first. The index is the
                // current size because the row's stock is appended below; rows with a Null code
                // are appended too, so that indexes and rows stay in step.
                if (!firstRow.find(key))
                    firstRow.insert(key, rowStock.size());
            }
            rowStock.push_back(stock);
        }
    }
    totals.read = true;
    if (!reachedKeys)
        return totals;

    // The rows the recomputation rewrites, and the keys whose movements it sums into them.
    std::vector<bool> reached(rowStock.size(), false);
    // Each stored code is searched as a lookup would do it, with the key from searchCodeKey rather
    // than the one from foldedCodeKey, so a code may find another row or none. If rows 0 and 1
    // share a code that finds row 0, articlesRebuilt grows by 2 but only row 0 is marked as
    // reached; a stock other than zero in row 1 then counts as kept.
    for (const auto& [offset, length] : codeAt) {
        searchCodeKey(std::string_view(codes).substr(offset, length), key);
        const std::optional<size_t> found = firstRow.find(key);
        if (!found)
            continue;
        ++totals.articlesRebuilt;
        // Only the presence of a key matters to KeyMatcher, so the value is a plain 0; the test
        // keeps a repeated code from being inserted twice.
        if (!reachedKeys->find(key))
            reachedKeys->insert(key, 0);
        reached[*found] = true;
    }
    for (size_t r = 0; r < rowStock.size(); ++r)
        for (size_t n = 0; n < kStockDeposits; ++n) {
            // A reached row adds its amounts; another row is counted once for each deposit where
            // it holds stock. An unreached row with 5 in deposit 1 and 0 elsewhere raises just
            // articlesKept[0].
            if (reached[r])
                totals.stockRebuilt[n] += rowStock[r][n];
            else if (rowStock[r][n] != 0)
                ++totals.articlesKept[n];
        }
    return totals;
}

// Adds the movements to totals already begun by readStockArticles(), which must also have filled
// `reachedKeys`; with an empty set each movement would count as having no article. An absent table
// leaves the totals as they are, but a table without its code, deposit or quantity column is an
// error.
void readStockMovements(const ReadOnlyArchive& archive, const ArticleKeys& reachedKeys, bool openingOnly,
                        StockTotals& totals, OddValues* odd) {
    const QString movements = archive.table(mov::Table);
    if (movements.isEmpty())
        return;
    const QString movCode = archive.column(movements, mov::CodArt);
    const QString dep = archive.column(movements, mov::Dep);
    const QString qta = archive.column(movements, mov::Qta);
    const QString kind = archive.column(movements, mov::TipoMov);
    if (movCode.isEmpty() || dep.isEmpty() || qta.isEmpty())
        throw Error(err::ItemNotFound, QStringLiteral("Colonne di %1 assenti").arg(mov::Table));
    // Without the kind column no movement can be recognised as an opening one, so there is nothing
    // to add.
    if (openingOnly && kind.isEmpty())
        return;
    QString sql = QStringLiteral("SELECT %1, %2, %3, rowid FROM %4 WHERE %1 IS NOT NULL AND %3 IS NOT NULL")
                      .arg(q(movCode), q(dep), q(qta), q(movements));
    // Both sides are folded, the column by rp_fold and the bound value by foldCase, so letter case
    // does not hide an opening movement.
    if (openingOnly)
        sql += QStringLiteral(" AND rp_fold(%1) = ?1").arg(q(kind));
    db::Statement s(archive.database(), sql);
    if (openingOnly)
        s.bind(1, db::Value(db::foldCase(mov::OpeningKind)));
    KeyMatcher reachedCode(reachedKeys);
    while (s.step()) {
        const int deposit = stockDeposit(s, 1);
        // Comes before the check of the quantity: a movement outside deposits 1 to 5 is neither
        // summed nor reported as odd.
        if (deposit == 0)
            continue;
        if (notANumber(s, 2)) {
            addOddNumber(odd, archive, mov::Table, mov::Key, s.columnInt64(3), mov::Qta, s, 2);
            continue;
        }
        const double quantity = s.columnDouble(2);
        if (reachedCode.contains(s, 0)) {
            // Deposit "03" goes to index 2. Quantities with no matching article go instead to one
            // sum that covers the deposits together.
            totals.movements[static_cast<size_t>(deposit - 1)] += quantity;
        } else {
            ++totals.movementsWithoutArticle;
            totals.qtaWithoutArticle += quantity;
        }
    }
}

// With movements, the order of the two calls is fixed: the first fills the keys that the second
// matches against. Without them no keys are gathered, so the rebuilt and kept figures stay at
// their initial values.
StockTotals readStock(const ReadOnlyArchive& archive, bool withMovements, bool openingOnly, OddValues* odd) {
    if (!withMovements)
        return readStockArticles(archive, nullptr, odd);
    ArticleKeys reachedKeys;
    StockTotals totals = readStockArticles(archive, &reachedKeys, odd);
    readStockMovements(archive, reachedKeys, openingOnly, totals, odd);
    return totals;
}

// Fills the closing side of the opening totals: for deposits 1 and 2, how many articles have stock
// and how much. readOpeningWritten() fills the other side from the new archive.
void readOpeningExpected(const ReadOnlyArchive& closing, OpeningTotals& totals, OddValues* odd) {
    const QString articles = closing.requireTable(art::Table);
    QStringList columns;
    for (int j = 1; j <= 2; ++j)
        columns << closing.columnOrNull(articles, art::giacenza(j));
    db::Statement s(
        closing.database(),
        QStringLiteral("SELECT %1, rowid FROM %2").arg(columns.join(QLatin1Char(',')), q(articles)));
    while (s.step()) {
        for (int j = 0; j < 2; ++j) {
            if (s.isNull(j))
                continue;
            if (notANumber(s, j)) {
                addOddNumber(odd, closing, art::Table, art::Key, s.columnInt64(2), art::giacenza(j + 1), s,
                             j);
                continue;
            }
            const double stock = s.columnDouble(j);
            // Zero stock is left out of the count, negative stock is not: two articles with 3 and
            // -3 give a count of 2 and a sum of 0.
            if (stock == 0)
                continue;
            ++totals.closingArticles[static_cast<size_t>(j)];
            totals.closingStock[static_cast<size_t>(j)] += stock;
        }
    }
}

// Counts and sums the opening movements found in the new archive. The deposit, quantity and kind
// columns are required here, since a missing one would otherwise look like an archive with no
// openings.
void readOpeningWritten(const ReadOnlyArchive& newArchive, OpeningTotals& totals, OddValues* odd) {
    const QString movements = newArchive.requireTable(mov::Table);
    const QString dep = newArchive.column(movements, mov::Dep);
    const QString qta = newArchive.column(movements, mov::Qta);
    const QString kind = newArchive.column(movements, mov::TipoMov);
    if (dep.isEmpty() || qta.isEmpty() || kind.isEmpty())
        throw Error(err::ItemNotFound, QStringLiteral("Colonne di %1 assenti").arg(mov::Table));
    db::Statement s(newArchive.database(),
                    QStringLiteral("SELECT %1, %2, rowid FROM %3 WHERE rp_fold(%4) = ?1")
                        .arg(q(dep), q(qta), q(movements), q(kind)));
    s.bind(1, db::Value(db::foldCase(mov::OpeningKind)));
    while (s.step()) {
        const int deposit = stockDeposit(s, 0);
        // Openings are compared for deposits 1 and 2 alone, the same two that
        // readOpeningExpected() reads.
        if (deposit != 1 && deposit != 2)
            continue;
        if (notANumber(s, 1)) {
            addOddNumber(odd, newArchive, mov::Table, mov::Key, s.columnInt64(2), mov::Qta, s, 1);
            continue;
        }
        ++totals.movements[static_cast<size_t>(deposit - 1)];
        totals.qta[static_cast<size_t>(deposit - 1)] += s.columnDouble(1);
    }
}

AccountingRows readAccountingRows(const ReadOnlyArchive& archive, OddValues* odd) {
    const QString table = archive.requireTable(mc::Table);
    const QStringList names = {mc::ImponibileMovCont, mc::ImpostaMovCont, mc::TotaleMovCont};
    QStringList columns;
    for (const QString& name : names)
        columns << archive.columnOrNull(table, name);
    // Only numbers are summed, in table order and one by one as the engine's total() adds them; the
    // rows with a text or binary amount are named afterwards.
    db::Statement s(archive.database(),
                    QStringLiteral("SELECT %1 FROM %2").arg(columns.join(QLatin1Char(',')), q(table)));
    AccountingRows result;
    std::array<double, 3> sums{};
    bool notNumbers = false;
    while (s.step()) {
        // Each row counts, even one whose amounts are Null or not numbers.
        ++result.rows;
        for (int k = 0; k < 3; ++k) {
            switch (s.stored(k)) {
            case db::Statement::Stored::Integer:
                sums[static_cast<size_t>(k)] += static_cast<double>(s.columnInt64(k));
                break;
            case db::Statement::Stored::Double:
                sums[static_cast<size_t>(k)] += s.columnDouble(k);
                break;
            case db::Statement::Stored::Text:
            case db::Statement::Stored::Blob:
                notNumbers = true;
                break;
            case db::Statement::Stored::Null:
                break;
            }
        }
    }
    result.amounts = {sums[0], sums[1], sums[2]};
    // The second query runs just when there is a list to fill and the first pass met a text or
    // binary amount; otherwise one pass over the table is enough.
    if (odd && notNumbers) {
        QStringList where;
        // For an absent column the expression is typeof(NULL), which gives 'null' and so selects
        // no row.
        for (const QString& c : columns)
            where << QStringLiteral("typeof(%1) IN ('text', 'blob')").arg(c);
        db::Statement rows(
            archive.database(),
            QStringLiteral("SELECT rowid, %1 FROM %2 WHERE %3 ORDER BY rowid")
                .arg(columns.join(QLatin1Char(',')), q(table), where.join(QStringLiteral(" OR "))));
        while (rows.step())
            for (int k = 0; k < 3; ++k)
                if (notANumber(rows, k + 1))
                    addOddNumber(odd, archive, mc::Table, mc::Key, rows.columnInt64(0), names[k], rows,
                                 k + 1);
    }
    return result;
}

// Returns one entry for each row of the table in rowid order, including rows whose amounts are
// reported as odd, so no row goes missing from the list.
std::deque<SourceMovement> readSourceMovements(const ReadOnlyArchive& closing, OddValues* odd) {
    const QString table = closing.requireTable(mc::Table);
    const QStringList names = {mc::ImponibileMovCont, mc::ImpostaMovCont, mc::TotaleMovCont};
    QStringList amounts;
    for (const QString& name : names)
        amounts << closing.columnOrNull(table, name);
    db::Statement s(closing.database(), QStringLiteral("SELECT rowid, %1 FROM %2 ORDER BY rowid")
                                            .arg(amounts.join(QLatin1Char(',')), q(table)));
    std::deque<SourceMovement> rows;
    while (s.step()) {
        for (int k = 0; k < 3; ++k)
            if (notANumber(s, k + 1))
                addOddNumber(odd, closing, mc::Table, mc::Key, s.columnInt64(0), names[k], s, k + 1);
        SourceMovement m;
        m.rowId = s.columnInt64(0);
        m.amounts = {s.columnDouble(1), s.columnDouble(2), s.columnDouble(3)};
        rows.push_back(m);
    }
    return rows;
}

// Reads the counter from the first row by rowid. An absent table or column, an empty table and a
// stored Null all give JSON null, so the caller cannot tell them apart.
QJsonValue readCounter(const ReadOnlyArchive& archive, const QString& columnName) {
    const QString table = archive.table(cnt::Table);
    const QString c = table.isEmpty() ? QString() : archive.column(table, columnName);
    if (c.isEmpty())
        return QJsonValue();
    db::Statement s(archive.database(),
                    QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid LIMIT 1").arg(q(c), q(table)));
    return s.step() ? jsonOf(s, 0) : QJsonValue();
}

// Derives a header and a detail table name from each active row. The names are not checked against
// the archive, so some may belong to no table; readInitialisationRows() then gives them no row
// count.
QStringList activeDocumentTables(const ReadOnlyArchive& archive) {
    namespace ca = tables::causali;
    namespace doc = tables::documents;
    const QString table = archive.table(ca::Table);
    if (table.isEmpty())
        return {};
    const QString name = archive.column(table, ca::NomeTabellaArchiviazione);
    const QString active = archive.column(table, ca::AttivazioneCausale);
    if (name.isEmpty() || active.isEmpty())
        return {};
    // A Null activation flag makes the comparison Null, so such a row is left out like one with 0.
    db::Statement s(archive.database(), QStringLiteral("SELECT %1 FROM %2 WHERE %3 <> 0 AND %1 IS NOT NULL")
                                            .arg(q(name), q(table), q(active)));
    QStringList result;
    while (s.step()) {
        const QString n = s.columnText(0);
        // SQLite ignores ASCII case in table names, so names differing just in case are kept once;
        // otherwise one table would be listed twice.
        for (const QString& t : {doc::headerTable(n), doc::detailTable(n)})
            if (!result.contains(t, Qt::CaseInsensitive))
                result << t;
    }
    return result;
}

std::vector<TableRows> readInitialisationRows(const ReadOnlyArchive& archive,
                                              const QStringList& documentTables) {
    QStringList names = tables::movementTables();
    names << art::Table << tables::scadenziario::Table << documentTables;
    std::vector<TableRows> result;
    for (const QString& name : names)
        result.push_back({name, archive.rows(name), std::nullopt});
    return result;
}

// Reads the counters in one query and returns an entry for each counter to reset, in the order of
// resetCounters(). Entries without a column, or without any row to read, keep JSON null.
std::vector<CounterValues> readCounters(const ReadOnlyArchive& archive) {
    const QString table = archive.table(cnt::Table);
    QStringList present;
    QStringList selected;
    for (const QString& name : cnt::resetCounters()) {
        const QString c = table.isEmpty() ? QString() : archive.column(table, name);
        // Holds an empty string for an absent column, so `present` keeps the same positions as
        // `result`, while `selected` holds the found columns alone.
        present << c;
        if (!c.isEmpty())
            selected << q(c);
    }
    std::vector<CounterValues> result;
    for (const QString& name : cnt::resetCounters())
        result.push_back({name, QJsonValue(), QJsonValue()});
    if (selected.isEmpty())
        return result;
    db::Statement s(archive.database(), QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid LIMIT 1")
                                            .arg(selected.join(QLatin1Char(',')), q(table)));
    if (!s.step())
        return result;
    // `i` counts selected columns and `c` counters. With the second of three counters absent,
    // columns 0 and 1 go to entries 0 and 2; moving `i` on for the absent one would shift the
    // later values.
    int i = 0;
    for (size_t c = 0; c < result.size(); ++c)
        if (!present[static_cast<qsizetype>(c)].isEmpty())
            result[c].before = jsonOf(s, i++);
    return result;
}

} // namespace rp::report
