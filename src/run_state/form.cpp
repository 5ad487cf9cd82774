/*
 * Prepares the window when it opens and builds the job each company's steps work from. The date
 * check decides whether cmd is enabled, and job() reads the company table as it stands when
 * called.
 */
#include "run_state/form.h"

#include "installation/layout.h"
#include "platform/clock.h"
#include "platform/windows_version.h"
#include "platform/years.h"

namespace rp {

Form::Form(WindowPort& port)
    : RunContext(port) {}

Form::~Form() = default;

void Form::start() {
    port().setCaption(Control::Caption,
                      QStringLiteral("Creazione nuovo anno Contabile e Magazzino by Tavrel"));
    port().setCaption(Control::txtDbOld, closingYearText());
    port().setCaption(Control::txtDbNew, newYearText());
    port().setEnabled(Control::cmd, outsideNewYear().isEmpty());
    port().setValue(Control::cmbSorgente, 0);
    programFiles = programFilesFolderName(operatingSystemName(queryVersion()));
}

QString Form::outsideNewYear() {
    const QDate today = Clock::today();
    // With 2025 as the new year, 31/12/2024 yields the message and 01/01/2025 the empty text that
    // enables cmd.
    if (today.year() == newYear())
        return {};
    return QStringLiteral("oggi (%1) è fuori dall'esercizio %2; la riapertura è possibile solo dal 01/01/%2 "
                          "al 31/12/%2")
        .arg(today.toString(QStringLiteral("dd/MM/yyyy")), newYearText());
}

CompanyJob Form::job(int n) const {
    QStringList closing;
    for (int m = 1; m <= layout::kCompanySlots; ++m) {
        const layout::CompanySlot slot = layout::CompanySlot::parse(companies[static_cast<size_t>(m - 1)]);
        // Every active company counts, not just n, and both spellings of its archive go in.
        if (slot.active)
            closing << slot.archivePath << layout::companyArchivePath(root, m, closingYear());
    }
    // CompanyJob cannot be copied: it is constructed directly in the caller's object.
    return CompanyJob(root, workgroup, n, closing);
}

} // namespace rp
