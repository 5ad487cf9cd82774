#pragma once

#include "run_state/odd_value.h"
#include "stock/sums_options.h"

#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <array>
#include <filesystem>
#include <optional>
#include <vector>

// What a year-opening run did to each company, as the archives themselves show
// it after every step: the control totals, the checks between totals that must
// agree, and the accounting movements that were not carried.
namespace rp::report {

// Deposits "01".."05": the ones with a stock column in the articles.
inline constexpr int kStockDeposits = 5;
using Deposits = std::array<double, kStockDeposits>;

// The per-company steps the totals are read after.
enum class Step { ClosingStock, Initialisation, OpeningStock, Accounting };
inline constexpr int kSteps = 4;

// How a step ended, as it told the run.
enum class StepResult { NotRun, Ok, ReportedError };

// What a figure of the report is, which says how it is compared and written.
enum class Figure {
    Count,    // a number of rows, articles or movements: exact, "20.000"
    Quantity, // a quantity as the archives keep it, to the thousandth: "718,50", "12,125"
    Amount,   // money, to the cent: "2.305.728,73"
};

// Two totals that must be equal.
struct Check {
    QString area;    // the step the totals belong to
    QString label;   // what is compared
    double expected; // the total the archive must match
    double actual;   // what the archive holds
    Figure figure;
    bool agrees() const;
};

// An archive's articles and stock movements as the stock recomputation sees them.
struct StockTotals {
    bool read = false;
    qint64 articles = 0;        // rows of ANAG_ART
    qint64 articlesRebuilt = 0; // articles of the list whose code is found again (their stock is rewritten)
    Deposits stock{};           // Giacenza1..5 summed over every article
    Deposits stockRebuilt{};    // the same over the articles whose stock is rewritten
    Deposits movements{};       // Qta of the movements that reach those articles, per deposit
    // Articles the recomputation does not rewrite (no code, or a code found first on another row)
    // whose stock in the deposit is not 0: they keep it, stock - stockRebuilt in all.
    std::array<qint64, kStockDeposits> articlesKept{};
    qint64 movementsWithoutArticle = 0; // movements (deposits 01..05) whose article is not there
    double qtaWithoutArticle = 0;
};

// The opening stock movements against the closing stock they carry (deposits 01 and 02).
struct OpeningTotals {
    bool read = false;
    std::array<qint64, 2> closingArticles{}; // closing articles with a stock other than 0 and Null
    std::array<double, 2> closingStock{};    // their Giacenza1 / Giacenza2
    std::array<qint64, 2> movements{};       // opening movements in the new archive
    std::array<double, 2> qta{};             // their Qta
};

struct Amounts {
    double imponibile = 0;
    double imposta = 0;
    double totale = 0;
};

// One accounting movement of the closing archive that has no copy.
struct NotCarried {
    qint64 sourceRow = 0; // position in the closing archive's MOV_CONT, from 1 (table order)
    qint64 rowId = -1;    // its row id there; -1 when unknown
    bool refused = false; // a required value was missing (nothing written); otherwise it failed
    QString reason;
    QString identifier; // as the writer builds it
    QString date;
    QString document;    // document type and number
    QString counterpart; // customer or supplier kind and code
    QString description;
    Amounts amounts;
};

struct AccountingTotals {
    bool read = false;
    qint64 closingMovements = 0; // rows of the closing archive's MOV_CONT
    qint64 attempted = 0;        // movements handed to the writer
    qint64 stored = 0;           // stored, as the writer said
    qint64 refused = 0;
    qint64 failed = 0;
    qint64 copies = 0; // rows the new archive's MOV_CONT gained
    std::optional<double> counterBefore;
    std::optional<double> counterAfter;
    qint64 numbersLost = 0; // numbers taken from the counter that no copy carries
    Amounts sourceCarried;  // the source rows that were stored
    Amounts copiesAmounts;  // the rows the new archive gained
    std::vector<NotCarried> notCarried;
};

// Rows of one table of the new archive before and after its initialisation.
struct TableRows {
    QString table;
    std::optional<qint64> before; // empty when the table is not there
    std::optional<qint64> after;
};

struct CounterValues {
    QString name;
    QJsonValue before; // null when the column or the row is missing
    QJsonValue after;
};

struct CompanyReport {
    int number = 0;
    QString key;
    QString name;
    QString closingArchive; // Windows paths, as the run names them
    QString newArchive;
    std::array<StepResult, kSteps> steps{};
    StockTotals closingBefore; // before the recomputation
    StockTotals closingAfter;
    std::vector<TableRows> initialisation;
    std::vector<CounterValues> counters;
    OpeningTotals opening;
    StockTotals newStock; // after the new archive's recomputation, opening movements only
    AccountingTotals accounting;
    std::vector<Check> checks;
    // How the company ended in this run, in its own words: "aperta", "aperta con errori", "non
    // riuscita", "lasciata com'è", "non iniziata"; empty while the run is working on it.
    QString state;
    QStringList notes; // totals that could not be read (and why), and the run's warnings
    // The entry is an update of an opened year: no opening steps ran, its lines and checks are the
    // update's own.
    bool updated = false;
    // Values not of their column's kind that the steps or the totals met: each counts as a discrepancy.
    std::vector<OddValue> oddValues;
    // Where the closing stock rebuild's movement sums came from (not written in the files: the run
    // and its tests tell the fast path from a fallback by it).
    SumsServedBy closingSums = SumsServedBy::NotNeeded;

