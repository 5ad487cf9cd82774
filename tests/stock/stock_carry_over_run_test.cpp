/*
 * Runs a year opening on a generated two-company installation and compares the stock it leaves
 * with a second, simpler calculation made here. The closing stock is read before the run, because
 * the run rewrites it; afterwards expectedStock() works out the result from that snapshot and the
 * movements, and describe() turns both sides into text. The same calculation then checks the new
 * year's archive. Article rows are paired by rowid, since a code can be Null.
 */
#include "carry_over_fixture.h"
#include "platform/path_mapper.h"
#include "sample/sample_installation.h"
#include "support/sample_scope.h"
#include "year_opening/year_opening_run.h"

#include <QHash>
#include <map>

namespace rp::test {
namespace {

// The stock rules written the plain way: for every listed article the first row
// whose code equals its trimmed upper-case key gets the sums of the movements
// whose code equals that key, deposit by deposit.
struct Article {
    qint64 rowId;
    QString code; // "NULL" for a Null code
    // The query reads a Null code as '', so this flag is what tells it from an empty code.
    bool nullCode;
    std::array<QString, 5> stock; // as quote() writes it
};

// The rowid order matters: expectedStock() takes the first matching row of this list.
std::vector<Article> readArticles(const std::filesystem::path& file) {
    std::vector<Article> list;
    for (const QStringList& r : CarryOverFixture::rows(
             file, "SELECT rowid, CodArt IS NULL, coalesce(CodArt, ''), quote(Giacenza1), quote(Giacenza2), "
                   "quote(Giacenza3), quote(Giacenza4), quote(Giacenza5) FROM ANAG_ART ORDER BY rowid"))
        list.push_back({r[0].toLongLong(), r[2], r[1] == "1", {r[3], r[4], r[5], r[6], r[7]}});
    return list;
}

// Folding after upper-casing makes the result comparable with a folded code: " straße " becomes
// "STRASSE", then "strasse". Spaces are the one character trimmed.
QString key(const QString& code) {
    QString k = code;
    while (k.startsWith(' '))
        k.remove(0, 1);
    while (k.endsWith(' '))
        k.chop(1);
    return k.toUpper().toCaseFolded();
}

// Giacenza1..5 of every row after a recomputation, from the rows and stock before it.
std::map<qint64, std::array<QString, 5>> expectedStock(const std::filesystem::path& file,
                                                       const std::vector<Article>& before) {
    // Keyed by the folded code without trimming, so a movement for " a01" does not add to "a01".
    // Deposits must match "01" to "05" exactly; "1" or "06" adds to no column.
    QHash<QString, std::array<double, 5>> sums;
    for (const QStringList& m : CarryOverFixture::rows(file, "SELECT CodArt, Dep, Qta FROM MOV_MAG "
                                                             "WHERE CodArt IS NOT NULL AND Qta IS NOT NULL"))
        for (int n = 1; n <= 5; ++n)
            if (m[1] == QStringLiteral("0%1").arg(n))
                sums[m[0].toCaseFolded()][static_cast<size_t>(n - 1)] += m[2].toDouble();
    // Each row starts with deposits 1 and 2 at zero and 3 to 5 as they were; a row that no
    // article's key finds stays so.
    std::map<qint64, std::array<QString, 5>> result;
    for (const Article& a : before)
        result[a.rowId] = {"0.0", "0.0", a.stock[2], a.stock[3], a.stock[4]};
    for (const Article& a : before) {
        if (a.nullCode)
            continue;
        // The row's own code is not trimmed. With "PAD" followed by " Pad", both keys find "PAD",
        // and " Pad" keeps its starting values.
        for (const Article& row : before) {
            if (!row.nullCode && row.code.toCaseFolded() == key(a.code)) {
                // A key without movements yields five zeros, so a row that is found loses its old
                // stock in deposits 3 to 5 as well.
                const auto s = sums.value(key(a.code));
                for (size_t n = 0; n < 5; ++n)
                    result[row.rowId][n] = QString::number(s[n], 'g', 17);
                break;
            }
        }
    }
    return result;
}

// Rows and stock as text, numbers to 12 digits (sums may differ in the last bits by their order).
std::string describe(const std::vector<Article>& list) {
    QStringList lines;
    for (const Article& a : list) {
        QStringList stock;
        // Going through a number also makes "0.0" and "0" the same text; Null stays distinct from
        // zero.
        for (const QString& v : a.stock)
            stock << (v == "NULL" ? v : QString::number(v.toDouble(), 'g', 12));
        lines << QStringLiteral("%1 %2: %3").arg(a.rowId).arg(a.nullCode ? "NULL" : a.code, stock.join(','));
    }
    return lines.join('\n').toStdString();
}

std::string describe(const std::vector<Article>& list,
                     const std::map<qint64, std::array<QString, 5>>& stock) {
    // Codes come from the list and stock from the map; at() throws if a row has no entry.
    std::vector<Article> copy = list;
    for (Article& a : copy)
        a.stock = stock.at(a.rowId);
    return describe(copy);
}

TEST(StockCarryOverRun, LeavesTheClosingStockRebuiltAndTheNewArchiveHoldingExactlyTheOpeningMovements) {
    TempDir dir;
    const archive::SampleOptions options{
        .companies = 2, .articles = 60, .stockMovements = 900, .accountingMovements = 10};
    const SampleInstallationScope installed(dir.path(), options,
                                            QDateTime(QDate(newYear(), 2, 1), QTime(9, 0)));
    const archive::SampleInstallation& sample = installed.sample();

    auto archiveOf = [&](int n, int year) {
        return toHostPath(layout::companyArchivePath(sample.root, n, year));
    };
    std::vector<std::vector<Article>> before;
    for (int n = 1; n <= options.companies; ++n)
        before.push_back(readArticles(archiveOf(n, closingYear())));

    RecordingWindow window;
    Form form(window);
    form.start();
    EXPECT_EQ(runYearOpening(form).outcome, RunOutcome::Completed)
        << window.boxTexts().join('\n').toStdString();

    for (int n = 1; n <= options.companies; ++n) {
        SCOPED_TRACE(n);
        const auto closing = archiveOf(n, closingYear());
        const auto opened = archiveOf(n, newYear());

        const std::vector<Article> rebuilt = readArticles(closing);
        EXPECT_EQ(describe(rebuilt), describe(before[static_cast<size_t>(n - 1)],
                                              expectedStock(closing, before[static_cast<size_t>(n - 1)])));

        // One opening movement per closing article and deposit with stock, numbered from 0.
        QStringList wanted;
        // The list's size before the append is the movement's number, so skipped deposits use none
        // up: stock 3 and 0, then 0 and 4, gives 0 for deposit 01 and 1 for deposit 02.
        for (const Article& a : rebuilt)
            for (int j = 1; j <= 2; ++j)
                if (a.stock[static_cast<size_t>(j - 1)] != "NULL" &&
                    a.stock[static_cast<size_t>(j - 1)].toDouble() != 0)
                    wanted << QStringLiteral("%1|0%2|%3|%4")
                                  .arg(wanted.size())
                                  .arg(j)
                                  .arg(a.nullCode ? "NULL" : a.code, a.stock[static_cast<size_t>(j - 1)]);
        const auto moved = CarryOverFixture::rows(
            opened, "SELECT Progr_Mov_Mag, Dep, CodArt, quote(Qta) FROM MOV_MAG WHERE TipoMov = 'RIAPERTURA' "
                    "ORDER BY rowid");
        EXPECT_EQ(CarryOverFixture::text(moved), wanted.join('\n').toStdString());
        EXPECT_EQ(CarryOverFixture::count(opened, "MOV_MAG"), wanted.size());
        // The counter holds the next free number: after movements 0, 1 and 2 it is 3.
        EXPECT_EQ(
            CarryOverFixture::scalar(opened, "SELECT Progr_Mov_Mag FROM CONTATORI ORDER BY rowid LIMIT 1"),
            QString::number(wanted.size()));
        EXPECT_EQ(
            CarryOverFixture::scalar(opened, "SELECT count(*) FROM ANAG_ART WHERE ArticoloBloccato <> 0"),
            "0");

        // The new archive's stock is that of its opening movements; the rows it does
        // not reach keep the stock copied from the closing archive before its rebuild.
        const std::vector<Article> fresh = readArticles(opened);
        // Seeds the calculation with the stock from before the run, matched by rowid.
        std::vector<Article> copied = fresh;
        for (Article& a : copied)
            for (const Article& old : before[static_cast<size_t>(n - 1)])
                if (old.rowId == a.rowId)
                    a.stock = old.stock;
        EXPECT_EQ(describe(fresh), describe(fresh, expectedStock(opened, copied)));
    }
}

} // namespace
} // namespace rp::test
