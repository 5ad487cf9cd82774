/*
 * Turns recorded history entries into a plain-text table with Italian headings, one line per entry
 * in the order given. Keys are first put into words, then each cell is escaped, and only then are
 * the column widths measured, so the padding fits what is printed. The headings travel as the
 * first row and are measured and padded like the data.
 */
#include "installation/history_table.h"

#include "platform/control_characters.h"

#include <QStringList>
#include <algorithm>

namespace rp::history {

namespace {

QString whatText(const QString& what) {
    if (what == QStringLiteral("run"))
        return QStringLiteral("riapertura");
    if (what == QStringLiteral("update"))
        return QStringLiteral("aggiornamento");
    if (what == QStringLiteral("restore"))
        return QStringLiteral("ripristino");
    // A key not listed above is shown as it is, so the entry still says something.
    return what;
}

QString duration(const Entry& e) {
    if (!e.end.isValid())
        return QStringLiteral("-");
    // A clock set back between start and end gives a negative span, which is shown as 0:00:00.
    const qint64 s = std::max<qint64>(e.start.secsTo(e.end), 0);
    // Hours are neither padded nor wrapped at a day: 93784 seconds give 26:03:04.
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

QString outcomeText(const QString& outcome) {
    static const QList<std::pair<QString, QString>> kWords = {
        {QStringLiteral("completed"), QStringLiteral("eseguita")},
        {QStringLiteral("completed_with_errors"), QStringLiteral("con errori")},
        {QStringLiteral("interrupted"), QStringLiteral("interrotta")},
        {QStringLiteral("stopped"), QStringLiteral("fermata da un errore")},
        {QStringLiteral("program_ended"), QStringLiteral("programma terminato")},
        {QStringLiteral("restored"), QStringLiteral("eseguito")},
        {QStringLiteral("failed"), QStringLiteral("non riuscito")},
    };
    for (const auto& [key, words] : kWords)
        if (outcome == key)
            return words;
    return outcome;
}

QString tableText(const std::vector<Entry>& entries) {
    if (entries.empty())
        return QStringLiteral("Nessuna riapertura registrata\n");
    std::vector<QStringList> rows = {
        {QStringLiteral("Cosa"), QStringLiteral("Inizio"), QStringLiteral("Durata"), QStringLiteral("Utente"),
         QStringLiteral("Host"), QStringLiteral("Versione"), QStringLiteral("Esercizi"),
         QStringLiteral("Esito"), QStringLiteral("Copia di sicurezza"), QStringLiteral("Rapporto")}};
    for (const Entry& e : entries) {
        QStringList row = {whatText(e.what), e.start.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")),
                           duration(e), e.user, e.host, e.version, e.years, outcomeText(e.outcome),
                           // The root is the table's own: the copy by its folder's name.
                           e.safetyCopy.isEmpty() ? QStringLiteral("-") : e.safetyCopy.section(u'\\', -1),
                           e.report.isEmpty() ? QStringLiteral("-") : e.report};
        // This must come before the widths are measured: an escaped character takes more room than
        // the original, and a line break left in a value would split the row.
        for (QString& cell : row)
            cell = escapeControlCharactersInName(cell);
        rows.push_back(row);
    }
    // The heading row fixes the number of columns. A row with more cells than headings would index
    // past the end of the widths, so a new cell needs its heading too.
    std::vector<qsizetype> widths(rows.front().size(), 0);
    for (const QStringList& row : rows)
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[static_cast<size_t>(i)] = std::max(widths[static_cast<size_t>(i)], row[i].size());
    QString text;
    for (const QStringList& row : rows) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i) {
            // The last column is not padded: no trailing blanks.
            line += i + 1 == row.size()
                        ? row[i]
                        : row[i].leftJustified(widths[static_cast<size_t>(i)]) + QStringLiteral("  ");
        }
        text += line + u'\n';
    }
    return text;
}

} // namespace rp::history
