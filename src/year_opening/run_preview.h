#pragma once

#include "archive/opening_record.h"
#include "run_state/progress_meter.h"

#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

namespace rp {

// What a run is about to do, read before the user is asked to go on: nothing is written. Both
// front ends show it with the confirmation (the window in its box, the console before the prompt).
struct RunPreview {
    struct Company {
        int number = 0;
        QString closingArchive;           // as discovery spells it; empty when it cannot be reached
        QString name;                     // from the archive's own row of AZIENDE; empty when unread
        std::optional<YearOpened> opened; // its new year is open already
        bool reopened = false;            // and it is to be opened again all the same
        bool chosen = true;               // among the companies the user chose
        bool updateOnly = false;          // the run only updates openings (it opens no year)
        bool toUpdate = false;            // its opening is to be brought up to date with the closing year
        QString problem;                  // why it cannot be opened today, found by its checks
        CompanyWork work;

        // Opened by the run unless the window's question about an open year says no.
        bool willOpen() const { return chosen && problem.isEmpty() && (!opened || reopened) && !updateOnly; }
        // "N. 2 Rossi S.p.A." as the lists name it.
        QString title() const;
        // What the run will do with it: "da aprire", "non scelta", "lasciata com'è: ...", "non
        // apribile: ...".
        QString plan() const;
        // "Azienda N. 2 Rossi S.p.A.: da aprire (120 articoli, ...; archivio di chiusura ...)".
        QString line() const;
    };

    QString root;                    // the installation root, as the run names it
    QString hostRoot;                // the same folder on this host
    std::vector<Company> companies;  // every company found, in number order
    QString safetyCopy;              // the folder the safety copy will take
    qint64 safetyCopyBytes = 0;      // what the data folder holds
    qint64 newYearBytes = 0;         // the closing-year folders copied into new-year ones
    std::optional<qint64> available; // free on the file system of the root; empty when unknown
    bool askEach = false;            // the window will ask before opening an open year again
    // Folders of the data folder this user cannot read: the safety copy, which takes the whole data
    // folder, could not be made. The run is refused before the question.
    QStringList unreadable;

    // Some company will be opened (or, in the window, may be chosen to be opened again): only then is a
    // safety copy made.
    bool anyToOpen() const;
    qint64 needed() const { return anyToOpen() ? safetyCopyBytes + newYearBytes : 0; }
    // Only a free space known to be too small counts as too small.
    bool enoughSpace() const { return !available || needed() <= *available; }
    const Company* company(int n) const;

    // Lines shown with the question: root, companies, years already open, safety copy, space.
    QString summary() const;
    // One line per company: its number and name, what the run will do with it and what it holds.
    QString companyLines() const;
    // Too little space, said plainly (the run does not begin); empty when there is enough.
    QString shortage() const;
    // Folders the safety copy could not read, said plainly with what to do; empty when there are none.
    QString notCopyable() const;
};

// Companies whose new year is open are opened again when their number is in `reopen`; with
// `askEach` the window will ask about the others, company by company (their folders are not counted
// in the space needed: the run refuses them unless the user says yes). `chosen` names the companies
// to open (empty: all). Each company is checked as far as can be done without writing: its folders
// and archive readable and writable, the archive opened with the run's logon and holding what the
// steps read; a company that fails is listed with the reason and left out.
// With `updateOnly` no year is opened: the chosen companies whose new year is open are to be updated.
RunPreview previewRun(const QString& root, const QString& workgroup, const QList<int>& reopen, bool askEach,
                      const QList<int>& chosen = {}, bool updateOnly = false);

} // namespace rp
