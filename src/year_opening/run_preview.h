#pragma once

#include "archive/opening_record.h"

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
        QString closingArchive;           // as discovery spells it
        std::optional<YearOpened> opened; // its new year is open already
        bool reopened = false;            // and it is to be opened again all the same
    };

    QString root;                    // the installation root, as the run names it
    QString hostRoot;                // the same folder on this host
    std::vector<Company> companies;  // every company with a closing archive, in number order
    QString safetyCopy;              // the folder the safety copy will take
    qint64 safetyCopyBytes = 0;      // what the data folder holds
    qint64 newYearBytes = 0;         // the closing-year folders copied into new-year ones
    std::optional<qint64> available; // free on the file system of the root; empty when unknown
    bool askEach = false;            // the window will ask before opening an open year again

    qint64 needed() const { return safetyCopyBytes + newYearBytes; }
    // Only a free space known to be too small counts as too small.
    bool enoughSpace() const { return !available || needed() <= *available; }

    // Lines shown with the question: root, companies, years already open, safety copy, space.
    QString summary() const;
    // One line per company with its closing archive.
    QString companyLines() const;
    // Too little space, said plainly (the run does not begin); empty when there is enough.
    QString shortage() const;
};

// Companies whose new year is open are opened again when their number is in `reopen`; with
// `askEach` the window will ask about the others, company by company (their folders are not counted
// in the space needed: the run refuses them unless the user says yes).
RunPreview previewRun(const QString& root, const QString& workgroup, const QList<int>& reopen, bool askEach);

} // namespace rp
