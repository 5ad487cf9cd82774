#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <filesystem>
#include <optional>
#include <vector>

namespace rp {

// What a safety copy is: a small text file at the copy's top, written when the copy has been
// made (when, by whom, where, with which version, for which years, before opening which
// companies) and again when the run ends (what became of each company). It is written through a
// part file renamed into place, and it is never a condition for using the copy: a copy without
// one (made by an older version, or by a run killed before it could write it) is still restored.

inline const QString kSafetyCopyRecordName = QStringLiteral("riapertura_copia.txt");

// What became of a company in the run the copy was taken before.
enum class CompanyFate {
    Opened,           // "aperta": every step succeeded
    OpenedWithErrors, // "aperta con errori": it ran through, some step reported an error
    Failed,           // "non riuscita": stopped part-way, left for the next run
    LeftAlone,        // "lasciata com'è": nothing of it was changed
    NotStarted,       // "non iniziata": the run ended before reaching it
    Updated,          // "aggiornata": its opened year was brought up to date
};
QString fateText(CompanyFate fate);
// Whether the run changed the company's archives (an opening, even one that failed part-way).
bool changedArchives(CompanyFate fate);

struct SafetyCopyRecord {
    struct Company {
        int number = 0;
        CompanyFate fate = CompanyFate::NotStarted;
        QString why; // for a company left alone or failed: the reason
    };

    QString what = QStringLiteral("run"); // "run", "update": what the copy was taken before
    QDateTime taken;
    QString user, host, version, years;
    QList<int> toOpen; // the companies the run was about to open
    // Set when the run has ended: invalid when it did not say (killed, or still working).
    QDateTime ended;
    QString outcome; // completed, completed_with_errors, interrupted, stopped, program_ended
    std::vector<Company> companies;

    // The run opened (or updated) something, or may have: it never said how it ended.
    bool changedSomething() const;
    // "prima della riapertura del 15/12/2026 10:42 (utente@host, versione 1.4.0), esercizi 2025-2026"
    QString takenBefore() const;
    // "aperte 1, 2; lasciate com'è 3 (...)", or "esito non registrato (...)" when it did not end.
    QString whatItDid() const;
};

// The record written (or written anew) at the top of `copyFolder`, a host folder. Error naming the
// file when it cannot be written.
void writeSafetyCopyRecord(const std::filesystem::path& copyFolder, const SafetyCopyRecord& record);
// The record of the copy; empty when it has none or it cannot be read.
std::optional<SafetyCopyRecord> readSafetyCopyRecord(const std::filesystem::path& copyFolder);

} // namespace rp
