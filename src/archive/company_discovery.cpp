#include "archive/company_discovery.h"

#include "installation/layout.h"
#include "platform/error.h"
#include "platform/path_mapper.h"
#include "platform/years.h"
#include "run_state/form.h"

#include <limits>

namespace rp {

namespace {

const QString kProcedure = QStringLiteral("CONTROLLO_AZIENDE");
constexpr long kOverflow = 6; // the count is a signed 16-bit number

// Every slot whose company has a closing-year archive is filled and counted.
void findCompanies(Form& form) {
    for (int n = 1; n <= layout::kCompanySlots; ++n) {
        const QString archive = closingArchiveFound(form.root, n);
        if (archive.isEmpty())
            continue;
        if (form.companyCount == std::numeric_limits<qint16>::max())
            throw Error(kOverflow, QStringLiteral("Overflow"));
        form.companies[static_cast<size_t>(n - 1)] = layout::CompanySlot::textOf(archive);
        ++form.companyCount;
    }
    form.setCaption(Control::lblNumAzienda, QString::number(form.companyCount));
}

} // namespace

QString closingArchiveFound(const QString& root, int n) {
    const QString archive = layout::companyArchivePath(root, n, closingYear());
    // Only a regular, visible file counts; a missing folder on the way is just "absent".
    return regularFileExists(archive) ? archive : QString();
}

StepStatus discoverCompanies(Form& form) {
    try {
        findCompanies(form);
        return StepStatus::Ok;
    } catch (const Error& e) {
        form.reportStepError(e.number(), e.description(), kProcedure);
        return StepStatus::ReportedError;
    }
}

} // namespace rp
