#include "run_state/odd_value.h"

#include "platform/control_characters.h"
#include "platform/host_path_text.h"
#include "platform/path_mapper.h"

#include <algorithm>

namespace rp {

namespace {

// A value is shown up to this many characters; the rest is cut.
constexpr qsizetype kShownCharacters = 80;

} // namespace

QString OddValue::identity() const {
    // One archive may be named by two spellings of its path: the file itself decides.
    QString file = archive.toCaseFolded();
    try {
        file = hostPathText(toHostPath(archive));
    } catch (const Error&) {
        // a path that maps nowhere: its text stands for it
    }
    return file + QLatin1Char('\n') + table + QLatin1Char('\n') + row + QLatin1Char('\n') + column;
}

QString OddValue::line() const {
    return QStringLiteral("Valore non valido: azienda %1, archivio %2, tabella %3, riga %4, colonna %5: "
                          "%6 non è %7; %8")
        .arg(company, archive, table, row, column, value, expected, effect);
}

QString shownValue(const db::Statement& row, int i) {
    switch (row.stored(i)) {
    case db::Statement::Stored::Null:
        return QStringLiteral("Null");
    case db::Statement::Stored::Blob:
        return QStringLiteral("dati binari (%1 byte)")
            .arg(static_cast<qulonglong>(row.storedBytes(i).size()));
    case db::Statement::Stored::Integer:
    case db::Statement::Stored::Double:
    case db::Statement::Stored::Text:
        break;
    }
    const std::string_view bytes = row.storedBytes(i);
    // Only the start of a long text is decoded: a value may be megabytes long.
    const size_t take = std::min(bytes.size(), static_cast<size_t>(kShownCharacters * 4 + 4));
    QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(take));
    const bool cut = take < bytes.size() || text.size() > kShownCharacters;
    if (text.size() > kShownCharacters)
        text.truncate(kShownCharacters);
    return QLatin1Char('\'') + escapeControlCharacters(text) + QLatin1Char('\'') +
           (cut ? QStringLiteral("… (%1 byte)").arg(static_cast<qulonglong>(bytes.size())) : QString());
}

QString keyText(const db::Statement& row, int i) {
    const QString shown = shownValue(row, i);
    if (row.stored(i) != db::Statement::Stored::Text || !shown.startsWith(QLatin1Char('\'')))
        return shown;
    const qsizetype close = shown.lastIndexOf(QLatin1Char('\''));
    return shown.mid(1, close - 1) + shown.mid(close + 1);
}

QString rowText(const QString& keyColumn, const QString& keyValue, qint64 rowId) {
    if (keyValue.isEmpty())
        return QStringLiteral("rowid %1").arg(rowId);
    return QStringLiteral("%1 %2 (rowid %3)").arg(keyColumn, keyValue).arg(rowId);
}

} // namespace rp
