#include "archive/archive_copies.h"

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/folder_copy.h"
#include "platform/path_mapper.h"
#include "platform/years.h"
#include "run/form.h"
#include "run/layout.h"

#include <QStringList>

namespace rp {

namespace {

const QString kNewArchivesProcedure = QStringLiteral("CREO_NUOVO_ANNO");
// The safety copy reports itself under this shorter name.
const QString kSafetyCopyProcedure = QStringLiteral("COPIO_CARTELLA");

const QString kCreatingArchives = QStringLiteral("CREAZIONE NUOVI ARCHIVI IN CORSO...");
const QString kSafetyCopyInProgress = QStringLiteral("BACKUP DI SICUREZZA DEGLI ARCHIVI IN CORSO...");
const QString kSafetyCopyPrefix = QStringLiteral("Copia_dati_");
const QString kActive = QStringLiteral("ATTIVA");

// Source and destination of a company's year copy; the two literals differ in
// the capital E, which the case-insensitive folder match makes the same folder.
QString closingYearFolder(const QString& root, int n) {
    return root + QStringLiteral("dati\\esercizi\\Azienda_") + QString::number(n) + u'\\' +
           QString::number(kClosingYear);
}

QString newYearFolder(const QString& root, int n) {
    return root + QStringLiteral("dati\\Esercizi\\Azienda_") + QString::number(n) + u'\\' +
           QString::number(kNewYear);
}

// The Windows paths become host paths only now, when the files are touched.
void copyWindowsFolder(const QString& source, const QString& destination) {
    copyFolder(toHostPath(source), toHostPath(destination));
}

bool isActive(const QString& slot) {
    const QStringList fields = slot.split(u'*');
    return fields.size() > 1 && fields[1] == kActive;
}

} // namespace

StepStatus CREO_NUOVO_ANNO(Form& form) {
    try {
        form.setProgressLine(kCreatingArchives);
        form.setBusy(true);
        for (int n = 1; n <= layout::kCompanySlots; ++n) {
            const QString& slot = form.companies[static_cast<size_t>(n - 1)];
            if (slot.isEmpty() || !isActive(slot))
                continue;
            form.yield();
            try {
                copyWindowsFolder(closingYearFolder(form.root, n), newYearFolder(form.root, n));
            } catch (const Error& e) {
                // A closing-year folder that vanished after discovery: that company gets no
                // new folder, the next one is copied.
                if (e.number() != err::PathNotFound)
                    throw;
            }
        }
        form.setProgressLine(QString());
        form.setBusy(false);
        return StepStatus::Ok;
    } catch (const Error& e) {
        form.reportStepError(e.number(), e.description(), kNewArchivesProcedure);
        return StepStatus::ReportedError;
    }
}

bool COPIO_CARTELLA_SALVATAGGIO(Form& form, const QString& CartellaDaCopiare) {
    try {
        const QString folderName = kSafetyCopyPrefix + Clock::today().toString(QStringLiteral("ddMMyyyy"));
        form.setProgressLine(kSafetyCopyInProgress);
        form.setBusy(true);
        form.yield();
        copyWindowsFolder(CartellaDaCopiare, form.root + folderName);
        form.setProgressLine(QString());
        form.setBusy(false);
        return true;
    } catch (const Error& e) {
        form.reportStepError(e.number(), e.description(), kSafetyCopyProcedure);
        return false;
    }
}

} // namespace rp
