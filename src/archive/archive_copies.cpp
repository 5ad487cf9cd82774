#include "archive/archive_copies.h"

#include "archive/archive_identity.h"
#include "archive/opening_record.h"
#include "installation/layout.h"
#include "platform/clock.h"
#include "platform/control_characters.h"
#include "platform/disk_space.h"
#include "platform/error.h"
#include "platform/folder_copy.h"
#include "platform/path_mapper.h"
#include "platform/system_error_text.h"
#include "platform/years.h"
#include "run_state/form.h"

#include <QStringList>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace rp {

namespace {

const QString kNewArchivesProcedure = QStringLiteral("CREO_NUOVO_ANNO");
// The safety copy reports itself under this shorter name.
const QString kSafetyCopyProcedure = QStringLiteral("COPIO_CARTELLA");

const QString kCreatingArchives = QStringLiteral("CREAZIONE NUOVI ARCHIVI IN CORSO...");
const QString kSafetyCopyInProgress = QStringLiteral("BACKUP DI SICUREZZA DEGLI ARCHIVI IN CORSO...");
const QString kSafetyCopyPrefix = QStringLiteral("Copia_dati_");
const QString kNotCopied = QStringLiteral("la cartella del nuovo esercizio non è stata preparata (%1)");

// The Windows paths become host paths only now, when the files are touched; errors name the
// Windows paths. Devices, FIFOs and sockets that the copy passed over are named in the log.
void copyWindowsFolder(Form& form, const QString& source, const QString& destination,
                       CopiedPages pages = CopiedPages::Cached) {
    const CopyResult result =
        copyFolder(toHostPath(source), toHostPath(destination), {source, destination}, pages);
    if (result.skipped.empty())
        return;
    QStringList names;
    for (const auto& p : result.skipped)
        names << source + u'\\' +
                     escapeControlCharacters(QString::fromStdString(p.string())).replace(u'/', u'\\');
    form.note(
        QStringLiteral("Non copiati (dispositivi, FIFO o socket): %1").arg(names.join(QStringLiteral(", "))));
}

// The record of an opening in progress for company n. When it cannot be written the company is
// left alone (a later run, finding no record, would take its opening movements for a year opened
// by hand); the failure is reported and the next company copied. False when it failed.
bool recordStarted(Form& form, int n) {
    try {
        recordOpeningStarted(form.root, n);
        return true;
    } catch (const Error& e) {
        form.reportStepError(e.number(), e.description(), kNewArchivesProcedure);
        form.leftAlone[static_cast<size_t>(n - 1)] =
            QStringLiteral("la registrazione della riapertura in corso non è riuscita (%1)")
                .arg(e.description());
        return false;
    }
}

// Every active company's closing-year folder copied to its new-year folder. A new-year folder
// that is a closing one (or another company's) is reported and not copied into; nothing was
// written, so the next company is copied as usual. True when every copy was made.
bool copyNewYearFolders(Form& form) {
    form.setProgressLine(kCreatingArchives);
    form.setBusy(true);
    bool refused = false;
    for (int n = 1; n <= layout::kCompanySlots; ++n) {
        const QString& slot = form.companies[static_cast<size_t>(n - 1)];
        if (slot.isEmpty() || !layout::CompanySlot::parse(slot).active)
            continue;
        // A company the run leaves alone gets no new-year folder; the run says why.
        if (!form.leftAlone[static_cast<size_t>(n - 1)].isEmpty())
            continue;
        form.yield();
        if (const auto conflict = newYearFolderConflict(form, n)) {
            form.reportStepError(err::PathFileAccess, *conflict, kNewArchivesProcedure);
            refused = true;
            continue;
        }
        const QString closingFolder = layout::companyYearFolder(form.root, n, closingYear());
        try {
            // The record of an earlier opening goes first, and the copy is recorded as an opening in
            // progress: see opening_record.h.
            forgetOpeningRecord(form.root, n);
            copyWindowsFolder(form, closingFolder, layout::companyYearFolder(form.root, n, newYear()));
            if (!recordStarted(form, n))
                refused = true;
        } catch (const Error& e) {
            // The company is never opened on a new-year folder that this copy did not make: it is left
            // alone, and the next one is copied. A closing-year folder that vanished after discovery
            // goes without a word, as its company does.
            form.leftAlone[static_cast<size_t>(n - 1)] = kNotCopied.arg(e.description());
            if (e.number() == err::PathNotFound && !entryExists(closingFolder))
                continue;
            form.reportStepError(e.number(), e.description(), kNewArchivesProcedure);
            refused = true;
        }
    }
    form.setProgressLine(QString());
    form.setBusy(false);
    return !refused;
}

// The name of the day's n-th safety copy: "Copia_dati_<today>", then "Copia_dati_<today>_2"...
QString safetyFolderName(int n) {
    const QString base = kSafetyCopyPrefix + Clock::today().toString(QStringLiteral("ddMMyyyy"));
    return n == 1 ? base : base + u'_' + QString::number(n);
}

// A folder of the copy's own under the installation root, made now so that no other copy takes it:
// the first name of the day that nothing has (an earlier copy, or anything else of that name, is
// never written over).
QString newSafetyFolder(const QString& root) {
    for (;;) {
        const QString folder = nextSafetyFolder(root);
        if (::mkdir(toHostPath(folder).c_str(), 0777) == 0)
            return folder;
        if (errno != EEXIST)
            throw Error(errno == ENOENT ? err::PathNotFound : err::PermissionDenied,
                        QStringLiteral("Impossibile creare la cartella della copia di sicurezza %1: %2")
                            .arg(folder, systemErrorText(errno)));
    }
}

// The whole folder copied to a new safety-copy folder under the installation root.
QString copySafetyFolder(Form& form, const QString& folder) {
    form.setProgressLine(kSafetyCopyInProgress);
    form.setBusy(true);
    form.yield();
    if (!entryExists(folder))
        throw Error(err::PathNotFound,
                    QStringLiteral("Percorso non trovato: la cartella %1 non esiste").arg(folder));
    const SpaceNeed space = safetyCopySpace(form.root, folder);
    if (!space.fits())
        throw Error(err::DiskFull,
                    QStringLiteral("Spazio insufficiente per la copia di sicurezza di %1: servono "
                                   "%2, liberi %3 in %4. Liberare spazio e ripetere la riapertura")
                        .arg(folder, sizeText(space.needed), sizeText(*space.available), form.root));
    const QString copy = newSafetyFolder(form.root);
    if (copy != form.root + safetyFolderName(1))
        form.note(
            QStringLiteral("Copia di sicurezza in %1 (quella di oggi c'è già e resta com'è)").arg(copy));
    // Nothing reads the copy again in this run: its memory goes to the new-year copies.
    copyWindowsFolder(form, folder, copy, CopiedPages::Dropped);
    form.setProgressLine(QString());
    form.setBusy(false);
    return copy;
}

} // namespace

QString nextSafetyFolder(const QString& root) {
    for (int n = 1;; ++n) {
        const QString name = safetyFolderName(n);
        if (!entryExists(root + name))
            return root + name;
    }
}

SpaceNeed safetyCopySpace(const QString& root, const QString& folder) {
    return {folderBytes(toHostPath(folder)), availableBytes(toHostPath(root))};
}

StepStatus copyNewYearArchives(Form& form) {
    try {
        return copyNewYearFolders(form) ? StepStatus::Ok : StepStatus::ReportedError;
    } catch (const Error& e) {
        form.reportStepError(e.number(), e.description(), kNewArchivesProcedure);
        return StepStatus::ReportedError;
    }
}

bool makeSafetyCopy(Form& form, const QString& folder, QString* copyFolder) {
    try {
        const QString copy = copySafetyFolder(form, folder);
        if (copyFolder)
            *copyFolder = copy;
        return true;
    } catch (const Error& e) {
        form.reportStepError(e.number(), e.description(), kSafetyCopyProcedure);
        return false;
    }
}

} // namespace rp
