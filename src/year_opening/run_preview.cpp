/*
 * Works out what a run would do with each company and derives the Italian texts shown with the
 * confirmation. previewRun goes through the company numbers in stages: folder access, the closing
 * archive opened and counted, the state of the new year, the bytes to copy. A problem found at one
 * stage is stored in the company and makes the later ones pass it over, so their order matters.
 * The member functions then work from the stored fields, and anyToOpen() decides whether any space
 * is needed.
 */
#include "year_opening/run_preview.h"

#include "archive/archive_copies.h"
#include "archive/closing_archive_check.h"
#include "archive/company_discovery.h"
#include "archive/tables.h"
#include "db/connection.h"
#include "db/statement.h"
#include "db/storage.h"
#include "installation/layout.h"
#include "platform/disk_space.h"
#include "platform/error.h"
#include "platform/host_path_text.h"
#include "platform/path_mapper.h"
#include "platform/system_error_text.h"
#include "platform/years.h"

#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

namespace rp {

namespace {

const QString kDate = QStringLiteral("dd/MM/yyyy");

// Italian grouping whatever the system's locale: 12345 becomes "12.345".
QString numberText(qint64 n) {
    return QLocale(QLocale::Italian).toString(n);
}

// Why the process may not use `folder` (a Windows path) as `mode` asks (R_OK, W_OK, X_OK); empty
// when it may, or when the folder does not exist.
QString accessProblem(const QString& folder, int mode, const QString& what) {
    const std::filesystem::path host = toHostPath(folder);
    struct stat st {};
    // lstat does not follow a link, so a link with a missing target counts as existing and is
    // reported by access, which does follow it. lstat also fails below a folder that cannot be
    // searched, so callers list the parent first.
    if (::lstat(host.c_str(), &st) != 0)
        return {};
    if (::access(host.c_str(), mode) == 0)
        return {};
    // Saved at once: the calls that build the text may change errno.
    const int error = errno;
    // All three texts go in with one arg call, so a folder name containing "%3" is not taken for a
    // placeholder.
    return QStringLiteral("%1 %2 non accessibile (%3)")
        .arg(what, folder, systemErrorText(std::error_code(error, std::generic_category())));
}

// Where a company's opening reads and writes: its own folder (where the new-year folder is made),
// the closing year's folder (copied) and the closing archive (rebuilt in place).
struct CompanyPlaces {
    // Must stay declared before companyFolder, which is cut from it at the last backslash: members
    // are initialised in declaration order. A closing folder ending in \A\B gives a company folder
    // ending in \A.
    QString closingFolder;
    QString companyFolder;
    QString archive;

