/*
 * Checks where the paths of an installation really lead before a run writes to them, so that links
 * cannot send its changes into data it must keep. The file-local helpers each test one path or
 * pair of paths and return an Italian phrase, or nothing when there is no objection. The public
 * functions choose the paths to test and build the full message around that phrase. Windows paths
 * are turned into host paths only for the tests, while the messages keep the Windows form. Nothing
 * here changes a file, and refuseClosingArchiveAsNew is the one check that throws instead of
 * returning its reason.
 */
#include "archive/archive_identity.h"

#include "installation/layout.h"
#include "platform/error.h"
#include "platform/file_identity.h"
#include "platform/host_path_text.h"
#include "platform/path_mapper.h"
#include "platform/years.h"
#include "run_state/company_job.h"
#include "run_state/form.h"

#include <QStringList>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace rp {

namespace {

// How two folders meet, in words; empty when they do not.
std::optional<QString> relation(const fs::path& a, const fs::path& b) {
    // Containment is asked both ways, as a folder counts as lying within itself: true twice means
    // one folder, so that case must be tested before the other two. With a = /d/1/2 and b = /d/1
    // only aInB holds, giving "si trova dentro".
    const bool aInB = liesWithin(a, b);
    const bool bInA = liesWithin(b, a);
    if (aInB && bInA)
        return QStringLiteral("è la stessa cartella di");
    if (aInB)
        return QStringLiteral("si trova dentro");
    if (bInA)
        return QStringLiteral("contiene");
    return std::nullopt;
}

// A symbolic link at `path` whose target does not lie within `outer`, in words; empty otherwise.
std::optional<QString> linkOutside(const QString& path, const fs::path& outer, const QString& outerText) {
    // Only the last component of the path is tested. A path that does not exist is not a symbolic
    // link and passes, as does a link whose target stays within `outer`.
    const fs::path host = toHostPath(path);
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(host, ec)) || liesWithin(host, outer))
        return std::nullopt;
    const fs::path target = fs::read_symlink(host, ec);
    return QStringLiteral("%1 è un collegamento a %2, fuori da %3")
        .arg(path, hostPathText(target), outerText);
}

// An archive that is one file under two names: what the run writes would change the other too.
std::optional<QString> secondName(const QString& archive) {
    // lstat describes the entry itself, so a symbolic link is not a regular file here and is left
    // to linkOutside. Folders are ruled out too, since their link count is commonly above 1.
    struct stat st {};
    if (::lstat(toHostPath(archive).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink <= 1)
        return std::nullopt;
    return QStringLiteral("l'archivio %1 ha anche un altro nome (un collegamento fisico)").arg(archive);
}

} // namespace

std::optional<QString> linkLeadingOutside(const QString& root, int n) {
    const QString data = root + layout::kDataFolder;
    const fs::path dataHost = toHostPath(data);
    const QString years = data + QStringLiteral("\\esercizi");
    const QString company = years + u'\\' + layout::companyKey(n);
    // From the outermost level inwards, one entry per level, because a plain folder below a link
    // is not itself a link. The first hit ends the loop, so the message names the outermost link.
    const QStringList paths = {years, company, layout::companyYearFolder(root, n, closingYear()),
                               layout::companyArchivePath(root, n, closingYear())};
    std::optional<QString> why;
    for (const QString& path : paths) {
        why = linkOutside(path, dataHost, data);
        if (why)
            break;
    }
    if (!why)
        why = secondName(layout::companyArchivePath(root, n, closingYear()));
    if (!why)
        return std::nullopt;
    return QStringLiteral(
               "%1: l'azienda non viene elaborata, perché la copia di sicurezza non conterrebbe "
               "quei dati e il ripristino non potrebbe rimetterli; copiare i dati nella cartella dati "
               "al posto del collegamento")
        .arg(*why);
}

std::optional<QString> dataFolderLeadsOutside(const QString& root) {
    const fs::path rootHost = toHostPath(root);
    const QString data = root + layout::kDataFolder;
    // Measured against the installation root, not the data folder: a data folder linked to another
    // place under the root is accepted.
    for (const QString& path : QStringList{data, data + QStringLiteral("\\tmp")}) {
        if (const auto why = linkOutside(path, rootHost, root))
            return QStringLiteral("%1: la riapertura non scrive attraverso un collegamento che porta fuori "
                                  "dall'installazione (la copia di sicurezza e il ripristino non lo "
                                  "coprirebbero); copiare lì i dati al posto del collegamento")
                .arg(*why);
    }
    return std::nullopt;
}

std::optional<QString> newYearFolderConflict(const Form& form, int n) {
    const QString newFolder = layout::companyYearFolder(form.root, n, newYear());
    const fs::path host = toHostPath(newFolder);
    for (int m = 1; m <= layout::kCompanySlots; ++m) {
        if (!layout::CompanySlot::parse(form.companies[static_cast<size_t>(m - 1)]).active)
            continue;
        QStringList others = {layout::companyYearFolder(form.root, m, closingYear())};
        // The company's own new-year folder is left out, as it would always match itself. For n =
        // 2 with companies 1 and 2 active, the folder is compared with both closing-year folders
        // and with the new-year folder of 1.
        if (m != n)
            others << layout::companyYearFolder(form.root, m, newYear());
        for (const QString& other : others) {
            if (const auto how = relation(host, toHostPath(other)))
                return QStringLiteral("La cartella del nuovo anno %1 %2 %3: la copia non viene fatta e "
                                      "l'azienda non viene elaborata; la cartella del nuovo anno deve "
                                      "essere una cartella a sé (togliere il collegamento)")
                    .arg(newFolder, *how, other);
        }
    }
    // A link that leads anywhere else (outside the installation, or an older year's folder)
    // would have the copy write there.
    std::error_code ec;
    // Comes after the loop so that a link to a known company folder gets the message naming that
    // folder. A new-year folder not yet created passes.
    if (fs::is_symlink(fs::symlink_status(host, ec)))
        return QStringLiteral("La cartella del nuovo anno %1 è un collegamento a un'altra cartella: la copia "
                              "non viene fatta e l'azienda non viene elaborata; la cartella del nuovo anno "
                              "deve essere una cartella a sé (togliere il collegamento)")
            .arg(newFolder);
    return std::nullopt;
}

void refuseClosingArchiveAsNew(const CompanyJob& job) {
    const fs::path host = toHostPath(job.newArchive);
    for (const QString& archive : job.activeClosingArchives) {
        if (sameEntry(host, toHostPath(archive)))
            throw Error(err::PathFileAccess,
                        QStringLiteral("Il nuovo archivio %1 è l'archivio dell'anno di chiusura %2: "
                                       "non viene modificato")
                            .arg(job.newArchive, archive));
    }
}

} // namespace rp
