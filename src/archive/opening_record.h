#pragma once

#include <QDate>
#include <QString>
#include <optional>

namespace rp {

// Whether a company's new year is open already, so that a run does not open it a second time
// and wipe what has been entered in it since. The run keeps a record in each company's new-year
// folder, "riapertura_<year>.txt": "in corso" from the copy of the closing-year folder on, then
// "eseguita" once every step of the company has succeeded. The record lives in the data folder, so a restored
// data folder carries the records of the state it goes back to, and none of the opening it undid.

// How a company's new year is known to be open.
struct YearOpened {
    QDate date;    // the day this program finished opening it, or the date of the opening movements
    bool byRecord; // true: this program's record; false: the opening stock movements of the new archive
    QString line() const; // "esercizio <year> già aperto il <dd/MM/yyyy>: non riaperto"
};

// Read-only, nothing is written: company n's new year is open when its new archive exists and
// either the record says "eseguita", or there is no record of an opening in progress and the new
// archive already holds opening stock movements of the new year. An opening killed, stopped
// half-way or ended with errors left its record "in corso": that company is not open, a run opens
// it again. A new
// archive that cannot be read is not open (the copy replaces it, as it always did).
std::optional<YearOpened> newYearAlreadyOpen(const QString& root, int n, const QString& workgroup);

// Before the closing-year folder is copied over an open new year (a reopening asked for): the
// record goes, so that a run killed before the next record leaves a new year judged by its
// movements alone. Nothing happens when there is no record.
void forgetOpeningRecord(const QString& root, int n);
// After the copy of the closing-year folder: the opening of company n is in progress.
void recordOpeningStarted(const QString& root, int n);
// When every step of the company has succeeded: its new year is open.
void recordOpeningDone(const QString& root, int n);

} // namespace rp
