// The whole year opening, driven through the console front end on sample
// installations. The expected contents of every archive are worked out here,
// from the archives as they were before the run and the rules of each step,
// without calling any of the program's own steps; the archives are read with
// plain SQLite.

#include "db/value.h"
#include "platform/years.h"
#include "sample/archive_builder.h"
#include "sample/sample_installation.h"
#include "support/temp_dir.h"

#include <QDateTime>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <sqlite3.h>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace rp {
namespace {

// ------------------------------------------------------------------ archives read with plain SQLite

// One stored value, with its storage class.
struct Cell {
    // The storage classes SQLite gives a value. The class takes part in operator==, so integer 0
    // and real 0 are different cells, and an expected row has to predict how a column stores a
    // number as well as its value.
    enum class Kind { Null, Integer, Real, Text, Blob };
    Kind kind = Kind::Null;
    qint64 i = 0;
    double d = 0;
    QString s; // text, or a blob in hex

    static Cell integer(qint64 v) {
        Cell c;
        c.kind = Kind::Integer;
        c.i = v;
        return c;
    }
    static Cell real(double v) {
        Cell c;
        c.kind = Kind::Real;
        c.d = v;
        return c;
    }
    static Cell text(const QString& v) {
        Cell c;
        c.kind = Kind::Text;
        c.s = v;
        return c;
    }

    bool isNull() const { return kind == Kind::Null; }
    bool isNumber() const { return kind == Kind::Integer || kind == Kind::Real; }
    // Text, blobs and NULL give 0.0 here, because d is set for a real alone. Where the difference
    // matters the caller asks isNumber first, as isZero does: without that test a NULL or a text
    // would pass for a zero.
    double number() const { return kind == Kind::Integer ? static_cast<double>(i) : d; }
    // Numeric zero (a number stored as such).
    bool isZero() const { return isNumber() && number() == 0.0; }
    // Compares the kind and all three payload fields. This works because the factories fill the
    // one field of their kind and leave the others at their defaults; a leftover value in an
    // unused field would make two equal cells differ.
    bool operator==(const Cell&) const = default;

    std::string show() const {
        switch (kind) {
        case Kind::Null:
            return "NULL";
        case Kind::Integer:
            return "integer " + std::to_string(i);
        case Kind::Real:
            // Seventeen significant digits tell any two doubles apart, so a failure message cannot
            // print the same number on both sides of a mismatch in the last bits.
            return "real " + QString::number(d, 'g', 17).toStdString();
        case Kind::Text:
            return "text '" + s.toStdString() + "'";
        case Kind::Blob:
            return "blob " + s.toStdString();
        }
        return {};
    }
};

// The plain text of a value, without its storage class: integer 4 and real 4.0 both give "4". NULL
// gives an empty text just as '' does, so callers that treat the two differently test isNull
// before calling this.
QString cellText(const Cell& c) {
    switch (c.kind) {
    case Cell::Kind::Integer:
        return QString::number(c.i);
    case Cell::Kind::Real:
        return QString::number(c.d, 'g', 15);
    case Cell::Kind::Text:
    case Cell::Kind::Blob:
        return c.s;
    case Cell::Kind::Null:
        break;
    }
    return {};
}

// A numeric default as a column of this declared type stores it (SQLite's affinity rules).
Cell numberAs(const QString& declaredType, const QString& literal) {
    const QString t = declaredType.toUpper();
    bool integral = false;
    const qint64 n = literal.toLongLong(&integral);
    // The order of the tests matters. INT is looked for first, as SQLite does, so a type name
    // holding both INT and CHAR counts as an integer type. The literal 0 becomes integer 0 in an
    // INTEGER column, text '0' in a VARCHAR one and real 0 in a DOUBLE one.
    if (t.contains(QStringLiteral("INT")))
        return integral ? Cell::integer(n) : Cell::real(literal.toDouble());
    if (t.contains(QStringLiteral("CHAR")) || t.contains(QStringLiteral("CLOB")) ||
        t.contains(QStringLiteral("TEXT")))
        return Cell::text(literal);
    if (t.contains(QStringLiteral("REAL")) || t.contains(QStringLiteral("FLOA")) ||
        t.contains(QStringLiteral("DOUB")))
        return Cell::real(literal.toDouble());
    // Remaining type names, DECIMAL for instance, have numeric affinity: the literal 0 is stored
    // as an integer, 0.5 as a real.
    return integral ? Cell::integer(n) : Cell::real(literal.toDouble());
}

// One table read into memory. The lists columns, types and defaults share one index, and each row
// holds one cell per column in that same order, so a position from col() is good for all of them.
struct Table {
    QString name;
    QStringList columns;
    QStringList types;
    std::vector<std::optional<QString>> defaults; // as the schema writes them
    std::vector<std::vector<Cell>> rows;          // in rowid order

    // Ignores case because SQLite's column names do, and the names used here vary in case:
    // "Stato_PArtita" and "Stato_Partita" find the same column. An unknown name throws rather than
    // giving -1, which the callers would turn into a huge index.
    int col(const QString& column) const {
        for (int c = 0; c < columns.size(); ++c)
            if (columns[c].compare(column, Qt::CaseInsensitive) == 0)
                return c;
        throw std::runtime_error("no column " + column.toStdString() + " in " + name.toStdString());
    }
    const Cell& at(size_t row, const QString& column) const {
        return rows.at(row).at(static_cast<size_t>(col(column)));
    }
    // A new row holding every column's default.
    std::vector<Cell> defaultRow() const {
        // A missing default and an explicit NULL both give a NULL cell. A quoted default loses its
        // outer quotes and has its doubled quotes halved, so 'L''anno' becomes L'anno. What is
        // left is taken as a number and stored by the affinity of the column's declared type.
        std::vector<Cell> row;
        for (int c = 0; c < columns.size(); ++c) {
            const std::optional<QString>& d = defaults[static_cast<size_t>(c)];
            if (!d || d->compare(QStringLiteral("NULL"), Qt::CaseInsensitive) == 0)
                row.emplace_back();
            else if (d->startsWith(QLatin1Char('\'')))
                row.push_back(
                    Cell::text(d->mid(1, d->size() - 2).replace(QStringLiteral("''"), QStringLiteral("'"))));
            else
                row.push_back(numberAs(types[c], *d));
        }
        return row;
    }
    // The table serves only to find the position; the row need not belong to it yet. The row must
    // already have a cell for every column, as one from defaultRow has, because the index into it
    // is not range-checked.
    void set(std::vector<Cell>& row, const QString& column, const Cell& value) const {
        row[static_cast<size_t>(col(column))] = value;
    }
};

// Every table of an archive, by upper-case name.
using Archive = std::map<QString, Table>;

// Takes the name in any case, since the keys are upper case. Code that calls at() on an Archive
// directly has to pass the upper-case name itself.
const Table& tableOf(const Archive& archive, const QString& name) {
    const auto it = archive.find(name.toUpper());
    if (it == archive.end())
        throw std::runtime_error("no table " + name.toStdString());
    return it->second;
}

// sqlite3_close refuses with SQLITE_BUSY while a statement of the connection is still open. A
// StatementPtr therefore has to be destroyed before its connection, which holds when it is
// declared after the connection or in an inner scope.
struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementFinaliser {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementFinaliser>;

// On failure SQLite sets the statement pointer to null, so there is nothing to finalise before
// throwing. The message is read from the connection at once, as a later call on it would replace
// the text.
StatementPtr prepare(sqlite3* db, const QString& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &s, nullptr) != SQLITE_OK)
        throw std::runtime_error(sql.toStdString() + ": " + sqlite3_errmsg(db));
    return StatementPtr(s);
}

// Doubles any quote inside the name, so a"b becomes "a""b". Table names come from the archive's
// own schema and cannot be bound as parameters, so they have to be written into the SQL as quoted
// identifiers.
QString quoted(const QString& name) {
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

// The type is asked before the value is fetched, because fetching in another type may convert the
// column and leave its type undefined. Text is built with its byte count, so a zero byte inside it
// does not cut it short.
Cell readCell(sqlite3_stmt* s, int c) {
    switch (sqlite3_column_type(s, c)) {
    case SQLITE_INTEGER:
        return Cell::integer(sqlite3_column_int64(s, c));
    case SQLITE_FLOAT:
        return Cell::real(sqlite3_column_double(s, c));
    case SQLITE_TEXT:
        return Cell::text(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, c)),
                                            sqlite3_column_bytes(s, c)));
    case SQLITE_BLOB: {
        Cell cell;
        cell.kind = Cell::Kind::Blob;
        // Hex lets a blob share the text field without loss: bytes 00 and FF become "00ff". Its
        // kind still keeps it apart from a text with the same characters.
        cell.s = QString::fromLatin1(
            QByteArray(static_cast<const char*>(sqlite3_column_blob(s, c)), sqlite3_column_bytes(s, c))
                .toHex());
        return cell;
    }
    default:
        return {};
    }
}

