/*
 * Describes the safety copies found under a root folder, picks the one to restore by default and
 * words the result for people. describeCopies() joins each copy with its record, if there is one,
 * and the archives inside it; chooseDefaultCopy() walks that list from the front, so the order of
 * the list decides the choice. copyListText() prints the list together with that choice and its
 * reason. restoredText() stands apart and reports a restore already done from its result alone.
 */
#include "restore/copy_choice.h"

#include "platform/disk_space.h"

#include <QLocale>

namespace rp::restore {

namespace {

// Appends one line per run of neighbouring archives of the same company and returns the last
// company, which is empty when there were no archives. For A 2024, A 2025, B 2025 it adds "A:
// 2024, 2025" and "B: 2025" and returns B. Archives of one company must be adjacent, or it gets
// several lines.
QString archivesLine(const std::vector<CompanyArchive>& archives, QStringList& lines) {
    QString company;
    QStringList years;
    const auto flush = [&] {
        if (!company.isEmpty())
            lines << QStringLiteral("%1: %2").arg(company, years.join(QStringLiteral(", ")));
        years.clear();
    };
    for (const CompanyArchive& a : archives) {
        // The flush has to come before `company` is reassigned, since it writes the years gathered
        // so far under the old name. On the first archive the name is still empty and nothing is
        // written.
        if (a.company != company)
            flush();
        company = a.company;
        years << QString::number(a.year);
    }
    // The last company has no successor to trigger its line.
    flush();
    return company;
}

} // namespace

std::vector<DescribedCopy> describeCopies(const std::filesystem::path& rootFolder) {
    std::vector<DescribedCopy> described;
    for (const SafetyCopy& c : findSafetyCopies(rootFolder)) {
        DescribedCopy d;
        d.copy = c;
        d.record = readSafetyCopyRecord(c.folder);
        d.title = QStringLiteral("%1  del %2, ultima modifica %3, %4")
                      .arg(c.name, c.date.toString(QStringLiteral("dd/MM/yyyy")),
                           c.modified.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")),
                           sizeText(folderBytes(c.folder)));
        if (d.record) {
            d.details << d.record->takenBefore() << d.record->whatItDid();
        } else {
            d.details << QStringLiteral("senza scheda (fatta da una versione precedente): non dice prima di "
                                        "quale riapertura è stata presa");
        }
        // The call also adds the archive lines to the details; its return value only tells whether
        // there were any.
        if (archivesLine(companyArchives(c.folder), d.details).isEmpty())
            d.details << QStringLiteral("nessun archivio di azienda");
        described.push_back(std::move(d));
    }
    return described;
}

// Takes the first copy whose record does not say that its run changed nothing; a copy without a
// record counts as one that may matter. If the first copy's run changed nothing and the second has
// no record, index is 1 and the first is listed in `passedOver`. The list must not be empty,
// because the fallback returns index 0 regardless.
DefaultCopy chooseDefaultCopy(const std::vector<DescribedCopy>& copies) {
    DefaultCopy choice;
    for (size_t i = 0; i < copies.size(); ++i) {
        const DescribedCopy& c = copies[i];
        if (c.record && !c.record->changedSomething()) {
            choice.passedOver << QStringLiteral("%1 (%2)").arg(c.copy.name, c.record->whatItDid());
            continue;
        }
        choice.index = i;
        choice.why = !c.record ? QStringLiteral("è la più recente, e non ha scheda (fatta da una versione "
                                                "precedente)")
                     : !c.record->ended.isValid()
                         ? QStringLiteral("è la più recente presa prima di una riapertura che può aver "
                                          "cambiato i dati (non ne è registrata la fine)")
                         : QStringLiteral("è la più recente presa prima di una riapertura che ha aperto "
                                          "delle aziende (%1)")
                               .arg(c.record->whatItDid());
        return choice;
    }
    // Every run after a copy changed nothing: the newest copy stands for the state they all left.
    choice.index = 0;
    // All copies were put in this list on the way here, including the one now chosen, which would
    // otherwise be reported as set aside too.
    choice.passedOver.clear();
    choice.why = QStringLiteral("nessuna copia è stata presa prima di una riapertura che ha cambiato i dati: "
                                "si prende la più recente");
    return choice;
}

QString copyListText(const QString& root, const std::vector<DescribedCopy>& copies) {
    if (copies.empty())
        return QStringLiteral("Nessuna copia di sicurezza in %1\n").arg(root);
    // Safe to index only because the empty list has already returned above.
    const DefaultCopy choice = chooseDefaultCopy(copies);
    QString text = QStringLiteral("Copie di sicurezza in %1, dalla più recente (restore senza --from prende "
                                  "%2: %3):\n")
                       .arg(root, copies[choice.index].copy.name, choice.why);
    for (const DescribedCopy& c : copies) {
        text += QStringLiteral("  %1\n").arg(c.title);
        for (const QString& line : c.details)
            text += QStringLiteral("      %1\n").arg(line);
    }
    return text;
}

// Lines about the choice appear only when `why` or `passedOver` is filled in.
QString restoredText(const RestoreResult& r) {
    QLocale italian(QLocale::Italian);
    QString text = QStringLiteral("Ripristino eseguito dalla copia di sicurezza %1 del %2.\n")
                       .arg(r.copyName, r.copyDate.toString(QStringLiteral("dd/MM/yyyy")));
    if (!r.why.isEmpty())
        text += QStringLiteral("  Scelta perché %1\n").arg(r.why);
    for (const QString& passed : r.passedOver)
        text += QStringLiteral("  Lasciata da parte la copia più recente %1\n").arg(passed);
    text += QStringLiteral("  Cartella dati: %1\n").arg(r.dataFolder);
    text += r.previousData.isEmpty()
                ? QStringLiteral("  Non c'era una cartella dati da conservare\n")
                : QStringLiteral("  Dati precedenti conservati in: %1\n").arg(r.previousData);
    text += QStringLiteral("  Archivi verificati (stesse tabelle e righe della copia):\n");
    for (const RestoredDatabase& d : r.databases) {
        qint64 rows = 0;
        // Rows are summed over all tables of the archive. The total is written with Italian
        // separators, 20000 as "20.000", and the singular words are used for exactly 1, so 0 takes
        // the plural.
        for (const db::TableRows& t : d.tables)
            rows += t.rows;
        text +=
            QStringLiteral("    %1: %2 %3, %4 %5\n")
                .arg(d.file, QString::number(d.tables.size()),
                     d.tables.size() == 1 ? QStringLiteral("tabella") : QStringLiteral("tabelle"),
                     italian.toString(rows), rows == 1 ? QStringLiteral("riga") : QStringLiteral("righe"));
    }
    text += QStringLiteral("  La copia %1 resta disponibile per un altro ripristino.\n").arg(r.copyName);
    return text;
}

} // namespace rp::restore
