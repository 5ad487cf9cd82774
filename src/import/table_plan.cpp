/*
 * Plans how one Jet table is rebuilt in SQLite: a CREATE TABLE, a CREATE INDEX for each index that
 * is kept, and an INSERT with numbered parameters. planTable first drops indexes with impossible
 * column positions and picks the primary key, then builds the columns through declaredType and
 * defaultLiteral, and only then the indexes, since an index can be planned only once it is known
 * which columns are carried. It runs no SQL itself. What cannot be taken over is described in the
 * plan's missing, notCarried and warnings lists. The set of index names belongs to the caller and
 * grows with each call, which keeps names distinct across tables.
 */
#include "import/table_plan.h"

#include "db/storage.h"

#include <QDateTime>
#include <QRegularExpression>
#include <algorithm>

namespace rp::import {

namespace {

// Decides whether a quoted number may serve as a column's default. There is no default label, so a
// compiler that warns about switches can point out a new type that was not placed in either group.
bool isNumeric(JetType type) {
    switch (type) {
    case JetType::Byte:
    case JetType::Integer:
    case JetType::Long:
    case JetType::Currency:
    case JetType::Single:
    case JetType::Double:
    case JetType::Decimal:
        return true;
    case JetType::Boolean:
    case JetType::DateTime:
    case JetType::Binary:
    case JetType::Text:
    case JetType::OleObject:
    case JetType::Memo:
    case JetType::ReplicationId:
    case JetType::Unsupported:
        break;
    }
    return false;
}

QString textLiteral(QString text) {
    // SQL escapes a quote by doubling it: O'Hara becomes 'O''Hara'.
    text.replace(u'\'', QStringLiteral("''"));
    return u'\'' + text + u'\'';
}

// The text inside Jet's quotes ("a""b" or 'a''b'); nullopt when the expression is not one quoted text.
std::optional<QString> quotedText(const QString& expression) {
    // A lone quote character would otherwise count as both the opening and the closing one.
    if (expression.size() < 2)
        return std::nullopt;
    const QChar quote = expression.front();
    if ((quote != u'"' && quote != u'\'') || expression.back() != quote)
        return std::nullopt;
    QString text;
    for (qsizetype i = 1; i + 1 < expression.size(); ++i) {
        if (expression[i] == quote) {
            // The second quote of a pair must lie before the closing one, hence i + 2. In "a"" the
            // inner quote has only the closing quote after it, so the expression is refused.
            if (i + 2 < expression.size() && expression[i + 1] == quote) {
                text += quote;
                ++i;
                continue;
            }
            return std::nullopt; // a quote that closes before the end: more than one literal
        }
        text += expression[i];
    }
    return text;
}

// "#1/31/2024#", "#2024-01-31#", with an optional "hh:mm:ss" time, as ISO text.
std::optional<QString> dateLiteral(const QString& expression) {
    if (expression.size() < 3 || expression.front() != u'#' || expression.back() != u'#')
        return std::nullopt;
    const QString inner = expression.mid(1, expression.size() - 2).trimmed();
    // With slashes the month comes first, so #1/31/2024# is 31 January and #31/1/2024# matches no
    // format.
    for (const char* format : {"M/d/yyyy", "yyyy-MM-dd", "M/d/yyyy H:mm:ss", "yyyy-MM-dd H:mm:ss"}) {
        const QDateTime dt = QDateTime::fromString(inner, QString::fromLatin1(format));
        // Midnight is written as a bare date, the same form dateTimeText gives to stored values,
        // so defaults and imported rows look alike.
        if (dt.isValid())
            return dt.time() == QTime(0, 0) ? dt.toString(QStringLiteral("yyyy-MM-dd"))
                                            : dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    return std::nullopt;
}

} // namespace

// The words do two jobs: they keep the Jet type recognizable and set SQLite's column affinity. An
// empty result means the type cannot be carried, and planTable then leaves the column out.
QString declaredType(const JetColumn& column) {
    switch (column.type) {
    case JetType::Boolean:
        return QStringLiteral("BOOLEAN");
    case JetType::Byte:
        return QStringLiteral("BYTE");
    case JetType::Integer:
        return QStringLiteral("SHORT");
    case JetType::Long:
        return QStringLiteral("LONG");
    case JetType::Currency:
        // CURRENCY alone would get NUMERIC affinity, which stores 5.0 as the integer 5; the word
        // REAL keeps the values floating point. SINGLE and DECIMAL carry it for the same reason.
        return QStringLiteral("CURRENCY REAL");
    case JetType::Single:
        return QStringLiteral("SINGLE REAL");
    case JetType::Double:
        return QStringLiteral("DOUBLE");
    case JetType::Decimal:
        // The engine takes a size only at the end of a type's words.
        return QStringLiteral("DECIMAL REAL(%1,%2)").arg(column.precision).arg(column.scale);
    case JetType::DateTime:
        return QStringLiteral("DATETIME");
    case JetType::Text:
        return QStringLiteral("VARCHAR(%1)").arg(column.textLength);
    case JetType::Memo:
        // The word TEXT gives text affinity. With MEMO alone the affinity would be NUMERIC, and a
        // memo holding only "007" would be stored as the number 7.
        return QStringLiteral("MEMO TEXT");
    case JetType::Binary:
    case JetType::OleObject:
        return QStringLiteral("BLOB");
    case JetType::ReplicationId:
        return QStringLiteral("GUID");
    case JetType::Unsupported:
        break;
    }
    return {};
}

// Turns a Jet default expression into an SQL literal. Only constants pass; a function call or a
// compound expression gives nullopt, which planTable reports as a warning.
std::optional<QString> defaultLiteral(const JetColumn& column) {
    QString expression = column.defaultValue.trimmed();
    // "= 5" and "5" are the same default.
    if (expression.startsWith(u'='))
        expression = expression.mid(1).trimmed();
    // Accepts "5", "5.", ".5" and "-1.5e3", but not an empty string or a decimal comma. It is
    // static so that the pattern is compiled once.
    static const QRegularExpression number(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
    const bool isNumber = number.match(expression).hasMatch();
    const bool isText = column.type == JetType::Text || column.type == JetType::Memo;

    // Handled before the general number rule, so that only the listed spellings pass: a default of
    // 1 is refused, while Yes becomes -1, Jet's value for true.
    if (column.type == JetType::Boolean) {
        static const QStringList yes = {"yes", "true", "on", "-1"};
        static const QStringList no = {"no", "false", "off", "0"};
        if (yes.contains(expression, Qt::CaseInsensitive))
            return QStringLiteral("-1");
        if (no.contains(expression, Qt::CaseInsensitive))
            return QStringLiteral("0");
        return std::nullopt;
    }
    // On a text column the number is quoted, so a default of 007 keeps its zeros.
    if (isNumber)
        return isText ? textLiteral(expression) : expression;
    if (const std::optional<QString> text = quotedText(expression)) {
        if (isText || column.type == JetType::ReplicationId)
            return textLiteral(*text);
        // "5" in quotes on a numeric column becomes the bare number 5. Quoted text on the
        // remaining types, dates included, is refused below.
        if (isNumeric(column.type) && number.match(text->trimmed()).hasMatch())
            return text->trimmed();
        return std::nullopt;
    }
    if (column.type == JetType::DateTime) {
        if (const std::optional<QString> date = dateLiteral(expression))
            return textLiteral(*date);
    }
    return std::nullopt;
}

// Builds the whole plan for one table. `relaxed` asks for weaker constraints: columns listed in
// relaxed.optional lose NOT NULL, and primaryKeyAsIndex turns the primary key into an ordinary
// index that is not unique. indexNames is both read and extended.
TablePlan planTable(const JetTableDef& table, QSet<QString>& indexNames, const Relaxation& relaxed) {
    TablePlan plan;
    const QString tableName = db::quoteIdentifier(table.name);
    // A QString, not a string builder: a builder would outlive the temporaries it refers to.
    auto qualified = [&](const JetColumn& c) -> QString {
        return table.name + u'.' + c.name;
    };

    for (const QString& refused : table.refusedIndexes)
        plan.missing << QStringLiteral("indice %1.%2").arg(table.name, refused);
    // Positions come from the file: an index that names a column the table does not have is
    // refused by name, never followed.
    auto sound = [&](const JetIndex& index) {
        // Later code relies on this test: indexColumns reads descending[k] for each k and uses the
        // positions as subscripts without checking them again.
        return !index.columns.empty() && index.descending.size() == index.columns.size() &&
               std::all_of(index.columns.begin(), index.columns.end(), [&](int position) {
                   return position >= 0 && static_cast<size_t>(position) < table.columns.size();
               });
    };
    // Pointers into table.indexes, so that the primary key can be recognized later by its address,
    // even if another index has the same name.
    std::vector<const JetIndex*> indexes;
    for (const JetIndex& index : table.indexes) {
        if (sound(index)) {
            indexes.push_back(&index);
            continue;
        }
        // Counts the indexes that are named in a message instead of being planned, here and in the
        // two places below. The refusedIndexes listed above are not included.
        ++plan.indexesNamed;
        plan.missing << QStringLiteral("indice %1.%2 (la sua definizione nomina una colonna che la "
                                       "tabella non ha: il file è danneggiato)")
                            .arg(table.name, index.name);
    }

    // The primary key, when every column of it is carried. A damaged definition may mark more
    // than one: the first is the key, the others are carried as unique indexes.
    const JetIndex* primaryKey = nullptr;
    // The loop keeps the first marked index; a later one goes through the index loop at the end
    // like any other.
    for (const JetIndex* index : indexes) {
        if (index->primaryKey && !primaryKey)
            primaryKey = index;
    }
    // An AutoNumber that is the whole primary key becomes the table's INTEGER PRIMARY KEY, so
    // that new rows get numbers.
    const int rowidColumn =
        primaryKey && !relaxed.primaryKeyAsIndex && primaryKey->columns.size() == 1 &&
                table.columns[static_cast<size_t>(primaryKey->columns.front())].type == JetType::Long &&
                table.columns[static_cast<size_t>(primaryKey->columns.front())].autoNumber
            ? primaryKey->columns.front()
            : -1;

    QStringList definitions;
    QStringList names;
    // Runs parallel to table.columns, not to plan.columns, because indexes refer to columns by
    // their position in the table.
    std::vector<bool> carried(table.columns.size(), false);
    for (size_t i = 0; i < table.columns.size(); ++i) {
        const JetColumn& c = table.columns[i];
        const QString type = declaredType(c);
        if (type.isEmpty()) {
            plan.notCarried << QStringLiteral("colonna %1 (%2)").arg(qualified(c), c.typeName);
            continue;
        }
        carried[i] = true;
        // plan.columns and names grow together. With columns 0 and 2 carried, ?1 takes the value
        // of column 0 and ?2 that of column 2.
        plan.columns.push_back(static_cast<int>(i));
        names << db::quoteIdentifier(c.name);
        QString definition = db::quoteIdentifier(c.name) + u' ';
        // SQLite makes a column an alias of the rowid only if its type is exactly INTEGER, so the
        // declared LONG is not used here. The NOT NULL, default and AutoNumber steps are skipped
        // as well.
        if (static_cast<int>(i) == rowidColumn) {
            definitions << definition + QStringLiteral("INTEGER PRIMARY KEY");
            continue;
        }
        definition += type;
        if (c.required && !relaxed.optional.contains(static_cast<int>(i)))
            definition += QStringLiteral(" NOT NULL");
        if (!c.defaultValue.trimmed().isEmpty()) {
            // A default of Null gets neither a clause nor a warning, since a column without
            // DEFAULT already starts as NULL.
            if (const std::optional<QString> literal = defaultLiteral(c))
                definition += QStringLiteral(" DEFAULT ") + *literal;
            else if (c.defaultValue.trimmed().compare(QLatin1String("Null"), Qt::CaseInsensitive) != 0)
                plan.warnings << QStringLiteral(
                                     "valore predefinito di %1 non portato (non è un valore letterale): %2")
                                     .arg(qualified(c), c.defaultValue);
        }
        // The column that became the rowid has left the loop by now, so this concerns only
        // AutoNumbers that SQLite will not number.
        if (c.autoNumber && c.type == JetType::Long)
            plan.warnings << QStringLiteral(
                                 "%1 è un Contatore ma non l'intera chiave primaria: i suoi valori sono "
                                 "conservati, le nuove righe non saranno numerate")
                                 .arg(qualified(c));
        if (c.autoNumber && c.type == JetType::ReplicationId)
            plan.warnings << QStringLiteral(
                                 "%1 è un Contatore ID replica: i suoi valori sono conservati, le nuove "
                                 "righe non ne avranno uno")
                                 .arg(qualified(c));
        definitions << definition;
    }

    // Gives the quoted key columns, or nullopt as soon as one of them is not carried. Shortening
    // the key would change its meaning: a unique index on A and B cut down to A would refuse rows
    // that the original accepts.
    auto indexColumns = [&](const JetIndex& index, bool withOrder) -> std::optional<QStringList> {
        QStringList list;
        for (size_t k = 0; k < index.columns.size(); ++k) {
            const auto position = static_cast<size_t>(index.columns[k]);
            if (!carried[position])
                return std::nullopt;
            list << db::quoteIdentifier(table.columns[position].name) +
                        (withOrder && index.descending[k] ? QStringLiteral(" DESC") : QString());
        }
        return list;
    };
    plan.rowidColumn = rowidColumn;
    // Index names are unique in a whole SQLite file (and without regard to case).
    auto indexName = [&](const QString& jetName) {
        QString name = table.name + u'.' + jetName;
        // If T.Code is taken, even as t.code, the next tries are "T.Code (2)" and "T.Code (3)".
        // The set holds case-folded names, while the returned name keeps its case.
        for (int n = 2; indexNames.contains(name.toCaseFolded()); ++n)
            name = QStringLiteral("%1.%2 (%3)").arg(table.name, jetName).arg(n);
        indexNames.insert(name.toCaseFolded());
        return name;
    };
    std::optional<QStringList> primaryKeyColumns;
    if (primaryKey) {
        // Filled in for each form the key can take, including the rowid column and the relaxed
        // index, so the label and key list are there whenever all key columns are carried.
        primaryKeyColumns = indexColumns(*primaryKey, false);
        if (primaryKeyColumns) {
            plan.primaryKeyKeys = primaryKeyColumns->join(QStringLiteral(", "));
            plan.primaryKeyLabel = QStringLiteral("%1 (%2)").arg(primaryKey->name, plan.primaryKeyKeys);
        }
    }
    // A rowid key is already part of its column's definition and a relaxed one is made in the
    // index loop, so only the remaining case needs a table constraint.
    if (primaryKey && rowidColumn < 0 && !relaxed.primaryKeyAsIndex) {
        if (primaryKeyColumns)
            definitions << QStringLiteral("PRIMARY KEY (%1)").arg(plan.primaryKeyKeys);
        else {
            ++plan.indexesNamed;
            plan.notCarried
                << QStringLiteral("chiave primaria di %1 (una sua colonna non è portata)").arg(table.name);
        }
    }
    // SQLite has no tables without columns. Returning here leaves createTable and insert unset and
    // takes no index names from the shared set.
    if (plan.columns.empty()) {
        plan.notCarried << QStringLiteral("tabella %1 (nessuna sua colonna si può portare)").arg(table.name);
        return plan;
    }
    plan.createTable =
        QStringLiteral("CREATE TABLE %1 (%2)").arg(tableName, definitions.join(QStringLiteral(", ")));

    for (const JetIndex* indexPointer : indexes) {
        const JetIndex& index = *indexPointer;
        const bool isKey = indexPointer == primaryKey;
        // The key is already in CREATE TABLE or has been reported as not carried, so a second
        // index on it would be redundant.
        if (isKey && !relaxed.primaryKeyAsIndex)
            continue;
        const std::optional<QStringList> keys = indexColumns(index, true);
        if (!keys) {
            ++plan.indexesNamed;
            plan.notCarried
                << QStringLiteral("indice %1.%2 (una sua colonna non è portata)").arg(table.name, index.name);
            continue;
        }
        const QString name = indexName(index.name);
        const QString columns = keys->join(QStringLiteral(", "));
        // The key gets here only when relaxed, and must then accept duplicates.
        const bool unique = index.unique && !isKey;
        PlannedIndex planned;
        planned.statement = QStringLiteral("CREATE %1INDEX %2 ON %3 (%4)")
                                .arg(unique ? QStringLiteral("UNIQUE ") : QString(),
                                     db::quoteIdentifier(name), tableName, columns);
        // The same index under the same name without UNIQUE, so it can only take the place of the
        // first statement, not be added to it. For an index that is not unique it stays unset.
        if (unique)
            planned.relaxed = QStringLiteral("CREATE INDEX %1 ON %2 (%3)")
                                  .arg(db::quoteIdentifier(name), tableName, columns);
        planned.label = table.name + u'.' + index.name;
        // This second call has a value because the first succeeded on the same columns. The list
        // leaves out DESC, like primaryKeyKeys.
        planned.keys = indexColumns(index, false)->join(QStringLiteral(", "));
        plan.indexes.push_back(planned);
    }

    QStringList parameters;
    // Numbering starts at 1, as SQLite requires, and follows the order of names.
    for (qsizetype i = 1; i <= names.size(); ++i)
        parameters << u'?' + QString::number(i);
    plan.insert =
        QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
            .arg(tableName, names.join(QStringLiteral(", ")), parameters.join(QStringLiteral(", ")));
    return plan;
}

} // namespace rp::import
