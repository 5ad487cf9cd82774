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

// Rows that repeat the keys of an earlier row, or leave one of them Null.
qint64 rowsBreakingKey(const db::Database& archive, const QString& table, const QString& keys) {
    db::Statement s(archive,
                    QStringLiteral("SELECT (SELECT coalesce(sum(n - 1), 0) FROM (SELECT count(*) AS n "
                                   "FROM %1 GROUP BY %2 HAVING n > 1)) + (SELECT count(*) FROM %1 "
                                   "WHERE %3)")
                        .arg(db::quoteIdentifier(table), keys,
                             QString(keys).replace(QStringLiteral(", "), QStringLiteral(" IS NULL OR ")) +
                                 QStringLiteral(" IS NULL")));
    return s.step() ? s.columnInt64(0) : 0;
}

// Rows that repeat the keys of an earlier row (Nulls repeat nothing, in Jet as in the engine).
qint64 rowsRepeatingKey(const db::Database& archive, const QString& table, const QString& keys) {
    db::Statement s(
        archive, QStringLiteral("SELECT coalesce(sum(n - 1), 0) FROM (SELECT count(*) AS n FROM %1 "
                                "WHERE %3 GROUP BY %2 HAVING n > 1)")
                     .arg(db::quoteIdentifier(table), keys,
                          QString(keys).replace(QStringLiteral(", "), QStringLiteral(" IS NOT NULL AND ")) +
                              QStringLiteral(" IS NOT NULL")));
    return s.step() ? s.columnInt64(0) : 0;
}

// Puts the rows written so far into a table made by `plan`, which has the same columns.
void rebuildTable(db::Database& archive, const QString& table, const TablePlan& plan) {
    const QString name = db::quoteIdentifier(table);
    const QString staging = db::quoteIdentifier(table + QStringLiteral(" (riscrittura)"));
    archive.execute(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(name, staging));
    archive.execute(plan.createTable);
    archive.execute(QStringLiteral("INSERT INTO %1 SELECT * FROM %2").arg(name, staging));
    archive.execute(QStringLiteral("DROP TABLE %1").arg(staging));
}

