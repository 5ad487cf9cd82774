#include "import/database_conversion.h"

#include "db/database.h"
#include "db/database_check.h"
#include "db/statement.h"
#include "db/storage.h"
#include "db/transaction.h"
#include "import/jet_file.h"
#include "import/table_plan.h"
#include "platform/error.h"
#include "platform/host_path_text.h"

#include <QFile>
#include <QSet>
#include <algorithm>

namespace rp::import {

namespace {

constexpr qint64 kProgressEvery = 1000;

void bindValue(db::Statement& insert, int index, const JetValue& value) {
    if (const auto* n = std::get_if<qint64>(&value))
        insert.bind(index, db::Value(*n));
    else if (const auto* d = std::get_if<double>(&value))
        insert.bind(index, db::Value(*d));
    else if (const auto* text = std::get_if<QString>(&value))
        insert.bind(index, db::Value(*text));
    else if (const auto* bytes = std::get_if<QByteArray>(&value))
        insert.bindBytes(index, *bytes);
    else
        insert.bind(index, db::Value::null());
}

QString objectsLine(const QString& kind, const QStringList& names) {
    return QStringLiteral("%1 %2 (%3)").arg(names.size()).arg(kind, names.join(QStringLiteral(", ")));
}

void noteOtherObjects(const JetObjects& objects, const QStringList& systemTables, FileReport& report) {
    if (!systemTables.isEmpty())
        report.notCarried << QStringLiteral("%1 tabelle di sistema di Jet, che servono solo a Jet (%2)")
                                 .arg(systemTables.size())
                                 .arg(systemTables.join(QStringLiteral(", ")));
    const std::pair<const char*, const QStringList*> kinds[] = {
        {"query salvate", &objects.queries},
        {"relazioni", &objects.relationships},
        {"tabelle collegate", &objects.linkedTables},
        {"maschere", &objects.forms},
        {"report", &objects.reports},
        {"macro", &objects.macros},
        {"moduli", &objects.modules},
    };
    for (const auto& [kind, names] : kinds) {
        if (!names->isEmpty())
            report.notCarried << objectsLine(QString::fromLatin1(kind), *names);
    }
}

// Reads the rows of one table into the archive; returns the rows read.
qint64 copyRows(JetTableReader& reader, const TablePlan& plan, const db::Database& archive,
                const TableProgress& progress) {
    const JetTableDef& def = reader.definition();
    db::Statement insert(archive, plan.insert);
    std::vector<JetValue> row;
    qint64 rows = 0;
    progress(def.name, 0, def.recordedRows);
    while (reader.next(row)) {
        for (size_t i = 0; i < plan.columns.size(); ++i)
            bindValue(insert, static_cast<int>(i) + 1, row[static_cast<size_t>(plan.columns[i])]);
        insert.exec();
        if (++rows % kProgressEvery == 0)
            progress(def.name, rows, def.recordedRows);
    }
    progress(def.name, rows, def.recordedRows);
    return rows;
}

void noteInexactValues(const JetTableReader& reader, FileReport& report) {
    const JetTableDef& def = reader.definition();
    for (size_t i = 0; i < def.columns.size(); ++i) {
        const QString column = def.name + u'.' + def.columns[i].name;
        if (const qint64 n = reader.inexactDecimals()[i])
            report.warnings << QStringLiteral("valori Decimal di %2 che un double non tiene esattamente: %1, "
                                              "scritti come il double più vicino")
                                   .arg(n)
                                   .arg(column);
        if (const qint64 n = reader.textsNotWhole()[i])
            report.warnings << QStringLiteral(
                                   "testi di %2 con caratteri non validi (un surrogato UTF-16 "
                                   "spaiato o mezzo carattere): %1, scritti con U+FFFD al loro posto")
                                   .arg(n)
                                   .arg(column);
        if (const qint64 n = reader.datesOutOfRange()[i])
            report.warnings << QStringLiteral("valori Date/Time di %2 fuori dagli anni 100-9999 di Jet: %1, "
                                              "scritti come numero di giorni")
                                   .arg(n)
                                   .arg(column);
    }
}

// A new database at `target`, written without a rollback journal: the file is written under
// a scratch name and renamed into place only once it is complete and checked, so a file that
// fails half-way is thrown away, never opened. The commit still syncs it to disk.
db::Database createArchive(const std::filesystem::path& target) {
    std::error_code ec;
    if (std::filesystem::symlink_status(target, ec).type() != std::filesystem::file_type::not_found)
        throw Error(err::StorageFailure,
                    QStringLiteral("Impossibile creare il database %1: il file esiste già")
                        .arg(hostPathText(target)));
    db::Database archive(target, db::Database::Mode::Create);
    archive.execute(QStringLiteral("PRAGMA journal_mode=OFF; PRAGMA synchronous=FULL"));
    return archive;
}

} // namespace

QString phaseText(Phase phase, const QString& table) {
    switch (phase) {
    case Phase::Open:
        return QStringLiteral("l'apertura del file e la lettura del suo catalogo");
    case Phase::Catalog:
        return QStringLiteral("l'elenco delle tabelle e degli altri oggetti");
    case Phase::Definition:
        return QStringLiteral("la definizione della tabella %1").arg(table);
    case Phase::Rows:
        return QStringLiteral("le righe della tabella %1").arg(table);
    case Phase::Indexes:
        return QStringLiteral("la costruzione degli indici dell'archivio");
    case Phase::Check:
        return QStringLiteral("la verifica dell'archivio scritto");
    }
    return {};
}

QString phaseName(Phase phase) {
    switch (phase) {
    case Phase::Open:
        return QStringLiteral("open");
    case Phase::Catalog:
        return QStringLiteral("catalog");
    case Phase::Definition:
        return QStringLiteral("definition");
    case Phase::Rows:
        return QStringLiteral("rows");
    case Phase::Indexes:
        return QStringLiteral("indexes");
    case Phase::Check:
        return QStringLiteral("check");
    }
    return {};
}

std::optional<Phase> phaseNamed(const QString& name) {
    for (Phase p :
         {Phase::Open, Phase::Catalog, Phase::Definition, Phase::Rows, Phase::Indexes, Phase::Check})
        if (phaseName(p) == name)
            return p;
    return std::nullopt;
}

void convertDatabase(const std::filesystem::path& jetFile, const std::filesystem::path& target,
                     FileReport& report, const TableProgress& progress, const PhaseChange& phase) {
    auto begin = [&](Phase p, const QString& table = {}) {
        if (phase)
            phase(p, table);
    };
    begin(Phase::Open);
    JetFile jet(jetFile);
    report.format = jet.formatName();
    begin(Phase::Catalog);
    const QStringList tables = jet.tableNames();
    noteOtherObjects(jet.otherObjects(), jet.systemTableNames(), report);

    db::Database archive = createArchive(target);
    db::Transaction transaction(archive, db::Transaction::OnUnwind::RollBack);
    QSet<QString> indexNames;
    std::vector<QStringList> indexes;
    for (const QString& name : tables) {
        begin(Phase::Definition, name);
        const std::unique_ptr<JetTableReader> reader = jet.openTable(name);
        const TablePlan plan = planTable(reader->definition(), indexNames);
        report.notCarried << plan.notCarried;
        report.warnings << plan.warnings;
        if (plan.createTable.isEmpty())
            continue;
        archive.execute(plan.createTable);
        begin(Phase::Rows, name);
        TableReport table{name, reader->definition().recordedRows, 0, 0};
        table.rowsRead = copyRows(*reader, plan, archive, progress);
        report.tables.push_back(table);
        noteInexactValues(*reader, report);
        // The count in a table's definition is kept by Jet apart from the rows, and is known to
        // lag behind them: every row the pages hold is carried, and the difference named.
        if (table.rowsRead != table.recordedRows)
            report.warnings << QStringLiteral(
                                   "tabella %1: la sua definizione registra %2 righe, le sue pagine "
                                   "ne contengono %3: sono portate tutte le %3")
                                   .arg(name)
                                   .arg(table.recordedRows)
                                   .arg(table.rowsRead);
        indexes.push_back(plan.createIndexes);
    }
    begin(Phase::Indexes);
    for (const QStringList& statements : indexes) {
        progress(QStringLiteral("(indici)"), 0, 0);
        for (const QString& statement : statements)
            archive.execute(statement);
    }
    transaction.commit();
    // A file without user tables is still an archive: an engine's file with no tables, which
    // needs its first page written to be one.
    if (report.tables.empty())
        archive.execute(QStringLiteral("VACUUM"));
    archive.close();

    // Read back: the engine finds the file sound, and every table holds the rows read.
    begin(Phase::Check);
    progress(QStringLiteral("(verifica)"), 0, 0);
    const std::vector<db::TableRows> written =
        db::inspectDatabaseFile(target, QStringLiteral("%1 (l'archivio scritto)").arg(hostPathText(jetFile)),
                                db::IntegrityCheck::Run);
    for (TableReport& table : report.tables) {
        const auto found = std::find_if(written.begin(), written.end(), [&](const db::TableRows& t) {
            return t.table.compare(table.name, Qt::CaseInsensitive) == 0;
        });
        table.rowsWritten = found == written.end() ? 0 : found->rows;
        if (table.rowsWritten != table.rowsRead)
            throw Error(err::StorageFailure,
                        QStringLiteral("tabella %1: %2 righe lette ma %3 trovate scritte")
                            .arg(table.name)
                            .arg(table.rowsRead)
                            .arg(table.rowsWritten));
    }
}

} // namespace rp::import