// Loads every table with its schema and rows into memory, through a read-only connection that is
// closed on return. The result is a snapshot: later changes to the archive do not reach it, which
// is what allows a comparison of the state before the run with the state after.
Archive readArchive(const fs::path& file) {
    if (!fs::exists(file))
        throw std::runtime_error("missing archive " + file.string());
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // Owned before the result code is looked at, because SQLite usually hands back a handle even
    // when opening fails, and that handle has to be closed too.
    const std::unique_ptr<sqlite3, DbCloser> db(raw);
    if (rc != SQLITE_OK)
        throw std::runtime_error("cannot open " + file.string());

    QStringList names;
    {
        // Leaves out SQLite's internal tables, such as sqlite_sequence. The underscore is escaped
        // because LIKE reads a bare one as any character, so the unescaped pattern would also hide
        // a table called "sqlitex1".
        const StatementPtr s = prepare(db.get(), QStringLiteral("SELECT name FROM sqlite_master WHERE type = "
                                                                "'table' AND name NOT LIKE 'sqlite\\_%' "
                                                                "ESCAPE '\\' ORDER BY name"));
        while (sqlite3_step(s.get()) == SQLITE_ROW)
            names << readCell(s.get(), 0).s;
    }
    Archive archive;
    for (const QString& name : names) {
        Table t;
        t.name = name;
        {
            const StatementPtr s =
                prepare(db.get(), QStringLiteral("PRAGMA table_info(%1)").arg(quoted(name)));
            while (sqlite3_step(s.get()) == SQLITE_ROW) {
                // In a table_info row, field 1 is the name, 2 the declared type and 4 the default
                // as schema text. That text still has its quotes, by which defaultRow tells a text
                // default from a number; NULL means that the column has no default.
                t.columns << readCell(s.get(), 1).s;
                t.types << readCell(s.get(), 2).s;
                const Cell d = readCell(s.get(), 4);
                t.defaults.push_back(d.isNull() ? std::nullopt : std::optional<QString>(cellText(d)));
            }
        }
        // Rows are later compared by position, so both archives need the same defined order.
        // Sorting by rowid supplies it, but rules out WITHOUT ROWID tables, for which this query
        // cannot be prepared.
        const StatementPtr s =
            prepare(db.get(), QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(quoted(name)));
        const int n = sqlite3_column_count(s.get());
        while (sqlite3_step(s.get()) == SQLITE_ROW) {
            std::vector<Cell> row;
            for (int c = 0; c < n; ++c)
                row.push_back(readCell(s.get(), c));
            t.rows.push_back(std::move(row));
        }
        archive.emplace(name.toUpper(), std::move(t));
    }
    return archive;
}

// ------------------------------------------------------------------ comparison

enum class Check {
    Exact,
    Near, // a sum of doubles: the order of the additions may move the last bits
    Date, // the same date and time, whichever ISO form stores it
    Skip, // time stamps and keys the database assigns, checked elsewhere
};
using Policy = std::map<QString, Check>; // by upper-case column name

// Brings the ISO spellings to one form: "2024-01-02", "2024-01-02 00:00:00" and
// "2024-01-02T00:00:00" all give midnight of that day. A text that cannot be read gives an invalid
// moment, which callers have to test for.
QDateTime isoMoment(const QString& text) {
    QString t = text;
    if (t.size() == 10)
        t += QStringLiteral("T00:00:00");
    return QDateTime::fromString(t.replace(QLatin1Char(' '), QLatin1Char('T')), Qt::ISODate);
}

bool matches(const Cell& actual, const Cell& expected, Check check) {
    switch (check) {
    case Check::Skip:
        return true;
    case Check::Near:
        // The tolerance is relative, but does not shrink below 1e-9: an expected 2500 allows
        // 2.5e-6, an expected 0.001 allows 1e-9. Between two numbers the storage class is ignored
        // here, unlike in an exact comparison; with a NULL or a text on either side the cells must
        // be equal.
        if (actual.isNumber() && expected.isNumber())
            return std::fabs(actual.number() - expected.number()) <=
                   1e-9 * std::max(1.0, std::fabs(expected.number()));
        return actual == expected;
    case Check::Date:
        if (actual.kind == Cell::Kind::Text && expected.kind == Cell::Kind::Text) {
            const QDateTime a = isoMoment(actual.s);
            // Validity is tested first because two unreadable texts would both give an invalid
            // moment and could pass as equal.
            return a.isValid() && a == isoMoment(expected.s);
        }
        return actual == expected;
    case Check::Exact:
        break;
    }
    return actual == expected;
}

// Compares row by row and column by column, by position. Different column lists end the
// comparison, since one index serves both tables. A different row count is reported but the rows
// that both have are still compared, which helps to show where the two part. The ASSERT leaves
// this function alone; the calling test goes on.
void expectTable(const Table& actual, const Table& expected, const Policy& policy, const std::string& where) {
    SCOPED_TRACE(where + " " + expected.name.toStdString());
    ASSERT_EQ(actual.columns, expected.columns);
    EXPECT_EQ(actual.rows.size(), expected.rows.size());
    int reported = 0;
    for (size_t r = 0; r < std::min(actual.rows.size(), expected.rows.size()); ++r) {
        for (int c = 0; c < expected.columns.size(); ++c) {
            const auto p = policy.find(expected.columns[c].toUpper());
            // A column that the policy does not name is compared exactly, so each relaxation has
            // to be written down by its upper-case name.
            const Check check = p == policy.end() ? Check::Exact : p->second;
            const Cell& a = actual.rows[r][static_cast<size_t>(c)];
            const Cell& e = expected.rows[r][static_cast<size_t>(c)];
            if (matches(a, e, check))
                continue;
            ADD_FAILURE() << where << " " << expected.name.toStdString() << " row " << r + 1 << " column "
                          << expected.columns[c].toStdString() << ": " << a.show() << ", expected "
                          << e.show();
            // Twelve differences per table are enough: one missing row shifts all that follow and
            // would otherwise flood the output.
            if (++reported == 12)
                return;
        }
    }
}

void expectArchive(const Archive& actual, const Archive& expected, const std::map<QString, Policy>& policies,
                   const std::string& where) {
    QStringList actualNames, expectedNames;
    for (const auto& [name, t] : actual)
        actualNames << name;
    for (const auto& [name, t] : expected)
        expectedNames << name;
    // Both lists come from ordered maps, so they are equal exactly when the archives have the same
    // tables. A missing table is reported here, and the loop below then passes over it instead of
    // failing a second time.
    EXPECT_EQ(actualNames, expectedNames) << where;
    for (const auto& [name, t] : expected) {
        const auto a = actual.find(name);
        if (a == actual.end())
            continue;
        const auto p = policies.find(name);
        expectTable(a->second, t, p == policies.end() ? Policy{} : p->second, where);
    }
}

// ------------------------------------------------------------------ the rules, worked out independently

// The application's Trim: spaces only.
QString trimBlanks(const QString& text) {
    // Tabs and line ends stay, which QString::trimmed would remove. For a text of blanks alone b
    // reaches e, the second loop does not run, and the result is empty.
    qsizetype b = 0, e = text.size();
    while (b < e && text[b] == QLatin1Char(' '))
        ++b;
    while (e > b && text[e - 1] == QLatin1Char(' '))
        --e;
    return text.mid(b, e - b);
}

QString fold(const QString& text) {
    return text.toCaseFolded();
}

const QString kDescriptionPrefix = QStringLiteral("Ripristino in corso articolo: ");