// Reads the rows of one table into the archive. Data come before rules: a row the table's
// definition would refuse (a Null where a value is required, a repeated key) is carried all the
// same, and the rule it breaks is carried in the form the rows satisfy, named in the report.
// Returns the rows read; `plan` ends as the table was made.
qint64 copyRows(JetTableReader& reader, TablePlan& plan, const QSet<QString>& indexNamesBefore,
                QSet<QString>& indexNames, db::Database& archive, const TableProgress& progress,
                FileReport& report) {
    const JetTableDef& def = reader.definition();
    std::optional<db::Statement> insert(std::in_place, archive, plan.insert);
    std::vector<qint64> nulls(def.columns.size(), 0);
    std::vector<JetValue> row;
    qint64 rows = 0;
    bool relaxed = false;
    Relaxation current;
    auto replan = [&](const Relaxation& relaxation) {
        current = relaxation;
        insert.reset();
        indexNames = indexNamesBefore;
        plan = planTable(def, indexNames, relaxation);
        rebuildTable(archive, def.name, plan);
        insert.emplace(archive, plan.insert);
    };
    progress(def.name, 0, def.recordedRows);
    while (reader.next(row)) {
        for (size_t i = 0; i < row.size(); ++i) {
            if (std::holds_alternative<std::monostate>(row[i]))
                ++nulls[i];
        }
        for (size_t i = 0; i < plan.columns.size(); ++i)
            bindValue(*insert, static_cast<int>(i) + 1, row[static_cast<size_t>(plan.columns[i])]);
        // A Null given to the INTEGER PRIMARY KEY would be numbered by the engine, not refused.
        const bool nullRowid = plan.rowidColumn >= 0 && std::holds_alternative<std::monostate>(
                                                            row[static_cast<size_t>(plan.rowidColumn)]);
        try {
            if (nullRowid)
                throw Error(err::DuplicateOrRequired, QStringLiteral("chiave primaria senza valore"));
            insert->exec();
        } catch (const Error& e) {
            if (e.number() != err::DuplicateOrRequired || relaxed)
                throw;
            // Every rule relaxed until the rows are in; then only those the rows break.
            Relaxation all;
            for (size_t i = 0; i < def.columns.size(); ++i) {
                if (def.columns[i].required)
                    all.optional.insert(static_cast<int>(i));
            }
            all.primaryKeyAsIndex = !plan.primaryKeyLabel.isEmpty();
            relaxed = true;
            replan(all);
            for (size_t i = 0; i < plan.columns.size(); ++i)
                bindValue(*insert, static_cast<int>(i) + 1, row[static_cast<size_t>(plan.columns[i])]);
            insert->exec();
        }
        if (++rows % kProgressEvery == 0)
            progress(def.name, rows, def.recordedRows);
    }
    progress(def.name, rows, def.recordedRows);
    if (!relaxed)
        return rows;

    Relaxation broken;
    for (size_t i = 0; i < def.columns.size(); ++i) {
        if (def.columns[i].required && nulls[i] > 0) {
            broken.optional.insert(static_cast<int>(i));
            report.relaxedRules << QStringLiteral("%1.%2 è obbligatorio, ma %3 righe non hanno un valore: "
                                                  "portato senza obbligo")
                                       .arg(def.name, def.columns[i].name)
                                       .arg(nulls[i]);
        }
    }
    QSet<QString> names = indexNamesBefore;
    const TablePlan strict = planTable(def, names, {});
    if (!strict.primaryKeyKeys.isEmpty()) {
        if (const qint64 n = rowsBreakingKey(archive, def.name, strict.primaryKeyKeys)) {
            broken.primaryKeyAsIndex = true;
            report.relaxedRules << QStringLiteral("chiave primaria di %1, %2: %3 righe ne ripetono il valore "
                                                  "di un'altra riga o ne sono senza: portata come indice non "
                                                  "unico")
                                       .arg(def.name, strict.primaryKeyLabel)
                                       .arg(n);
        }
    }
    if (!(broken == current))
        replan(broken);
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
                                   "spaiato, mezzo carattere o un byte che la codifica non definisce): "
                                   "%1, scritti con U+FFFD al loro posto")
                                   .arg(n)
                                   .arg(column);
        const JetTableReader::DamagedValues& damaged = reader.damagedValues()[i];
        if (damaged.count > 0) {
            QStringList rows;
            for (const qint64 row : damaged.rows)
                rows << QString::number(row);
            if (damaged.count > static_cast<qint64>(damaged.rows.size()))
                rows << QStringLiteral("...");
            report.missing << QStringLiteral("valori di %1 danneggiati, scritti come Null: %2 (righe n. %3); "
                                             "il primo: %4 (il file è danneggiato)")
                                  .arg(column)
                                  .arg(damaged.count)
                                  .arg(rows.join(QStringLiteral(", ")), damaged.why);
        }
        if (const qint64 n = reader.datesOutOfRange()[i])
            report.warnings << QStringLiteral("valori Date/Time di %2 fuori dagli anni 100-9999 di Jet: %1, "
                                              "scritti come numero di giorni")
                                   .arg(n)
                                   .arg(column);
    }
}

// What a table's definition holds of indexes (its primary key among them), and what the plan
// named as not carried.
struct IndexCount {
    QString table;
    int defined = 0;
    int named = 0;
    bool rowidKey = false; // the primary key is the table's INTEGER PRIMARY KEY, no index of its own
};

