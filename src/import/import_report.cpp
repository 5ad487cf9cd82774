/*
 * Turns the results of an import into two forms: an Italian text summary for the user, and JSON
 * that carries one file's report between processes. summaryText sorts each FileReport into an
 * outcome, counts it and appends its table lines and remarks, escaping names and messages on the
 * way. toJson and fileReportFromJson mirror each other, so a key or kind name changed in one must
 * change in the other. An empty error is what marks a file as carried, in the text, in the totals
 * and after the JSON round trip.
 */
#include "import/import_report.h"

#include "platform/control_characters.h"

#include <QJsonArray>
#include <algorithm>

namespace rp::import {

namespace {

// These words travel in the JSON and kindNamed must recognise them. With no default in the switch,
// compilers that check enum switches can point out a FileKind added later.
QString kindName(FileKind kind) {
    switch (kind) {
    case FileKind::Database:
        return QStringLiteral("database");
    case FileKind::Workgroup:
        return QStringLiteral("workgroup");
    case FileKind::Other:
        break;
    }
    return QStringLiteral("other");
}

// An unknown or empty name becomes Other, so reading a report never fails on its kind.
FileKind kindNamed(const QString& name) {
    if (name == QLatin1String("database"))
        return FileKind::Database;
    if (name == QLatin1String("workgroup"))
        return FileKind::Workgroup;
    return FileKind::Other;
}

QJsonArray toArray(const QStringList& list) {
    return QJsonArray::fromStringList(list);
}

QStringList toList(const QJsonValue& value) {
    QStringList list;
    for (const QJsonValue& v : value.toArray())
        list << v.toString();
    return list;
}

// Two passes: the first finds the widest name, the second writes the rows. Widths are taken from
// the escaped names because those are printed, and an escape can be longer than the character it
// replaces. A negative width pads on the right, so names align left and numbers right.
QString tableLines(const std::vector<TableReport>& tables) {
    int width = 5;
    for (const TableReport& t : tables)
        width = std::max(width, static_cast<int>(escapeControlCharactersInName(t.name).size()));
    QString text = QStringLiteral("    %1  %2  %3\n")
                       .arg(QStringLiteral("Tabella"), -width)
                       .arg(QStringLiteral("Righe lette"), 11)
                       .arg(QStringLiteral("Righe scritte"), 13);
    for (const TableReport& t : tables) {
        text += QStringLiteral("    %1  %2  %3")
                    .arg(escapeControlCharactersInName(t.name), -width)
                    .arg(t.rowsRead, 11)
                    .arg(t.rowsWritten, 13);
        // The recorded count is shown only where it disagrees: with 120 recorded and 118 read, the
        // line ends with the note giving 120.
        if (t.rowsRead != t.recordedRows)
            text += QStringLiteral("  (la sua definizione ne registra %1)").arg(t.recordedRows);
        text += u'\n';
    }
    return text;
}

} // namespace

// Missing objects count against the whole, but notCarried, relaxedRules, warnings and differing
// row counts do not. An import with no file reports is whole.
bool ImportReport::carriedWhole() const {
    return std::all_of(files.begin(), files.end(),
                       [](const FileReport& f) { return f.carried() && f.missing.isEmpty(); });
}

QString summaryText(const ImportReport& report) {
    // Names and messages come from the user's files: each stays on its line and moves no cursor.
    const auto shown = escapeControlCharactersInName;
    // Both paths go through a single arg call, so a "%2" inside the source path is not taken for
    // the second placeholder.
    QString text =
        QStringLiteral("Importazione di %1 in %2\n").arg(shown(report.source), shown(report.destination));
    int databases = 0;
    int partial = 0;
    int workgroups = 0;
    int failed = 0;
    for (const FileReport& f : report.files) {
        text += u'\n' + shown(f.path);
        if (f.kind == FileKind::Database)
            text +=
                QStringLiteral(" (archivio %1)").arg(f.format.isEmpty() ? QStringLiteral("Jet") : f.format);
        else if (f.kind == FileKind::Workgroup)
            text += QStringLiteral(" (file di gruppo di lavoro Jet)");
        // The order of the tests matters: an error wins over everything, then missing objects, and
        // only then does a database count as whole. A failed database thus adds to failed alone,
        // even if its report also lists missing items.
        if (!f.carried()) {
            ++failed;
            text +=
                QStringLiteral(": NON PORTATO, nulla è scritto al suo nome\n    %1\n").arg(shown(f.error));
        } else if (f.kind == FileKind::Database && !f.missing.isEmpty()) {
            ++partial;
            text += QStringLiteral(": portato in parte: il file è danneggiato e ciò che vi manca è "
                                   "elencato sotto\n");
        } else if (f.kind == FileKind::Database) {
            ++databases;
            // A difference between read and recorded rows changes the sentence but not the total:
            // the file has already been counted among the whole databases.
            const bool countsDiffer = std::any_of(f.tables.begin(), f.tables.end(), [](const TableReport& t) {
                return t.rowsRead != t.recordedRows;
            });
            text += countsDiffer
                        ? QStringLiteral(": portato, con ogni riga che le sue pagine contengono (ma non "
                                         "quante ne registra la definizione di una tabella: vedere "
                                         "sotto)\n")
                        : QStringLiteral(": portato per intero\n");
        } else if (f.kind == FileKind::Workgroup) {
            ++workgroups;
            text += QStringLiteral(": riscritto\n");
        } else {
            // A file of kind Other without an error only ends its line and enters none of the four
            // counters.
            text += u'\n';
        }
        // The details follow whatever the outcome, so a failed file still shows the tables and
        // remarks its report holds.
        if (!f.tables.empty())
            text += tableLines(f.tables);
        for (const QString& item : f.missing)
            text += QStringLiteral("    Mancante: %1\n").arg(shown(item));
        for (const QString& item : f.notCarried)
            text += QStringLiteral("    Non portato: %1\n").arg(shown(item));
        for (const QString& rule : f.relaxedRules)
            text += QStringLiteral("    Regola allentata: %1\n").arg(shown(rule));
        for (const QString& warning : f.warnings)
            text += QStringLiteral("    Attenzione: %1\n").arg(shown(warning));
    }
    // Copied files come from filesCopied, since they have no entry in files; the other four totals
    // were counted in the loop.
    text += QStringLiteral("\nTotale: archivi portati per intero: %1; archivi portati in parte: %2; file di "
                           "gruppo di lavoro riscritti: %3; altri file copiati invariati: %4; file non "
                           "portati: %5\n")
                .arg(databases)
                .arg(partial)
                .arg(workgroups)
                .arg(report.filesCopied)
                .arg(failed);
    return text;
}

QJsonObject toJson(const FileReport& report) {
    QJsonArray tables;
    for (const TableReport& t : report.tables)
        tables.append(QJsonObject{{"name", t.name},
                                  {"recordedRows", t.recordedRows},
                                  {"rowsRead", t.rowsRead},
                                  {"rowsWritten", t.rowsWritten}});
    return QJsonObject{{"path", report.path},
                       {"kind", kindName(report.kind)},
                       {"format", report.format},
                       {"tables", tables},
                       {"notCarried", toArray(report.notCarried)},
                       {"relaxedRules", toArray(report.relaxedRules)},
                       {"missing", toArray(report.missing)},
                       {"warnings", toArray(report.warnings)},
                       {"error", report.error}};
}

// Absent keys read as empty text, empty lists or zero. A misspelt "error" key would therefore make
// a failed file look carried.
FileReport fileReportFromJson(const QJsonObject& json) {
    FileReport report;
    report.path = json.value(QLatin1String("path")).toString();
    report.kind = kindNamed(json.value(QLatin1String("kind")).toString());
    report.format = json.value(QLatin1String("format")).toString();
    for (const QJsonValue& v : json.value(QLatin1String("tables")).toArray()) {
        const QJsonObject t = v.toObject();
        // The values fill TableReport by position. Three of them are qint64, so swapping two would
        // still compile; keep the order of the struct's fields.
        report.tables.push_back({t.value(QLatin1String("name")).toString(),
                                 t.value(QLatin1String("recordedRows")).toInteger(),
                                 t.value(QLatin1String("rowsRead")).toInteger(),
                                 t.value(QLatin1String("rowsWritten")).toInteger()});
    }
    report.notCarried = toList(json.value(QLatin1String("notCarried")));
    report.relaxedRules = toList(json.value(QLatin1String("relaxedRules")));
    report.missing = toList(json.value(QLatin1String("missing")));
    report.warnings = toList(json.value(QLatin1String("warnings")));
    report.error = json.value(QLatin1String("error")).toString();
    return report;
}

} // namespace rp::import