// Rebuilds Giacenza1..5 of the articles from the movements and gives the progress
// line of every article that the recomputation finds, in code order.
QStringList rebuildStock(Table& articles, const Table& movements) {
    const int code = articles.col(QStringLiteral("CodArt"));
    const int descr = articles.col(QStringLiteral("DescrArt"));
    std::array<int, 5> stock{};
    // Positions of the five stock columns, Giacenza1 at index 0. The deposit list below uses the
    // same order, so deposit "01" adds to Giacenza1 and "05" to Giacenza5.
    for (int n = 1; n <= 5; ++n)
        stock[static_cast<size_t>(n - 1)] = articles.col(QStringLiteral("Giacenza%1").arg(n));
    for (auto& row : articles.rows) {
        // Every article starts with its first two stock columns at zero, even one without a code.
        // Columns 3 to 5 are not cleared here; they change only in a row that the lookup below
        // finds. A row that is not found therefore ends with 0 in the first two and its old values
        // in the rest.
        row[static_cast<size_t>(stock[0])] = Cell::real(0);
        row[static_cast<size_t>(stock[1])] = Cell::real(0);
    }

    // Per movement code (compared without regard to case, blanks kept): deposits "01".."05".
    QHash<QString, std::array<double, 5>> sums;
    const int mCode = movements.col(QStringLiteral("CodArt"));
    const int mDep = movements.col(QStringLiteral("Dep"));
    const int mQta = movements.col(QStringLiteral("Qta"));
    const QStringList deposits = {"01", "02", "03", "04", "05"};
    for (const auto& m : movements.rows) {
        const Cell& c = m[static_cast<size_t>(mCode)];
        const Cell& q = m[static_cast<size_t>(mQta)];
        // The deposit has to match exactly: "1" is not "01", gives -1, and its movement is left
        // out, as is one without a code or a quantity. The quantity is added with the sign it is
        // stored with; Carico_Scarico is not read.
        const qsizetype d = deposits.indexOf(cellText(m[static_cast<size_t>(mDep)]));
        if (c.isNull() || q.isNull() || d < 0)
            continue;
        sums[fold(cellText(c))][static_cast<size_t>(d)] += q.number();
    }

    // The row an article code finds: the first one in table order.
    QHash<QString, size_t> firstRow;
    // When several articles have codes equal but for case, the first row stands for all of them:
    // it takes the stock, and the later ones get none.
    for (size_t r = 0; r < articles.rows.size(); ++r) {
        const Cell& c = articles.rows[r][static_cast<size_t>(code)];
        if (!c.isNull() && !firstRow.contains(fold(cellText(c))))
            firstRow.insert(fold(cellText(c)), r);
    }

    std::vector<std::pair<QString, QString>> lines; // code as listed, progress line
    // Walks a copy because the body writes into articles.rows, possibly to another row than the
    // one being visited.
    for (const auto& row : std::vector<std::vector<Cell>>(articles.rows)) {
        const Cell& c = row[static_cast<size_t>(code)];
        if (c.isNull())
            continue;
        const QString listed = cellText(c);
        // The article's code is trimmed for the lookup, but the keys of firstRow and sums keep
        // their blanks. A movement for "BULLONE M8 " is thus not counted for "BULLONE M8", and an
        // article whose own code ends in a blank finds a row only if another article holds the
        // trimmed code.
        const QString key = fold(trimBlanks(listed).toUpper());
        const auto found = firstRow.constFind(key);
        if (found == firstRow.constEnd())
            continue;
        auto& target = articles.rows[*found];
        // An article without counted movements gets five zeros. When two rows share a code the
        // same row is written twice with the same sums, which changes nothing, but each of them
        // still adds a progress line.
        const std::array<double, 5> s = sums.value(key, std::array<double, 5>{});
        for (size_t n = 0; n < 5; ++n)
            target[static_cast<size_t>(stock[n])] = Cell::real(s[n]);
        const Cell& d = target[static_cast<size_t>(descr)];
        lines.emplace_back(listed, kDescriptionPrefix + listed + QStringLiteral(" - ") +
                                       (d.isNull() ? QString() : cellText(d)));
    }
    // The lines come in code order without regard to case, while the stock was worked out in table
    // order. Codes equal but for case keep their table order here; the log and console checks
    // ignore case, so either order of such a pair passes when the descriptions agree.
    std::stable_sort(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
        return a.first.compare(b.first, Qt::CaseInsensitive) < 0;
    });
    QStringList result;
    for (const auto& l : lines)
        result << l.second;
    return result;
}

// The opening stock movements that the closing articles (as stored after their
// recomputation) give, in a table shaped as the archive's MOV_MAG.
Table openingMovements(const Table& closingArticles, const Table& shape) {
    // Copying the shape brings its name, column types and defaults; its rows are dropped. Columns
    // not set below keep the default that the archive's schema gives them.
    Table t = shape;
    t.rows.clear();
    const Cell newYearDay = Cell::text(QDate(newYear(), 1, 1).toString(Qt::ISODate));
    // Numbering starts at 0, so three movements get 0, 1 and 2, and their count, 3, is the next
    // free number. That count is what CONTATORI is expected to hold in Progr_Mov_Mag. The
    // accounting movements differ: they start at 1 and their counter holds the last number used.
    qint64 number = 0;
    for (size_t a = 0; a < closingArticles.rows.size(); ++a) {
        // Only deposits 1 and 2 are carried over; stock in Giacenza3 to Giacenza5 opens no
        // movement. An article gives up to two rows, one per deposit with stock. A negative stock
        // is not skipped: it is written with its sign and still marked "C".
        for (int j = 1; j <= 2; ++j) {
            const Cell& stock = closingArticles.at(a, QStringLiteral("Giacenza%1").arg(j));
            if (stock.isNull() || stock.isZero())
                continue;
            std::vector<Cell> row = t.defaultRow();
            t.set(row, QStringLiteral("Progr_Mov_Mag"), Cell::integer(number++));
            t.set(row, QStringLiteral("DataMov"), newYearDay);
            t.set(row, QStringLiteral("DEP"), Cell::text(QStringLiteral("0%1").arg(j)));
            t.set(row, QStringLiteral("Carico_Scarico"), Cell::text(QStringLiteral("C")));
            t.set(row, QStringLiteral("DescrMov"),
                  Cell::text(QStringLiteral("RIPORTO DA ESERCIZIO PRECEDENTE")));
            t.set(row, QStringLiteral("TipoMov"), Cell::text(QStringLiteral("RIAPERTURA")));
            t.set(row, QStringLiteral("CodCliFor"), Cell::text(QStringLiteral("TAVREL")));
            t.set(row, QStringLiteral("TipoCliFor"), Cell::text(QStringLiteral("F")));
            t.set(row, QStringLiteral("TipoDoc"), Cell::text(QStringLiteral("RIAPERTURA")));
            t.set(row, QStringLiteral("DataDoc"), newYearDay);
            for (const char* copied : {"CodArt", "CodIva", "CostoMedio", "CostoUltimo", "CostoStandard"})
                t.set(row, QString::fromLatin1(copied), closingArticles.at(a, QString::fromLatin1(copied)));
            t.set(row, QStringLiteral("Qta"), stock);
            t.set(row, QStringLiteral("NumDoc"), Cell::text(QStringLiteral("0")));
            t.rows.push_back(std::move(row));
        }
    }
    return t;
}

// The application's Val: the number at the start of a text, 0 when there is none.
double leadingValue(const QString& text) {
    // Accepts blanks or tabs, a sign, then digits with an optional fraction, or a fraction alone
    // such as ".5". "12/B" gives 12 and "B12" gives 0. A comma ends the number, so "2,5" gives 2.
    static const QRegularExpression number(QStringLiteral("^[ \\t]*([+-]?(\\d+(\\.\\d*)?|\\.\\d+))"));
    const QRegularExpressionMatch m = number.match(text);
    return m.hasMatch() ? m.captured(1).toDouble() : 0.0;
}

// A number as a text column receives it.
QString numberText(double d) {
    // A whole number is written without a decimal point: 45.0 gives "45", 12.5 gives "12.5". The
    // bound keeps the cast to qint64 far inside its range.
    if (d == std::floor(d) && std::fabs(d) < 1e15)
        return QString::number(static_cast<qint64>(d));
    return QString::number(d, 'g', 15);
}

// What the accounting step should leave. Each source movement ends in exactly one of three ways: a
// row written, refused before it gets a number, or failed after getting one. The counter therefore
// equals the rows written plus the failed ones, and rows, refused and failed add up to the source
// rows.
struct AccountingExpectation {
    Table rows;
    qint64 counter = 0; // last number given
    int refused = 0;    // missing required values: no number used
    int failed = 0;     // failed after taking its number
};

