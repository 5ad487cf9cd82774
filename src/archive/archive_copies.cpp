#include "archive/archive_copies.h"

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/folder_copy.h"
#include "platform/path_mapper.h"
#include "platform/years.h"
#include "run/form.h"
#include "run/layout.h"

namespace rp {

namespace {

const QString kNewArchivesProcedure = QStringLiteral("CREO_NUOVO_ANNO");
// The safety copy reports itself under this shorter name.
const QString kSafetyCopyProcedure = QStringLiteral("COPIO_CARTELLA");

const QString kCreatingArchives = QStringLiteral("CREAZIONE NUOVI ARCHIVI IN CORSO...");
const QString kSafetyCopyInProgress = QStringLiteral("BACKUP DI SICUREZZA DEGLI ARCHIVI IN CORSO...");
const QString kSafetyCopyPrefix = QStringLiteral("Copia_dati_");

// The Windows paths become host paths only now, when the files are touched.
void copyWindowsFolder(const QString& source, const QString& destination) {
    copyFolder(toHostPath(source), toHostPath(destination));
}

// Every active company's closing-year folder copied to its new-year folder.
void copyNewYearFolders(Form& form) {
    form.setProgressLine(kCreatingArchives);
    form.setBusy(true);
    for (int n = 1; n <= layout::kCompanySlots; ++n) {
        const QString& slot = form.companies[static_cast<size_t>(n - 1)];
        if (slot.isEmpty() || !layout::CompanySlot::parse(slot).active)
            continue;
        form.yield();
        try {
            copyWindowsFolder(layout::companyYearFolder(form.root, n, kClosingYear),
                              layout::companyYearFolder(form.root, n, kNewYear));
        } catch (const Error& e) {
            // A closing-year folder that vanished after discovery: that company gets no
            // new folder, the next one is copied.
            if (e.number() != err::PathNotFound)
                throw;
        }
    }
    form.setProgressLine(QString());
    form.setBusy(false);
}

// The whole folder copied to "Copia_dati_<today>" under the installation root.
void copySafetyFolder(Form& form, const QString& folder) {
    const QString copyName = kSafetyCopyPrefix + Clock::today().toString(QStringLiteral("ddMMyyyy"));
    form.setProgressLine(kSafetyCopyInProgress);
    form.setBusy(true);
    form.yield();
    copyWindowsFolder(folder, form.root + copyName);
    form.setProgressLine(QString());
    form.setBusy(false);
}

} // namespace

StepStatus CREO_NUOVO_ANNO(Form& form) {
    try {
        copyNewYearFolders(form);
        return StepStatus::Ok;
    } catch (const Error& e) {
        form.reportStepError(e.number(), e.description(), kNewArchivesProcedure);
        return StepStatus::ReportedError;
    }
}

bool COPIO_CARTELLA_SALVATAGGIO(Form& form, const QString& folder) {
    try {
        copySafetyFolder(form, folder);
        return true;
    } catch (const Error& e) {
        form.reportStepError(e.number(), e.description(), kSafetyCopyProcedure);
        return false;
    }
}

} // namespace rp