// Every index the definition holds is in the archive or named: counted in the archive itself,
// so that an index lost on the way, by whatever path, does not pass unseen. Empty when whole.
QString missingIndexes(const db::Database& archive, const IndexCount& count) {
    db::Statement s(archive, QStringLiteral("SELECT count(*) FROM pragma_index_list(?1)"));
    s.bind(1, db::Value(count.table));
    const qint64 built = (s.step() ? s.columnInt64(0) : 0) + (count.rowidKey ? 1 : 0);
    if (built + count.named == count.defined)
        return {};
    return QStringLiteral("indici di %1: la sua definizione ne ha %2 (chiave primaria compresa), "
                          "l'archivio ne ha %3 e %4 sono nominati come non portati")
        .arg(count.table)
        .arg(count.defined)
        .arg(built)
        .arg(count.named);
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
    report.format = JetFile::formatOf(jetFile);
    JetFile jet(jetFile);
    report.format = jet.formatName();
    if (report.format == QLatin1String("Jet 3"))
        report.warnings << QStringLiteral("testi letti nella codifica %1 (per un file che dichiara il "
                                          "falso, la variabile d'ambiente MDB_JET3_CHARSET ne indica "
                                          "un'altra)")
                               .arg(jet.textEncoding());
    begin(Phase::Catalog);
    const QStringList tables = jet.tableNames();
    noteOtherObjects(jet.otherObjects(), jet.systemTableNames(), report);
    // The library stops at a catalog page it cannot read, or reads what a damaged one seems to
    // hold, and says nothing: the tables listed there would be missing unseen.
    for (const QString& fault : jet.catalogFaults())
        report.missing << QStringLiteral("il catalogo del file (MSysObjects): %1: le tabelle e gli altri "
                                         "oggetti che vi erano elencati non si conoscono")
                              .arg(fault);

    db::Database archive = createArchive(target);
    db::Transaction transaction(archive, db::Transaction::OnUnwind::RollBack);
    QSet<QString> indexNames;
    std::vector<std::pair<QString, std::vector<PlannedIndex>>> indexes;
    std::vector<IndexCount> indexCounts;
    for (const QString& name : tables) {
        begin(Phase::Definition, name);
        QString whyNot;
        const std::unique_ptr<JetTableReader> reader = jet.openTable(name, &whyNot);
        if (!reader) {
            report.missing << QStringLiteral("tabella %1: %2").arg(name, whyNot);
            continue;
        }
        for (const QString& fault : reader->definition().pageFaults)
            report.missing << QStringLiteral("tabella %1: %2: le righe che vi stavano non sono portate")
                                  .arg(name, fault);
        const QSet<QString> indexNamesBefore = indexNames;
        TablePlan plan = planTable(reader->definition(), indexNames);
        report.notCarried << plan.notCarried;
        report.missing << plan.missing;
        report.warnings << plan.warnings;
        if (plan.createTable.isEmpty())
            continue;
        archive.execute(plan.createTable);
        begin(Phase::Rows, name);
        TableReport table{name, reader->definition().recordedRows, 0, 0};
        table.rowsRead = copyRows(*reader, plan, indexNamesBefore, indexNames, archive, progress, report);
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
        indexes.emplace_back(name, plan.indexes);
        indexCounts.push_back({name, static_cast<int>(reader->definition().indexes.size()), plan.indexesNamed,
                               plan.rowidColumn >= 0});
    }
    begin(Phase::Indexes);
    for (const auto& [table, planned] : indexes) {
        progress(QStringLiteral("(indici)"), 0, 0);
        for (const PlannedIndex& index : planned) {
            // Counted before the index is built: the archive is written without a journal, so
            // a statement that fails half-way could not be undone.
            const qint64 repeated =
                index.relaxed.isEmpty() ? 0 : rowsRepeatingKey(archive, table, index.keys);
            if (repeated == 0) {
                archive.execute(index.statement);
                continue;
            }
            report.relaxedRules << QStringLiteral("indice unico %1 (%2): %3 righe ne ripetono i valori di "
                                                  "un'altra riga: portato come indice non unico")
                                       .arg(index.label, index.keys)
                                       .arg(repeated);
            archive.execute(index.relaxed);
        }
    }
    for (const IndexCount& count : indexCounts) {
        if (const QString missing = missingIndexes(archive, count); !missing.isEmpty())
            report.missing << missing;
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
