/*
 * Derives a company's key, archive paths, folder and connection texts once, from the root, the
 * workgroup and the company number. The key is initialised before the paths and connection texts
 * built from it, so the member order matters.
 */
#include "run_state/company_job.h"

#include "installation/layout.h"
#include "platform/years.h"

#include <utility>

namespace rp {

CompanyJob::CompanyJob(const QString& root, const QString& workgroup, int n, QStringList activeClosing)
    : number(n)
    , key(layout::companyKey(n))
    , closingArchive(layout::stepArchivePath(root, key, closingYear()))
    , newArchive(layout::stepArchivePath(root, key, newYear()))
    , newYearFolder(layout::companyYearFolder(root, n, newYear()))
    , closingConnection(layout::stepConnectionText(root, key, closingYear(), workgroup))
    , newConnection(layout::stepConnectionText(root, key, newYear(), workgroup))
    , activeClosingArchives(std::move(activeClosing)) {}

} // namespace rp
