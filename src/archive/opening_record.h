#pragma once

#include <QDate>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <utility>
#include <vector>

namespace rp {
namespace db {
class Connection;
}

// Whether a company's new year is open already, so that a run does not open it a second time
// and wipe what has been entered in it since. The run keeps a record in each company's new-year
// folder, "riapertura_<year>.txt": "in corso" from the copy of the closing-year folder on, then
// "eseguita" once every step of the company has succeeded. The record lives in the data folder, so a restored
// data folder carries the records of the state it goes back to, and none of the opening it undid.

// How a company's new year is known to be open.
struct YearOpened {
    QDate date;    // the day this program finished opening it, or the date of the opening movements;
                   // invalid when the record does not say
    bool byRecord; // true: this program's record; false: the opening stock movements of the new archive
    QString inUse; // work entered in the new archive since the opening (what it is); empty when none
    // "già aperto il <dd/MM/yyyy>", "già aperto (data non registrata)" or "in uso (<what>)"
    QString state() const;
    QString line() const; // "esercizio <year> <state>: non riaperto"
    // Opened whole by this program (its record, with its day) and not worked in since: a retry passes
    // it over, and that is no error.
    bool openedWholeHere() const { return byRecord && inUse.isEmpty() && date.isValid(); }
    QString retryLine() const; // "già aperta il <dd/MM/yyyy> da questo programma"
};

// Read-only, nothing is written: company n's new year is open when its new archive exists and
// either the record says "eseguita", or there is no record of an opening in progress and the new
// archive already holds opening stock movements of the new year. An opening killed, stopped
// half-way or ended with errors left its record "in corso": that company is opened again, unless
// its new archive holds work entered since (rows that no step of an opening leaves: see
// recordOpeningStep); so does a new archive without a record. Such an archive is in use, and left
// as an open one is. A new archive that cannot be read is not open (the copy replaces it, as it
// always did).
std::optional<YearOpened> newYearAlreadyOpen(const QString& root, int n, const QString& workgroup);

// The earliest date of the opening stock movements ("RIAPERTURA") of the new year in an open archive;
// empty when it holds none. Those of earlier years (a copy of the closing archive holds its own) do not
// count. Throws when the archive cannot be read.
std::optional<QDate> newYearOpeningDate(db::Connection& archive);

// Before the closing-year folder is copied over an open new year (a reopening asked for): the
// record goes, so that a run killed before the next record leaves a new year judged by its
// movements alone. Nothing happens when there is no record.
void forgetOpeningRecord(const QString& root, int n);
// After the copy of the closing-year folder: the opening of company n is in progress.
void recordOpeningStarted(const QString& root, int n);
// When every step of the company has succeeded: its new year is open. The record keeps the notes of
// the steps and the numbers of the accounting copies the opening wrote (1 to the highest it gave).
void recordOpeningDone(const QString& root, int n);

// Numbers of accounting movement rows, as ranges first..last (both included).
using NumberRanges = std::vector<std::pair<qint64, qint64>>;
// The numbers of the accounting copies company n's opening wrote (and its updates carried), as its
// record of an opening done says; empty when the record does not say (an opening of an earlier
// version of this program, or by other means).
std::optional<NumberRanges> recordedAccountingCopies(const QString& root, int n);
// An update of company n's opened year: the record stays "eseguita", with the numbers of the
// accounting copies from now on, the day of the update and what it changed (one line).
void recordOpeningUpdated(const QString& root, int n, const NumberRanges& copies, const QString& changes);

// The steps of an opening after which the record notes what the new archive holds.
enum class OpeningStep { Emptied, StockCarried, AccountingCarried };
// When a step of company n's opening has ended (the emptying only when it succeeded): the rows it
// left in the new archive, noted in the record of the opening in progress. Whatever a later step
// writes stays within what it notes, so rows beyond it are work entered since. Throws when the
// archives cannot be read or the record cannot be written; the notes of the earlier steps then stay,
// and they are never narrower than what the archive holds.
void recordOpeningStep(const QString& root, int n, const QString& workgroup, OpeningStep step);

} // namespace rp