// The new archive's MOV_CONT: every closing movement stored again by the writer's rules.
AccountingExpectation accountingMovements(const Table& source, const Table& shape) {
    AccountingExpectation x;
    x.rows = shape;
    x.rows.rows.clear();
    Table& t = x.rows;
    for (size_t r = 0; r < source.rows.size(); ++r) {
        auto in = [&](const char* column) -> const Cell& {
            return source.at(r, QString::fromLatin1(column));
        };
        // Only a value that is present but blank counts as missing. A NULL passes this test, so a
        // NULL document number goes on to take a number and fail below, while a blank one is
        // refused and uses none.
        bool missing = false;
        for (const char* required :
             {"Tipo_Documento", "Data_Mov_Cont", "TipoCliFor", "CodCliFor", "Numero_Documento"})
            if (!in(required).isNull() && trimBlanks(cellText(in(required))).isEmpty())
                missing = true;
        if (missing) {
            ++x.refused;
            continue;
        }
        // Taken after the refusal test and before the NULL test, and that order decides the gaps.
        // Document numbers 10, NULL and 11 leave rows numbered 1 and 3 with the counter at 3; a
        // blank in place of the NULL would give 1 and 2.
        const qint64 number = ++x.counter;
        if (in("Numero_Documento").isNull()) {
            ++x.failed; // its number stays used
            continue;
        }
        const Cell& date = in("Data_Mov_Cont");
        // A NULL or unreadable date gives an invalid day. The row is still written, with a NULL
        // date and an empty year at the start of its identifier.
        const QDate day = date.isNull() ? QDate() : isoMoment(cellText(date)).date();
        auto field = [&](const char* column, bool strip) {
            const Cell& c = in(column);
            return c.isNull() ? QString() : strip ? trimBlanks(cellText(c)) : cellText(c);
        };
        // Five parts joined by asterisks, year first, as in "2024*C*731*FT*45". A NULL part stays
        // as an empty one, so the number of asterisks does not change. The client code alone keeps
        // its blanks: "731  " goes in as it is, while the parts around it are trimmed.
        const QString id = QStringList{day.isValid() ? day.toString(QStringLiteral("yyyy")) : QString(),
                                       field("TipoCliFor", true), field("CodCliFor", false),
                                       field("Tipo_Documento", true), field("Numero_Documento", true)}
                               .join(QLatin1Char('*'));

        std::vector<Cell> row = t.defaultRow();
        t.set(row, QStringLiteral("Progr_Mov_Cont"), Cell::integer(number));
        t.set(row, QStringLiteral("ID_Mov_Cont"), Cell::text(id));
        t.set(row, QStringLiteral("Data_Mov_Cont"),
              day.isValid() ? Cell::text(day.toString(Qt::ISODate)) : Cell{});
        // The text is cut to 254 characters before it is trimmed, so blanks that the cut leaves at
        // the end disappear as well and the result can be shorter than 254. A NULL stays NULL
        // instead of becoming an empty text.
        const Cell& description = in("Descrizione_Operazione");
        t.set(row, QStringLiteral("DESCRIZIONE_OPERAZIONE"),
              description.isNull() ? Cell{}
                                   : Cell::text(trimBlanks(cellText(description).left(254).toUpper())));
        const Cell& kind = in("Tipo_Mov");
        t.set(row, QStringLiteral("Tipo_Mov"),
              kind.isNull() ? Cell{} : Cell::text(trimBlanks(cellText(kind).toUpper())));
        // The column receives just the number at the start of the document number, while the
        // identifier above keeps the whole text: "12/B" is stored as "12" but ends the identifier
        // as "12/B".
        t.set(row, QStringLiteral("Numero_documento"),
              Cell::text(numberText(leadingValue(cellText(in("Numero_Documento"))))));
        // Copied with their storage class, blanks and NULLs untouched, even where the identifier
        // uses a trimmed form of the same value.
        for (const char* copied : {"Tipo_Documento", "tipoclifor", "CodCliFor", "CodAgente", "ID_Generico",
                                   "Sezione", "Dep", "ID_PArtita", "Stato_PArtita"})
            t.set(row, QString::fromLatin1(copied), in(copied));
        // A zero or NULL amount is not written, so the column keeps the default from defaultRow.
        // With the usual default of 0 a zero looks copied; with a default of 999 the same zero
        // comes out as 999.
        for (const char* amount : {"Imponibile_Mov_Cont", "Imposta_Mov_Cont", "Totale_Mov_Cont"})
            if (!in(amount).isNull() && !in(amount).isZero())
                t.set(row, QString::fromLatin1(amount), in(amount));
        // From here on the values are fixed, whatever the closing movement held: one with 30 days
        // in Giorni_Scadenza is stored again with 0.
        t.set(row, QStringLiteral("Giorni_Scadenza"), Cell::integer(0));
        t.set(row, QStringLiteral("Cod_Cantiere"), Cell::real(0));
        t.set(row, QStringLiteral("Cod_SubCantiere"), Cell::real(0));
        t.set(row, QStringLiteral("User"), Cell::text(QStringLiteral("Ervandio")));
        t.rows.push_back(std::move(row));
    }
    return x;
}

QStringList resetCounterNames() {
    // The columns of CONTATORI expected at zero in the new archive. Progr_Mov_Mag and
    // Progr_Mov_Cont are among them, so their final values have to be set after this reset, or
    // they would be lost.
    QStringList names = {"Progr_Fatture", "Progr_ddt", "Progr_Carico_Merce", "Progr_Preventivo",
                         "Progr_Bolla"};
    for (int n = 1; n <= 20; ++n)
        names << QStringLiteral("Progr_%1").arg(n);
    names << "Codice_Libero"
          << "Contatore_Corpo_Documenti"
          << "Progr_Mov_Mag"
          << "Progr_Mov_Cont"
          << "Progr_Mov_Provv"
          << "Progr_Mov_Trasp"
          << "Progr_Mov_Iva";
    return names;
}

// Document tables that the active causals empty: "T_"/"C_" + name, folded.
QSet<QString> emptiedDocumentTables(const Table& causali) {
    // Names whose tables keep their rows. The test against this list minds case, though the table
    // names built below are folded: a causal naming "ordine_fornitore" in lower case is not
    // recognised as kept, and T_ORDINE_FORNITORE is emptied.
    const QStringList kept = {"DISTINTA_BASE", "LISTINO_AUTO_1", "ORDINE_CLIENTE", "ORDINE_FORNITORE",
                              "SCONTI_CLIENTI"};
    QSet<QString> emptied;
    for (size_t r = 0; r < causali.rows.size(); ++r) {
        const Cell& active = causali.at(r, QStringLiteral("Attivazione_causale"));
        const Cell& name = causali.at(r, QStringLiteral("Nome_Tabella_Archiviazione_dati_documento"));
        if (active.isNull() || active.isZero() || name.isNull() || kept.contains(cellText(name)))
            continue;
        emptied << fold(QStringLiteral("T_") + cellText(name)) << fold(QStringLiteral("C_") + cellText(name));
    }
    return emptied;
}

// ------------------------------------------------------------------ the installation and the run

struct Result {
    // Stays -1 unless the process ends normally. The expected values are 0 and 1, so a crash
    // cannot pass for either.
    int status = -1;
    QString out;
    QString err;
    QDateTime started;
    QDateTime ended;
};

struct Company {
    int number = 0;
    QString name;
    Archive closing; // as it was before the run
};

const QDate kToday(newYear(), 1, 2); // day and month told apart in every date written

// Holds one sample installation and the steps of a test, whose order matters: install the sample,
// make any change to the archives, take the snapshot, run the program, then verify. The snapshot
// is the base of every expectation, so a change made after it would show up as a fault of the run.
// The path helpers follow sample_, so assigning a new sample redirects them all.
class EndToEnd : public ::testing::Test {
protected:
    void install(const archive::SampleOptions& options) {
        sample_ = archive::writeSampleInstallation(dir_.path(), options);
    }

    fs::path maker() const { return sample_.driveC / "Program files/Tavrel Soluzioni Drunesa"; }
    fs::path archiveOf(int company, int year) const {
        return maker() / "Dati/esercizi" / ("Azienda_" + std::to_string(company)) / std::to_string(year) /
               "dati.mdb";
    }
    fs::path logFile() const {
        return maker() / "Dati/tmp" / ("log_Riapertura_" + std::to_string(newYear()) + ".txt");
    }
    // The folder name has the run's date as day, month and year, so 2 January gives
    // "Copia_dati_0201" followed by the year. It can be found only because the run is given the
    // same kToday.
    fs::path safetyCopy() const {
        return maker() / ("Copia_dati_" + kToday.toString("ddMMyyyy").toStdString());
    }

    std::vector<Company> snapshot(int companies) const {
        std::vector<Company> list;
        for (int n = 1; n <= companies; ++n) {
            Company c;
            c.number = n;
            c.closing = readArchive(archiveOf(n, closingYear()));
            const Table& aziende = tableOf(c.closing, QStringLiteral("AZIENDE"));
            // The company's name is needed for the closing message that the console prints. If no
            // row has the expected ID_Azienda the name stays empty, and the check of that message
            // then looks for a line without it.
            for (size_t r = 0; r < aziende.rows.size(); ++r)
                if (cellText(aziende.at(r, QStringLiteral("ID_Azienda"))) ==
                    QStringLiteral("Azienda_%1").arg(n))
                    c.name = cellText(aziende.at(r, QStringLiteral("Ragione_Sociale1")));
            list.push_back(std::move(c));
        }
        return list;
    }