    CompanyPlaces(const QString& root, int n)
        : closingFolder(layout::companyYearFolder(root, n, closingYear()))
        , companyFolder(closingFolder.left(closingFolder.lastIndexOf(u'\\')))
        , archive(layout::companyArchivePath(root, n, closingYear())) {}
};

struct AccessCheck {
    const QString& place;
    int mode;
    const char* what;
};

// The first check that fails, in order; empty when none does.
QString firstAccessProblem(std::initializer_list<AccessCheck> checks) {
    for (const AccessCheck& c : checks)
        if (QString problem = accessProblem(c.place, c.mode, QString::fromLatin1(c.what)); !problem.isEmpty())
            return problem;
    return {};
}

// Why the opening could not read or write what it needs of company n.
QString folderProblem(const CompanyPlaces& at) {
    return firstAccessProblem({{at.companyFolder, R_OK | W_OK | X_OK, "cartella"},
                               {at.closingFolder, R_OK | X_OK, "cartella"},
                               {at.archive, R_OK | W_OK, "archivio"}});
}

// A company's folder or closing-year folder this user cannot read: the safety copy would fail on it.
QString readProblem(const CompanyPlaces& at) {
    // Asks for less than folderProblem. A company folder that is readable but not writable fails
    // there and passes here, so only that company is left out; a failure here goes to `unreadable`
    // and stops the whole run.
    return firstAccessProblem(
        {{at.companyFolder, R_OK | X_OK, "la cartella"}, {at.closingFolder, R_OK | X_OK, "la cartella"}});
}

qint64 rowCount(const db::Connection& archive, const QString& table) {
    // A missing table counts as 0 instead of failing the query.
    if (!archive.hasTable(table))
        return 0;
    db::Statement count(archive, QStringLiteral("SELECT count(*) FROM %1").arg(db::quoteIdentifier(table)));
    count.step();
    return count.columnInt64(0);
}

// The company's name from its own row of AZIENDE; empty when there is none to read.
QString companyName(const db::Connection& archive, int n) {
    namespace az = tables::aziende;
    // A name that cannot be read is no problem of the company: title() falls back on the number
    // alone.
    try {
        db::Statement name(archive,
                           QStringLiteral("SELECT %1 FROM %2 WHERE rp_fold(%3) = rp_fold(?1)")
                               .arg(db::quoteIdentifier(az::RagioneSociale1), db::quoteIdentifier(az::Table),
                                    db::quoteIdentifier(az::IdAzienda)));
        name.bind(1, db::Value(layout::companyKey(n)));
        return name.step() ? name.columnText(0).trimmed() : QString();
    } catch (const Error&) {
        return {}; // a table or column missing: the check of the archive names it
    }
}

// The archive opened with the run's logon, as the run will open it: its name and what it holds.
void readClosingArchive(RunPreview::Company& c, const QString& workgroup) {
    try {
        db::Connection archive;
        archive.open(layout::companyConnectionText(c.closingArchive, workgroup));
        // Read before the completeness check, so that a company whose archive lacks tables is
        // still listed by name.
        c.name = companyName(archive, c.number);
        const QStringList missing = missingInClosingArchive(archive);
        if (!missing.isEmpty()) {
            c.problem = incompleteArchiveLine(layout::companyKey(c.number), c.closingArchive, missing);
            return;
        }
        c.work.articles = rowCount(archive, tables::anag_art::Table);
        c.work.stockMovements = rowCount(archive, tables::mov_mag::Table);
        c.work.accountingMovements = rowCount(archive, tables::mov_cont::Table);
    } catch (const Error& e) {
        // An Error while opening, checking or counting becomes this company's problem, so the
        // other companies are still previewed.
        c.problem = QStringLiteral("l'archivio di chiusura non si apre: %1").arg(e.description());
    }
}

} // namespace

QString RunPreview::Company::title() const {
    // The name goes in last, so a "%1" inside it is not replaced by a later arg.
    return name.isEmpty() ? QStringLiteral("N. %1").arg(number)
                          : QStringLiteral("N. %1 %2").arg(number).arg(name);
}

// The first case that holds wins: a problem hides everything else, and an unchosen company is not
// described further. In an update-only run a year still in use has toUpdate false and falls
// through to the open-year cases.
QString RunPreview::Company::plan() const {
    if (!problem.isEmpty())
        return QStringLiteral("non apribile: ") + problem;
    if (!chosen)
        return QStringLiteral("non scelta");
    // previewRun sets toUpdate only when `opened` holds a value, so it can be dereferenced here.
    if (toUpdate)
        return QStringLiteral("da aggiornare: esercizio %1 %2").arg(newYearText(), opened->state());
    if (updateOnly && !opened)
        return QStringLiteral("non aggiornata: esercizio %1 non aperto (lo apre la riapertura)")
            .arg(newYearText());
    if (opened && reopened)
        return QStringLiteral("da riaprire: esercizio %1 %2, riaperto su richiesta")
            .arg(newYearText(), opened->state());
    if (opened)
        return QStringLiteral("lasciata com'è: ") +
               (opened->openedWholeHere() ? opened->retryLine() : opened->line());
    return QStringLiteral("da aprire");
}

// Null when previewRun passed n over. The pointer goes into the companies vector and lasts only
// until that vector changes.
const RunPreview::Company* RunPreview::company(int n) const {
    for (const Company& c : companies)
        if (c.number == n)
            return &c;
    return nullptr;
}

// With askEach an open year counts even when not marked for reopening, since the user may still
// say yes. If the only company is open and not in `reopen`, needed() is the safety copy's size
// with askEach and 0 without it.
bool RunPreview::anyToOpen() const {
    return std::any_of(companies.begin(), companies.end(), [&](const Company& c) {
        return c.willOpen() || (askEach && c.problem.isEmpty() && c.opened);
    });
}

QString RunPreview::summary() const {
    QStringList lines;
    if (const QString s = shortage(); !s.isEmpty())
        lines << s << QString();
    lines << QStringLiteral("Installazione: %1").arg(root)
          << QStringLiteral("    su questo computer: %1").arg(hostRoot);
    QStringList toOpen;
    QStringList open;
    QStringList inUse;
    QStringList problems;
    QStringList toUpdate;
    // Each company goes into at most one list, by the first test that fits. One without a problem
    // that was not chosen, or that an update-only run finds unopened, fits none and is named only
    // by companyLines().
    for (const Company& c : companies) {
        if (!c.problem.isEmpty()) {
            problems << c.title();
        } else if (c.toUpdate) {
            toUpdate << c.title();
        } else if (c.chosen && c.opened && !c.reopened) {
            if (!c.opened->inUse.isEmpty())
                inUse << QStringLiteral("%1 (%2)").arg(c.title(), c.opened->inUse);
            else
                open << QStringLiteral("%1 (%2)").arg(c.title(), c.opened->date.isValid()
                                                                     ? QStringLiteral("il ") +
                                                                           c.opened->date.toString(kDate)
                                                                     : QStringLiteral("data non registrata"));
        } else if (c.willOpen()) {
            toOpen << c.title();
        }
    }
    if (companies.empty())
        lines << QStringLiteral("Nessuna azienda con l'archivio dell'esercizio %1").arg(closingYearText());
    else
        lines << QStringLiteral("Aziende da aprire (esercizio %1, dall'archivio del %2): %3")
                     .arg(newYearText(), closingYearText(),
                          toOpen.isEmpty() ? QStringLiteral("nessuna") : toOpen.join(QStringLiteral(", ")));
    if (!toUpdate.isEmpty())
        lines << QStringLiteral("Aperture dell'esercizio %1 da aggiornare con l'archivio del %2: %3")
                     .arg(newYearText(), closingYearText(), toUpdate.join(QStringLiteral(", ")));
    if (!open.isEmpty())
        lines << QStringLiteral("Esercizio %1 già aperto, lasciato com'è%2: %3")
                     .arg(newYearText(),
                          askEach ? QStringLiteral(" se non si chiede di riaprirlo") : QString(),
                          open.join(QStringLiteral(", ")));
    if (!inUse.isEmpty())
        lines << QStringLiteral("Esercizio %1 in uso dopo una riapertura non conclusa, lasciato com'è%2: %3")
                     .arg(newYearText(),
                          askEach ? QStringLiteral(" se non si chiede di riaprirlo") : QString(),
                          inUse.join(QStringLiteral(", ")));
    if (!problems.isEmpty())
        lines << QStringLiteral("Non apribili oggi (vedere l'elenco): %1")
                     .arg(problems.join(QStringLiteral(", ")));
    if (!anyToOpen()) {
        lines << QStringLiteral("Copia di sicurezza: nessuna, perché non c'è alcuna azienda da aprire");
        return lines.join(u'\n');
    }
    lines << QStringLiteral("Copia di sicurezza in: %1").arg(safetyCopy);
    const QString free = available ? sizeText(*available) : QStringLiteral("non noto");
    lines << QStringLiteral("Spazio necessario: %1 (copia di sicurezza %2, nuovi esercizi %3)")
                 .arg(sizeText(needed()), sizeText(safetyCopyBytes), sizeText(newYearBytes))
          << QStringLiteral("Spazio libero: %1").arg(free);
    return lines.join(u'\n');
}

QString RunPreview::Company::line() const {
    QString text = QStringLiteral("Azienda %1: %2").arg(title(), plan());
    if (problem.isEmpty())
        text += QStringLiteral(" (%1 articoli, %2 movimenti di magazzino, %3 movimenti contabili; "
                               "archivio di chiusura %4)")
                    .arg(numberText(work.articles), numberText(work.stockMovements),
                         numberText(work.accountingMovements), closingArchive);
    return text;
}

QString RunPreview::companyLines() const {
    QStringList lines;
    for (const Company& c : companies)
        lines << c.line();
    return lines.join(u'\n');
}

QString RunPreview::notCopyable() const {
    // One such folder stops the run even if its company was not chosen: previewRun collects them
    // before it looks at the choice.
    if (unreadable.isEmpty())
        return {};
    return QStringLiteral("La copia di sicurezza non si può fare: %1. La riapertura non inizia: rendere "
                          "leggibili le cartelle all'utente che esegue il programma e ripetere.")
        .arg(unreadable.join(QStringLiteral("; ")));
}

QString RunPreview::shortage() const {
    // enoughSpace() is true when the free space is unknown, so past this test `available` holds a
    // value below needed(). With 25 GB needed and 20 GB free, the text asks for at least 5 GB.
    if (enoughSpace())
        return {};
    return QStringLiteral("SPAZIO INSUFFICIENTE: la riapertura ha bisogno di %1, in %2 ne restano liberi %3. "
                          "La riapertura non inizia: liberare almeno %4 e ripetere.")
        .arg(sizeText(needed()), hostRoot, sizeText(*available), sizeText(needed() - *available));
}

RunPreview previewRun(const QString& root, const QString& workgroup, const QList<int>& reopen, bool askEach,
                      const QList<int>& chosen, bool updateOnly) {
    RunPreview p;
    p.root = root;
    p.askEach = askEach;
    p.hostRoot = hostPathText(toHostPath(root));
    for (int n = 1; n <= layout::kCompanySlots; ++n) {
        RunPreview::Company c;
        c.number = n;
        c.closingArchive = closingArchiveFound(root, n);
        const CompanyPlaces places(root, n);
        // Checked before the archive is known to exist: an absent company gives neither archive
        // nor problem and is skipped below, while a folder that cannot be entered gives a problem
        // and is kept.
        c.problem = folderProblem(places);
        if (const QString unread = readProblem(places); !unread.isEmpty())
            p.unreadable << unread;
        if (c.closingArchive.isEmpty() && c.problem.isEmpty())
            continue; // no company n; a folder that hides its archive is named
        c.chosen = chosen.isEmpty() || chosen.contains(n);
        if (c.problem.isEmpty())
            readClosingArchive(c, workgroup);
        // Tested again because readClosingArchive may just have set a problem. An Error from this
        // call is not caught here and ends the whole preview.
        if (c.problem.isEmpty())
            c.opened = newYearAlreadyOpen(root, n, workgroup);
        c.reopened = c.opened && reopen.contains(n);
        c.updateOnly = updateOnly;
        // A year with inUse set is not updated; decideCompaniesLeftAlone in the run applies the
        // same rule.
        c.toUpdate = updateOnly && c.chosen && c.problem.isEmpty() && c.opened && c.opened->inUse.isEmpty();
        // willOpen() reads chosen, problem, opened, reopened and updateOnly, so all five must be
        // set by now. Closing folders of 2 GB and 3 GB to be opened make newYearBytes 5 GB.
        if (c.willOpen()) {
            c.work.folderBytes = folderBytes(toHostPath(layout::companyYearFolder(root, n, closingYear())));
            p.newYearBytes += c.work.folderBytes;
        }
        p.companies.push_back(c);
    }
    p.safetyCopy = nextSafetyFolder(root);
    // Worked out once for the whole data folder, however many companies are opened. With 20 GB
    // here and 5 GB of new years, needed() is 25 GB.
    const SpaceNeed space = safetyCopySpace(root, root + layout::kDataFolder);
    p.safetyCopyBytes = space.needed;
    p.available = space.available;
    return p;
}

} // namespace rp