    int discrepancies() const;
};

// Who ran the run, where, when and with what: the trail an auditor follows.
struct RunDetails {
    QDateTime started; // when the run began its work (after the confirmation)
    QString user;
    QString host;
    QString version;
    QString years;        // "2025-2026"
    QString settingsFile; // the settings file in effect
    QString safetyCopy;   // the safety copy made, as a Windows path; empty when none was made
};

struct RunReport {
    QDateTime generatedAt; // local time, with its offset from UTC: the run's end
    RunDetails run;
    int closingYear = 0;
    int newYear = 0;
    bool update = false; // an update of opened years (riapertura-cli update), not an opening
    QString outcome;     // completed, completed_with_errors, stopped, program_ended, interrupted
    QString outcomeText; // the same for people
    QString stopReason;
    QString note; // a line the front end adds (the dry run's scratch folder)
    QString root; // installation root, as the run resolved it
    std::vector<CompanyReport> companies;
    std::filesystem::path htmlFile; // where the run wrote the report; empty when it could not
    std::filesystem::path jsonFile;
    QString notWritten; // why the files could not be written

    int discrepancies() const;
};

// The report as a JSON document, and as a self-contained HTML page.
QByteArray toJson(const RunReport& report);
QByteArray toHtml(const RunReport& report);
// A few lines per company for the final message's detail.
QStringList summaryLines(const RunReport& report);
// A short table for the console.
QString summaryTable(const RunReport& report);

// Writes bytes to a file a user named: a regular file is replaced whole, a device or a FIFO
// written in place, a link or a folder refused. Error(err::StorageFailure) naming the file.
void writeReportFile(const std::filesystem::path& file, const QByteArray& bytes);

// Names used in the report for the steps and their results.
QString stepName(Step step);
QString stepKey(Step step);
QString resultText(StepResult result);

// The figures as the report writes them, in Italian: an amount with two decimals
// ("2.305.728,73"), a quantity with two or, when it has a thousandth, three ("718,50",
// "12,125"), a count with thousands separators ("20.000"); figure() picks by kind.
QString amount(double value);
QString quantity(double value);
QString count(qint64 value);
QString figure(double value, Figure kind);

// A total as the JSON carries it: rounded to four decimals, the precision the archives
// keep, so that sums read back show no binary noise (1932418.77, not 1932418.7699999993).
double jsonNumber(double value);

} // namespace rp::report
