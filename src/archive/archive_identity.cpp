#include "archive/archive_identity.h"

#include "platform/error.h"
#include "platform/file_identity.h"
#include "platform/path_mapper.h"
#include "platform/years.h"
#include "run/form.h"
#include "run/layout.h"

#include <QStringList>

namespace fs = std::filesystem;

namespace rp {

namespace {

// How two folders meet, in words; empty when they do not.
std::optional<QString> relation(const fs::path& a, const fs::path& b) {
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

} // namespace

std::optional<QString> newYearFolderConflict(const Form& form, int n) {
    const QString newFolder = layout::companyYearFolder(form.root, n, kNewYear);
    const fs::path host = toHostPath(newFolder);
    for (int m = 1; m <= layout::kCompanySlots; ++m) {
        if (!layout::CompanySlot::parse(form.companies[static_cast<size_t>(m - 1)]).active)
            continue;
        QStringList others = {layout::companyYearFolder(form.root, m, kClosingYear)};
        if (m != n)
            others << layout::companyYearFolder(form.root, m, kNewYear);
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
    if (fs::is_symlink(fs::symlink_status(host, ec)))
        return QStringLiteral("La cartella del nuovo anno %1 è un collegamento a un'altra cartella: la copia "
                              "non viene fatta e l'azienda non viene elaborata; la cartella del nuovo anno "
                              "deve essere una cartella a sé (togliere il collegamento)")
            .arg(newFolder);
    return std::nullopt;
}

void refuseClosingArchiveAsNew(const Form& form, const QString& companyKey) {
    const QString newArchive = layout::stepArchivePath(form.root, companyKey, kNewYear);
    const fs::path host = toHostPath(newArchive);
    for (int m = 1; m <= layout::kCompanySlots; ++m) {
        const layout::CompanySlot slot =
            layout::CompanySlot::parse(form.companies[static_cast<size_t>(m - 1)]);
        if (!slot.active)
            continue;
        const QStringList closing = {slot.archivePath,
                                     layout::companyArchivePath(form.root, m, kClosingYear)};
        for (const QString& archive : closing) {
            if (sameEntry(host, toHostPath(archive)))
                throw Error(err::PathFileAccess,
                            QStringLiteral("Il nuovo archivio %1 è l'archivio dell'anno di chiusura %2: "
                                           "non viene modificato")
                                .arg(newArchive, archive));
        }
    }
}

} // namespace rp
