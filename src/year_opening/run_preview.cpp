#include "year_opening/run_preview.h"

#include "archive/archive_copies.h"
#include "archive/company_discovery.h"
#include "platform/disk_space.h"
#include "platform/host_path_text.h"
#include "platform/path_mapper.h"
#include "platform/years.h"
#include "run/layout.h"

#include <QStringList>

namespace rp {

namespace {

const QString kDate = QStringLiteral("dd/MM/yyyy");

QString companyName(int n) {
    return QStringLiteral("N. %1").arg(n);
}

} // namespace

QString RunPreview::summary() const {
    QStringList lines;
    if (const QString s = shortage(); !s.isEmpty())
        lines << s << QString();
    lines << QStringLiteral("Installazione: %1").arg(root)
          << QStringLiteral("    su questo computer: %1").arg(hostRoot);
    QStringList found;
    QStringList open;
    QStringList inUse;
    for (const Company& c : companies) {
        found << companyName(c.number);
        if (!c.opened)
            continue;
        const QString reopened = c.reopened ? QStringLiteral(", riaperta su richiesta") : QString();
        if (!c.opened->inUse.isEmpty())
            inUse << QStringLiteral("%1 (%2%3)").arg(companyName(c.number), c.opened->inUse, reopened);
        else
            open << QStringLiteral("%1 (%2%3)")
                        .arg(companyName(c.number),
                             c.opened->date.isValid() ? QStringLiteral("il ") + c.opened->date.toString(kDate)
                                                      : QStringLiteral("data non registrata"),
                             reopened);
    }
    if (found.isEmpty())
        lines << QStringLiteral("Nessuna azienda con l'archivio dell'esercizio %1").arg(closingYearText());
    else
        lines << QStringLiteral("Aziende con l'archivio dell'esercizio %1: %2")
                     .arg(closingYearText(), found.join(QStringLiteral(", ")));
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
    lines << QStringLiteral("Copia di sicurezza in: %1").arg(safetyCopy);
    const QString free = available ? sizeText(*available) : QStringLiteral("non noto");
    lines << QStringLiteral("Spazio necessario: %1 (copia di sicurezza %2, nuovi esercizi %3)")
                 .arg(sizeText(needed()), sizeText(safetyCopyBytes), sizeText(newYearBytes))
          << QStringLiteral("Spazio libero: %1").arg(free);
    return lines.join(u'\n');
}

QString RunPreview::companyLines() const {
    QStringList lines;
    for (const Company& c : companies) {
        QString line = QStringLiteral("Azienda %1: archivio di chiusura %2")
                           .arg(companyName(c.number), c.closingArchive);
        if (c.opened)
            line +=
                QStringLiteral("; ") + (c.reopened ? QStringLiteral("esercizio %1 %2: riaperto su richiesta")
                                                         .arg(newYearText(), c.opened->state())
                                                   : c.opened->line());
        lines << line;
    }
    return lines.join(u'\n');
}

QString RunPreview::shortage() const {
    if (enoughSpace())
        return {};
    return QStringLiteral("SPAZIO INSUFFICIENTE: la riapertura ha bisogno di %1, in %2 ne restano liberi %3. "
                          "La riapertura non inizia: liberare almeno %4 e ripetere.")
        .arg(sizeText(needed()), hostRoot, sizeText(*available), sizeText(needed() - *available));
}

RunPreview previewRun(const QString& root, const QString& workgroup, const QList<int>& reopen, bool askEach) {
    RunPreview p;
    p.root = root;
    p.askEach = askEach;
    p.hostRoot = hostPathText(toHostPath(root));
    for (int n = 1; n <= layout::kCompanySlots; ++n) {
        const QString archive = closingArchiveFound(root, n);
        if (archive.isEmpty())
            continue;
        RunPreview::Company c{n, archive, newYearAlreadyOpen(root, n, workgroup), false};
        c.reopened = c.opened && reopen.contains(n);
        if (!c.opened || c.reopened)
            p.newYearBytes += folderBytes(toHostPath(layout::companyYearFolder(root, n, closingYear())));
        p.companies.push_back(c);
    }
    p.safetyCopy = nextSafetyFolder(root);
    const SpaceNeed space = safetyCopySpace(root, root + layout::kDataFolder);
    p.safetyCopyBytes = space.needed;
    p.available = space.available;
    return p;
}

} // namespace rp