    // The console run, with the line of every article rebuilt (the model checks them in order).
    Result run() const {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child keeps the test's environment and gets two more variables: the settings file of
        // the sample and the date to take as today. The time of day still follows the real clock,
        // so it is noted just before the start and just after the end.
        env.insert(QStringLiteral("RIAPERTURA_CONFIG"),
                   QString::fromStdString(sample_.settingsFile.string()));
        env.insert(QStringLiteral("RIAPERTURA_TODAY"), kToday.toString(Qt::ISODate));
        p.setProcessEnvironment(env);
        Result r;
        r.started = QDateTime::currentDateTime();
        p.start(QStringLiteral(RIAPERTURA_CLI_PATH),
                {QStringLiteral("run"), QStringLiteral("--yes"), QStringLiteral("--dettagli")});
        EXPECT_TRUE(p.waitForStarted());
        // Closes the child's standard input, so a read from it meets the end of input instead of
        // waiting for an answer until the timeout.
        p.closeWriteChannel();
        // The limit is in milliseconds: five minutes.
        EXPECT_TRUE(p.waitForFinished(300000));
        r.ended = QDateTime::currentDateTime();
        r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // A time written by the run: the process's clock stands still from its start.
    void expectTimeOfRun(const QTime& t, const Result& r, const std::string& what) const {
        ASSERT_TRUE(t.isValid()) << what;
        // A window that spans midnight would have its end before its start as times of day, so the
        // range check is given up for such a run.
        if (r.started.date() != r.ended.date())
            return; // the run crossed midnight
        // A second of slack on each side, because the stamps have whole seconds: a run started at
        // 10:00:05.700 may write 10:00:05, which is before its start.
        EXPECT_GE(t, r.started.time().addSecs(-1)) << what;
        EXPECT_LE(t, r.ended.time().addSecs(1)) << what;
    }

    // Checks both archives of one company; gives the company's log records.
    QStringList verifyCompany(const Company& c, const Result& r,
                              AccountingExpectation* accounting = nullptr) {
        const std::string where = "company " + std::to_string(c.number);
        SCOPED_TRACE(where);
        const Archive closing = readArchive(archiveOf(c.number, closingYear()));
        const Archive opened = readArchive(archiveOf(c.number, newYear()));

        // The closing archive: only its stock columns rebuilt.
        Archive expectedClosing = c.closing;
        // expectedClosing is a copy, so the stock is rebuilt in it while c.closing keeps the state
        // before the run. That untouched state serves again for the safety copy and as the start
        // of the new archive.
        Table& closingArticles = expectedClosing.at(QStringLiteral("ANAG_ART"));
        const QStringList closingLines =
            rebuildStock(closingArticles, tableOf(c.closing, QStringLiteral("MOV_MAG")));
        Policy stockNear;
        for (int n = 1; n <= 5; ++n)
            stockNear[QStringLiteral("GIACENZA%1").arg(n)] = Check::Near;
        expectArchive(closing, expectedClosing, {{QStringLiteral("ANAG_ART"), stockNear}},
                      where + " closing");

        // The safety copy was taken before anything changed.
        expectArchive(readArchive(safetyCopy() / "esercizi" / ("Azienda_" + std::to_string(c.number)) /
                                  std::to_string(closingYear()) / "dati.mdb"),
                      c.closing, {}, where + " safety copy");

        // The new archive, from the closing one as it was when copied.
        Archive expected = c.closing;
        for (const char* emptied : {"MOV_IVA", "MOV_PROVV", "MOV_TRASP"})
            expected.at(QString::fromLatin1(emptied)).rows.clear();

        Table& movements = expected.at(QStringLiteral("MOV_MAG"));
        // Built from the closing archive as the run stored it, not from expectedClosing. Qta is
        // compared exactly, and recomputed sums could differ from the stored ones in their last
        // bits. The stored stock itself has just been checked against the rebuilt one above.
        movements = openingMovements(tableOf(closing, QStringLiteral("ANAG_ART")), movements);
        const qint64 openingCount = static_cast<qint64>(movements.rows.size());

        AccountingExpectation acc = accountingMovements(tableOf(c.closing, QStringLiteral("MOV_CONT")),
                                                        tableOf(c.closing, QStringLiteral("MOV_CONT")));
        expected.at(QStringLiteral("MOV_CONT")) = acc.rows;

        Table& articles = expected.at(QStringLiteral("ANAG_ART"));
        // Removed after the opening movements were worked out, and the order matters. A blocked
        // article that still has stock gives an opening movement, but has no row left in the new
        // ANAG_ART and so no progress line there.
        std::erase_if(articles.rows, [&](const std::vector<Cell>& row) {
            const Cell& blocked = row[static_cast<size_t>(articles.col(QStringLiteral("ArticoloBloccato")))];
            return !blocked.isNull() && !blocked.isZero();
        });
        // The second rebuild sees the opening movements alone. As these cover deposits 1 and 2,
        // every article that the lookup finds ends with zeros in Giacenza3 to Giacenza5.
        const QStringList newLines = rebuildStock(articles, movements);

        Table& dueDates = expected.at(QStringLiteral("SCADENZIARIO"));
        // The limit is the start of 31 December of the closing year. A due date of 30 December
        // goes, one of 31 December stays. A NULL or unreadable date stays too, because it cannot
        // be shown to lie before the limit.
        const QDateTime cut(QDate(closingYear(), 12, 31), QTime(0, 0));
        std::erase_if(dueDates.rows, [&](const std::vector<Cell>& row) {
            const Cell& due = row[static_cast<size_t>(dueDates.col(QStringLiteral("Scadenza")))];
            const QDateTime at = due.kind == Cell::Kind::Text ? isoMoment(due.s) : QDateTime();
            return at.isValid() && at < cut;
        });

        Table& counters = expected.at(QStringLiteral("CONTATORI"));
        // Only the first row is reset, and an empty table stays empty. The two movement counters
        // are set after the loop, which has just put zero in them.
        if (!counters.rows.empty()) {
            for (const QString& name : resetCounterNames())
                counters.set(counters.rows[0], name, Cell::integer(0));
            counters.set(counters.rows[0], QStringLiteral("Progr_Mov_Mag"), Cell::integer(openingCount));
            counters.set(counters.rows[0], QStringLiteral("Progr_Mov_Cont"), Cell::integer(acc.counter));
        }

        // The causals are read from the snapshot, and the tables they name are cleared last,
        // whatever the steps above put in them. Names are folded on both sides, so the case of a
        // table's name in the schema does not matter.
        const QSet<QString> emptied = emptiedDocumentTables(tableOf(c.closing, QStringLiteral("CAUSALI")));
        for (auto& [name, t] : expected)
            if (emptied.contains(fold(t.name)))
                t.rows.clear();

        // The relaxed columns are those that cannot be predicted to the letter: keys that the
        // database assigns, time stamps, and dates whose ISO form may differ. The stamps skipped
        // here are checked against the time of the run further down.
        Policy movementPolicy = stockNear;
        movementPolicy[QStringLiteral("ID")] = Check::Skip;
        movementPolicy[QStringLiteral("ORAMOV")] = Check::Skip;
        movementPolicy[QStringLiteral("DATAMOV")] = Check::Date;
        movementPolicy[QStringLiteral("DATADOC")] = Check::Date;
        const Policy accountingPolicy = {{QStringLiteral("ID"), Check::Skip},
                                         {QStringLiteral("ULTIMOAGGIORNAMENTO"), Check::Skip},
                                         {QStringLiteral("DATA_MOV_CONT"), Check::Date}};
        expectArchive(opened, expected,
                      {{QStringLiteral("ANAG_ART"), stockNear},
                       {QStringLiteral("MOV_MAG"), movementPolicy},
                       {QStringLiteral("MOV_CONT"), accountingPolicy}},
                      where + " new");

        // The time stamps: the time of the run, and today's date.
        const Table& writtenMovements = tableOf(opened, QStringLiteral("MOV_MAG"));
        for (size_t m = 0; m < writtenMovements.rows.size(); ++m)
            expectTimeOfRun(QTime::fromString(cellText(writtenMovements.at(m, QStringLiteral("oRAMov"))),
                                              QStringLiteral("HH:mm:ss")),
                            r, where + " oRAMov");
        const Table& writtenAccounting = tableOf(opened, QStringLiteral("MOV_CONT"));
        for (size_t m = 0; m < writtenAccounting.rows.size(); ++m) {
            // The stamp's date has to be kToday, the date given to the run, while its time is held
            // against the real clock. Day and month differ in kToday, so a swapped order would
            // fail.
            const QString stamp = cellText(writtenAccounting.at(m, QStringLiteral("UltimoAggiornamento")));
            const QDateTime at = QDateTime::fromString(stamp, QStringLiteral("dd/MM/yyyy HH:mm:ss"));
            EXPECT_EQ(at.date(), kToday) << stamp.toStdString();
            expectTimeOfRun(at.time(), r, where + " UltimoAggiornamento");
        }
        if (accounting)
            *accounting = acc;

        // The company's progress lines in the order the run sets them. The stock is rebuilt twice,
        // in the closing archive and then in the new one, so most articles appear in both lists; a
        // blocked one is missing from the second.
        QStringList log = {QStringLiteral("RIPRISTINO MAGAZZINO AZIENDA N. %1 IN CORSO...").arg(c.number)};
        log << closingLines << QStringLiteral("STO INIZIALIZZANDO IL NUOVO ARCHIVIO...")
            << QStringLiteral("STO RESETTANDO I PROGRESSIVI...")
            << QStringLiteral("STO CREANDO I MOVIMENTI DI MAGAZZINO NEL NUOVO DB") << newLines
            << QStringLiteral("Riapertura Magazzino completata!")
            << QStringLiteral("STO CREANDO I MOVIMENTI CONTABILI...")
            << QStringLiteral("RIPRISTINO MOVIMENTO CONTABILI COMPLETATI...");
        return log;
    }

    // Everything the run leaves: every archive, the log file, the output and the exit status.
    void verifyRun(const std::vector<Company>& companies, const Result& r, bool withErrors,
                   std::vector<AccountingExpectation>* accounting = nullptr) {
        // Errors inside the run change the exit status to 1 but write nothing to standard error,
        // which has to stay empty in both cases.
        EXPECT_EQ(r.status, withErrors ? 1 : 0) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();

        QStringList expectedLog = {QStringLiteral("BACKUP DI SICUREZZA DEGLI ARCHIVI IN CORSO..."), QString(),
                                   QStringLiteral("CREAZIONE NUOVI ARCHIVI IN CORSO..."), QString()};
        // The companies are handled in turn, so each one's lines follow those of the company
        // before. Verifying a company and collecting its expected lines happen in the same call.
        for (const Company& c : companies) {
            AccountingExpectation acc;
            expectedLog << verifyCompany(c, r, &acc);
            if (accounting)
                accounting->push_back(acc);
        }
        expectedLog << (withErrors ? QStringLiteral("RIAPERTURA ARCHIVI CONCLUSA CON ERRORI!")
                                   : QStringLiteral("RIAPERTURA ARCHIVI CONCLUSA CON SUCCESSO!"));
        // The new year's folder must be absent from the copy, which shows that the copy was made
        // before the new archives were.
        EXPECT_FALSE(fs::exists(safetyCopy() / "esercizi/Azienda_1" / std::to_string(newYear())));

        // The log: one record per progress line, lower case between double quotes, CRLF, one byte per
        // character.
        const QByteArray bytes = QByteArray::fromStdString(test::readFile(logFile()));
        // Windows-1252 and Latin-1 differ just in the bytes 80 to 9F. With these ruled out,
        // fromLatin1 below decodes the log correctly.
        for (const char b : bytes)
            ASSERT_FALSE(static_cast<unsigned char>(b) >= 0x80 && static_cast<unsigned char>(b) <= 0x9F)
                << "a byte that this sample's texts never hold in Windows-1252";
        ASSERT_TRUE(bytes.endsWith("\r\n"));
        QList<QByteArray> lines = bytes.split('\n');
        lines.removeLast(); // after the last CRLF
        QStringList records;
        for (const QByteArray& line : lines) {
            ASSERT_TRUE(line.endsWith('\r')) << line.toStdString();
            const QByteArray body = line.chopped(1);
            // The length is tested as well, because a single quote character would both start and
            // end the record.
            ASSERT_TRUE(body.size() >= 2 && body.startsWith('"') && body.endsWith('"')) << body.toStdString();
            records << QString::fromLatin1(body.mid(1, body.size() - 2));
        }
        QStringList expectedRecords;
        for (const QString& line : expectedLog)
            expectedRecords << line.toLower();
        // A different count is reported, but the common records are still compared, up to twelve
        // differences. The empty progress lines count too: each is a record of two quotes.
        EXPECT_EQ(records.size(), expectedRecords.size());
        for (qsizetype i = 0, shown = 0; i < std::min(records.size(), expectedRecords.size()) && shown < 12;
             ++i)
            if (records[i] != expectedRecords[i]) {
                ADD_FAILURE() << "log record " << i + 1 << ": \"" << records[i].toStdString()
                              << "\", expected \"" << expectedRecords[i].toStdString() << "\"";
                ++shown;
            }

        // The console: every progress line as it was set, in the same order, and the messages.
        const QStringList out = r.out.split(u'\n');
        // The position moves forward only, which checks the order. Other output may stand between
        // two progress lines, but a missing line uses up the rest of the output and fails the
        // ASSERT.
        qsizetype at = 0;
        for (const QString& line : expectedLog) {
            // Letter case aside: codes equal but for their case come in either order.
            while (at < out.size() && out[at].compare(line, Qt::CaseInsensitive) != 0)
                ++at;
            ASSERT_LT(at, out.size()) << "progress line missing or out of order: " << line.toStdString();
            ++at;
        }
        // Starts at -1, the value indexOf gives for a missing line, so one comparison covers both
        // faults: a message not found, and one that comes before that of the previous company.
        qsizetype previous = -1;
        for (const Company& c : companies) {
            const QString done =
                QStringLiteral("[Tavrel] Riapertura nuovo esercizio per L'azienda: ") + c.name +
                (withErrors ? QStringLiteral(" eseguita con errori") : QStringLiteral(" eseguita"));
            const qsizetype i = out.indexOf(done);
            EXPECT_GT(i, previous) << done.toStdString();
            previous = i;
        }
        EXPECT_TRUE(out.contains(
            withErrors ? QStringLiteral("[Tavrel 2005] APERTURA NUOVO ESERCIZIO ESEGUITA CON ERRORI")
                       : QStringLiteral("[Tavrel 2005] APERTURA NUOVO ESERCIZIO ESEGUITA CORRETTAMENTE")))
            << r.out.toStdString();
        if (!withErrors) {
            EXPECT_FALSE(r.out.contains(QStringLiteral("] Error "))) << r.out.toStdString();
        }
        EXPECT_FALSE(r.out.contains(QStringLiteral("kQ382940tZ")));
    }

    test::TempDir dir_;
    archive::SampleInstallation sample_;
};

void execute(const fs::path& file, const QString& sql) {
    archive::ArchiveBuilder b = archive::ArchiveBuilder::open(file);
    b.execute(sql);
    b.close();
}

TEST_F(EndToEnd, TheRunCarriesEveryCompanyIntoTheNewYear) {
    install({.companies = 3,
             .articles = 250,
             .stockMovements = 2500,
             .accountingMovements = 300,
             .dueDates = 24,
             .causals = 3,
             .seed = 11});

    {
        // What the sample lacks: an article whose code another row already holds in
        // another case (never written: the first row takes the stock), a movement
        // code with a trailing blank and a deposit written "1" (neither counted),
        // and a second counters row (left alone).
        archive::ArchiveBuilder b = archive::ArchiveBuilder::open(archiveOf(1, closingYear()));
        b.insert(QStringLiteral("ANAG_ART"), {{"CodArt", db::Value("BULLONE M8")},
                                              {"DescrArt", db::Value("Doppione in maiuscolo")},
                                              {"Giacenza1", db::Value(3.0)},
                                              {"Giacenza3", db::Value(7.5)},
                                              {"CodIva", db::Value("22")}});
        // Quantities of 1000 and 500 are large enough to show in the stock of the article if
        // either movement were counted.
        b.insert(
            QStringLiteral("MOV_MAG"),
            {{"CodArt", db::Value("BULLONE M8 ")}, {"Dep", db::Value("01")}, {"Qta", db::Value(1000.0)}});
        b.insert(QStringLiteral("MOV_MAG"),
                 {{"CodArt", db::Value("bullone m8")}, {"Dep", db::Value("1")}, {"Qta", db::Value(500.0)}});
        b.close();
        archive::ArchiveBuilder c = archive::ArchiveBuilder::open(archiveOf(2, closingYear()));
        c.insertCounters(5);
        c.close();
    }
    // Taken after the rows above were added, so that they are part of what the run is expected to
    // start from.
    const std::vector<Company> companies = snapshot(3);

    const Result r = run();

    std::vector<AccountingExpectation> accounting;
    verifyRun(companies, r, false, &accounting);

    // The model itself is not vacuous: the sample reaches every rule.
    ASSERT_EQ(accounting.size(), 3u);
    // All 300 movements of each company get a number and none is turned away; the refused and
    // failed outcomes are left to the edge cases below.
    for (const AccountingExpectation& a : accounting) {
        EXPECT_EQ(a.counter, 300);
        EXPECT_EQ(a.refused + a.failed, 0);
    }
    const Archive opened = readArchive(archiveOf(1, newYear()));
    EXPECT_GT(tableOf(opened, QStringLiteral("MOV_MAG")).rows.size(), 100u);
    EXPECT_TRUE(tableOf(opened, QStringLiteral("MOV_IVA")).rows.empty());
    // Strictly fewer rows show that the sample holds at least one blocked article and one due date
    // before the limit. Without them those two rules would pass untested.
    EXPECT_LT(tableOf(opened, QStringLiteral("ANAG_ART")).rows.size(),
              tableOf(companies[0].closing, QStringLiteral("ANAG_ART")).rows.size());
    EXPECT_LT(tableOf(opened, QStringLiteral("SCADENZIARIO")).rows.size(),
              tableOf(companies[0].closing, QStringLiteral("SCADENZIARIO")).rows.size());
    EXPECT_TRUE(tableOf(opened, QStringLiteral("T_FATTURA_VENDITA")).rows.empty());
    EXPECT_TRUE(tableOf(opened, QStringLiteral("T_ORDINE_FORNITORE")).rows.empty()); // named in lower case
    EXPECT_FALSE(tableOf(opened, QStringLiteral("T_ORDINE_CLIENTE")).rows.empty());
    EXPECT_FALSE(tableOf(opened, QStringLiteral("T_FATTURA_ACQUISTO")).rows.empty()); // inactive causal
    // The article added in another case: stock columns 1 and 2 zeroed, the others left as they were.
    const Archive closingFirst = readArchive(archiveOf(1, closingYear()));
    const Table& duplicate = tableOf(closingFirst, QStringLiteral("ANAG_ART"));
    // Rows are in rowid order and this article was inserted last, so it is the last row.
    const size_t last = duplicate.rows.size() - 1;
    EXPECT_EQ(duplicate.at(last, QStringLiteral("Giacenza1")), Cell::real(0));
    EXPECT_EQ(duplicate.at(last, QStringLiteral("Giacenza3")), Cell::real(7.5));
    // Its line shows its own code and the description of the row that the code finds.
    EXPECT_EQ(r.out.count(QStringLiteral(
                  "\nRipristino in corso articolo: BULLONE M8 - Bullone M8 testa esagonale\n")),
              2);
}

// ------------------------------------------------------------------ accounting edge cases

// A valid closing movement; `changes` replace or add columns.
archive::Row movement(const archive::Row& changes = {}) {
    // Several values here differ from what the run has to write, such as number 7, identifier
    // "vecchio" and 30 days, so a column that is merely carried over shows up as a mismatch.
    archive::Row row = {{"Progr_Mov_Cont", db::Value(7)},
                        {"ID_Mov_Cont", db::Value("vecchio")},
                        {"Data_Mov_Cont", db::Value(QDate(closingYear(), 3, 15))},
                        {"TipoCliFor", db::Value("C")},
                        {"CodCliFor", db::Value("731")},
                        {"Tipo_Documento", db::Value("FT")},
                        {"Numero_Documento", db::Value("45")},
                        {"ID_Generico", db::Value("G1")},
                        {"Descrizione_Operazione", db::Value("fattura 45")},
                        {"Dep", db::Value("01")},
                        {"Imponibile_Mov_Cont", db::Value(100.0)},
                        {"Imposta_Mov_Cont", db::Value(22.0)},
                        {"Totale_Mov_Cont", db::Value(122.0)},
                        {"Sezione", db::Value("D")},
                        {"ID_PArtita", db::Value("P1")},
                        {"CodAgente", db::Value("AG01")},
                        {"Stato_Partita", db::Value("A")},
                        {"Tipo_Mov", db::Value(" Fattura Vendita ")},
                        {"UltimoAggiornamento", db::Value("01/01/2000 10:00:00")},
                        {"Giorni_Scadenza", db::Value(30)},
                        {"Cod_Cantiere", db::Value(4.0)},
                        {"Cod_SubCantiere", db::Value(2.0)},
                        {"User", db::Value("mario")}};
    for (const auto& [column, value] : changes) {
        // The name has to be spelled as in the list above. In another case it would not match and
        // would be appended as a second entry for the same column.
        auto it = std::find_if(row.begin(), row.end(), [&](const auto& c) { return c.first == column; });
        if (it != row.end())
            it->second = value;
        else
            row.emplace_back(column, value);
    }
    return row;
}

// NULL and an empty text look the same in the result; a check that has to tell them apart uses
// at() and isNull().
QString textAt(const Table& t, size_t row, const char* name) {
    return cellText(t.at(row, QString::fromLatin1(name)));
}

TEST_F(EndToEnd, AccountingMovementsKeepTheWritersRules) {
    const QString missingValues =
        QStringLiteral("[CONTATTARE IL GESTORE - ] Attenzione!!!Non è stato possibile registrare questo "
                       "movimento contabile per "
                       "problemi interni al programma, si prega di contattare il Gestore!\n\nDETTAGLIO "
                       "ERRORE: Non si è potuto "
                       "creare l'ID del Movimento Contabile (Nome File:MOV_CONT), per mancanza parametri.");
    const QString y = QString::number(closingYear());
    // 300 characters: blanks on both sides of position 254, accented lower case to upper-case.
    const QString longText =
        QStringLiteral(" fattura perché ") + QString(234, u'x') + QString(10, u' ') + QString(40, u'y');
    // The visible text ends at character 250 (1 + 14 + 1 + 234) and the ten blanks fill 251 to
    // 260. The cut at 254 falls among them, and the four blanks it leaves have to be trimmed away.
    ASSERT_EQ(longText.size(), 300);

    struct Case {
        const char* what;
        std::vector<archive::Row> rows; // the closing archive's MOV_CONT
        bool amountDefaults999 = false; // the archive's amount columns default to 999
        bool errors = false;
        // Runs after verifyRun has compared the archive with the model. The checks state literal
        // values, so they also catch a rule that the run and the model get wrong in the same way.
        std::function<void(const Table& written, const AccountingExpectation& model, const QString& out)>
            check;
    };
    const std::vector<Case> cases = {
        {"an empty MOV_CONT",
         {},
         false,
         false,
         [](const Table& w, const AccountingExpectation& m, const QString&) {
             EXPECT_TRUE(w.rows.empty());
             EXPECT_EQ(m.counter, 0);
         }},
        {"a movement of the year before",
         {movement({{"Data_Mov_Cont", db::Value(QDate(closingYear() - 1, 12, 20))}})},
         false,
         false,
         [](const Table& w, const AccountingExpectation&, const QString&) {
             ASSERT_EQ(w.rows.size(), 1u);
             // The year comes from the movement's own date, not from the year being closed.
             EXPECT_EQ(textAt(w, 0, "ID_Mov_Cont"), QStringLiteral("%1*C*731*FT*45").arg(closingYear() - 1));
             EXPECT_EQ(isoMoment(textAt(w, 0, "Data_Mov_Cont")).date(), QDate(closingYear() - 1, 12, 20));
             EXPECT_EQ(textAt(w, 0, "Progr_Mov_Cont"), QStringLiteral("1"));
             EXPECT_EQ(textAt(w, 0, "DESCRIZIONE_OPERAZIONE"), QStringLiteral("FATTURA 45"));
             EXPECT_EQ(textAt(w, 0, "Tipo_Mov"), QStringLiteral("FATTURA VENDITA"));
             EXPECT_EQ(w.at(0, "Giorni_Scadenza"), Cell::integer(0));
             EXPECT_EQ(w.at(0, "Cod_Cantiere"), Cell::real(0));
             EXPECT_EQ(textAt(w, 0, "User"), QStringLiteral("Ervandio"));
         }},
        {"missing required values",
         {movement({{"Numero_Documento", db::Value("10")}}), movement({{"Tipo_Documento", db::Value("  ")}}),
          movement({{"Numero_Documento", db::Value("")}}), movement({{"TipoCliFor", db::Value("")}}),
          movement({{"CodCliFor", db::Value(" ")}}), movement({{"Numero_Documento", db::Value("11")}})},
         false,
         true,
         [&](const Table& w, const AccountingExpectation& m, const QString& out) {
             // The four middle movements each have one blank required value, and each prints the
             // message once. The first and the last are valid and show that the run carries on
             // after a refusal.
             EXPECT_EQ(out.count(missingValues), 4) << out.toStdString();
             ASSERT_EQ(w.rows.size(), 2u);
             EXPECT_EQ(textAt(w, 0, "ID_Mov_Cont"), y + QStringLiteral("*C*731*FT*10"));
             EXPECT_EQ(textAt(w, 1, "ID_Mov_Cont"), y + QStringLiteral("*C*731*FT*11"));
             EXPECT_EQ(textAt(w, 1, "Progr_Mov_Cont"), QStringLiteral("2")); // no number used up
             EXPECT_EQ(m.counter, 2);
         }},
        {"a Null document number loses its number",
         {movement({{"Numero_Documento", db::Value("10")}}), movement({{"Numero_Documento", db::Value()}}),
          movement({{"Numero_Documento", db::Value("11")}})},
         false,
         true,
         [](const Table& w, const AccountingExpectation& m, const QString& out) {
             // With the multiline option ^ and $ match at every line of the output, so the count
             // is the number of lines with this error.
             static const QRegularExpression error(
                 QStringLiteral(
                     "^\\[[^\\]]*\\] Error 94 \\(.*\\) in procedure GENERO_MOVIMENTO_CONTABILE of Form "
                     "frmRiapri$"),
                 QRegularExpression::MultilineOption);
             EXPECT_EQ(out.count(error), 1) << out.toStdString();
             ASSERT_EQ(w.rows.size(), 2u);
             EXPECT_EQ(textAt(w, 0, "Progr_Mov_Cont"), QStringLiteral("1"));
             // Number 2 went to the movement that failed and is not given again.
             EXPECT_EQ(textAt(w, 1, "Progr_Mov_Cont"), QStringLiteral("3"));
             EXPECT_EQ(m.counter, 3);
         }},
        {"document numbers 12/B and B12",
         {movement({{"Numero_Documento", db::Value("12/B")}}),
          movement({{"Numero_Documento", db::Value("B12")}})},
         false,
         false,
         [&](const Table& w, const AccountingExpectation&, const QString&) {
             ASSERT_EQ(w.rows.size(), 2u);
             EXPECT_EQ(w.at(0, "Numero_Documento"), Cell::text("12"));
             EXPECT_EQ(w.at(1, "Numero_Documento"), Cell::text("0"));
             EXPECT_EQ(textAt(w, 0, "ID_Mov_Cont"), y + QStringLiteral("*C*731*FT*12/B"));
             EXPECT_EQ(textAt(w, 1, "ID_Mov_Cont"), y + QStringLiteral("*C*731*FT*B12"));
         }},
        {"a 300-character description",
         {movement({{"Descrizione_Operazione", db::Value(longText)}})},
         false,
         false,
         [](const Table& w, const AccountingExpectation&, const QString&) {
             ASSERT_EQ(w.rows.size(), 1u);
             EXPECT_EQ(textAt(w, 0, "Descrizione_Operazione"),
                       QStringLiteral("FATTURA PERCHÉ ") + QString(234, u'X'));
         }},
        {"blanks around the code, kind and document type",
         {movement({{"CodCliFor", db::Value("731  ")},
                    {"TipoCliFor", db::Value(" c ")},
                    {"Tipo_Documento", db::Value(" FT ")},
                    {"Numero_Documento", db::Value(" 45 ")}})},
         false,
         false,
         [&](const Table& w, const AccountingExpectation&, const QString&) {
             ASSERT_EQ(w.rows.size(), 1u);
             // Only the outer blanks of the kind go; its letter keeps its lower case. The columns
             // checked below keep the text as it came in, except the document number, which is
             // stored as a number's text.
             EXPECT_EQ(textAt(w, 0, "ID_Mov_Cont"), y + QStringLiteral("*c*731  *FT*45"));
             EXPECT_EQ(textAt(w, 0, "CodCliFor"), QStringLiteral("731  "));
             EXPECT_EQ(textAt(w, 0, "TipoCliFor"), QStringLiteral(" c "));
             EXPECT_EQ(textAt(w, 0, "Tipo_Documento"), QStringLiteral(" FT "));
             EXPECT_EQ(textAt(w, 0, "Numero_Documento"), QStringLiteral("45"));
         }},
        {"negative, zero and Null amounts",
         {movement({{"Imponibile_Mov_Cont", db::Value(-100.5)},
                    {"Imposta_Mov_Cont", db::Value(-22.11)},
                    {"Totale_Mov_Cont", db::Value(-122.61)}}),
          movement({{"Imponibile_Mov_Cont", db::Value(0.0)},
                    {"Imposta_Mov_Cont", db::Value(0.0)},
                    {"Totale_Mov_Cont", db::Value(0.0)}}),
          movement({{"Imponibile_Mov_Cont", db::Value()},
                    {"Imposta_Mov_Cont", db::Value()},
                    {"Totale_Mov_Cont", db::Value()}}),
          movement({{"Imposta_Mov_Cont", db::Value(0.0)}, {"Totale_Mov_Cont", db::Value()}})},
         true,
         false,
         [](const Table& w, const AccountingExpectation&, const QString&) {
             ASSERT_EQ(w.rows.size(), 4u);
             // One line per movement, in the order inserted. In the last one the taxable amount is
             // not among the changes, so it keeps the 100 of movement(), while its zero tax and
             // NULL total both fall back to 999.
             const std::vector<std::array<double, 3>> amounts = {
                 {-100.5, -22.11, -122.61}, {999, 999, 999}, {999, 999, 999}, {100, 999, 999}};
             for (size_t r = 0; r < 4; ++r) {
                 EXPECT_EQ(w.at(r, "Imponibile_Mov_Cont"), Cell::real(amounts[r][0])) << r;
                 EXPECT_EQ(w.at(r, "Imposta_Mov_Cont"), Cell::real(amounts[r][1])) << r;
                 EXPECT_EQ(w.at(r, "Totale_Mov_Cont"), Cell::real(amounts[r][2])) << r;
             }
         }},
        {"a Null Stato_Partita",
         {movement({{"Stato_Partita", db::Value()}}), movement({{"Stato_Partita", db::Value("C")}})},
         false,
         false,
         [](const Table& w, const AccountingExpectation&, const QString&) {
             ASSERT_EQ(w.rows.size(), 2u);
             EXPECT_TRUE(w.at(0, "Stato_Partita").isNull());
             EXPECT_EQ(w.at(1, "Stato_Partita"), Cell::text("C"));
         }},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A small installation of one company, in a folder of its own.
        test::TempDir caseDir;
        // Replacing sample_ points archiveOf, logFile and safetyCopy at this case's folder. No
        // accounting movements are asked for, so MOV_CONT holds just the rows of the case. The
        // folder goes with caseDir at the end of each pass, so nothing may use its paths
        // afterwards.
        sample_ = archive::writeSampleInstallation(caseDir.path(), {.companies = 1,
                                                                    .articles = 14,
                                                                    .stockMovements = 60,
                                                                    .accountingMovements = 0,
                                                                    .dueDates = 4,
                                                                    .causals = 1});
        const fs::path closing = archiveOf(1, closingYear());
        // SQLite has no statement that changes the default of an existing column, so the table is
        // made again from its own schema text with the defaults replaced. The inner block closes
        // the reading connection before the table is dropped.
        if (c.amountDefaults999) {
            QString ddl;
            {
                sqlite3* raw = nullptr;
                ASSERT_EQ(sqlite3_open_v2(closing.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
                const std::unique_ptr<sqlite3, DbCloser> db(raw);
                const StatementPtr s =
                    prepare(db.get(), "SELECT sql FROM sqlite_master WHERE name = 'MOV_CONT'");
                ASSERT_EQ(sqlite3_step(s.get()), SQLITE_ROW);
                ddl = readCell(s.get(), 0).s;
            }
            static const QRegularExpression amountDefault(
                QStringLiteral("(\"(Imponibile|Imposta|Totale)_Mov_Cont\"\\s+\\w+\\s+DEFAULT\\s+)0\\b"));
            // All three amount columns must match, or the case would run with some defaults still
            // at 0.
            ASSERT_EQ(ddl.count(amountDefault), 3) << ddl.toStdString();
            // The space keeps the reference \1 apart from the digits that follow it.
            ddl.replace(amountDefault, QStringLiteral("\\1 999"));
            execute(closing, QStringLiteral("DROP TABLE MOV_CONT"));
            execute(closing, ddl);
        }
        {
            // The rows go in after the table may have been made again, since dropping it would
            // take them along, and before the snapshot, which has to contain them.
            archive::ArchiveBuilder b = archive::ArchiveBuilder::open(closing);
            for (const archive::Row& row : c.rows)
                b.insert(QStringLiteral("MOV_CONT"), row);
            b.close();
        }
        const std::vector<Company> companies = snapshot(1);

        const Result r = run();

        std::vector<AccountingExpectation> model;
        verifyRun(companies, r, c.errors, &model);
        ASSERT_EQ(model.size(), 1u);
        // Every movement of the case is accounted for once: written, refused or failed.
        EXPECT_EQ(static_cast<qint64>(model[0].rows.rows.size()) + model[0].refused + model[0].failed,
                  static_cast<qint64>(c.rows.size()));
        const Archive opened = readArchive(archiveOf(1, newYear()));
        c.check(tableOf(opened, QStringLiteral("MOV_CONT")), model[0], r.out);
        // The stored counter is the last number given, including one lost to a failed movement, so
        // it can be higher than the number of rows.
        EXPECT_EQ(tableOf(opened, QStringLiteral("CONTATORI")).at(0, "Progr_Mov_Cont"),
                  Cell::integer(model[0].counter));
    }
}

} // namespace
} // namespace rp
