#include "db/storage.h"

#include "platform/error.h"

#include <cmath>
#include <sqlite3.h>

namespace rp::db {

ColumnKind columnKindOf(const QString& declaredType) {
    QString word = declaredType.trimmed().toUpper();
    for (qsizetype i = 0; i < word.size(); ++i) {
        if (word[i] == QLatin1Char(' ') || word[i] == QLatin1Char('(')) {
            word.truncate(i);
            break;
        }
    }
    if (word.isEmpty())
        return ColumnKind::Any;
    static const QStringList integers = {"INTEGER", "INT",           "LONG",   "SHORT",    "BYTE",
                                         "COUNTER", "AUTOINCREMENT", "BIGINT", "SMALLINT", "TINYINT"};
    static const QStringList doubles = {"DOUBLE",   "REAL",    "FLOAT",   "SINGLE",
                                        "CURRENCY", "DECIMAL", "NUMERIC", "MONEY"};
    static const QStringList booleans = {"BOOLEAN", "BIT", "YESNO", "LOGICAL"};
    static const QStringList dates = {"DATE", "DATETIME", "TIMESTAMP"};
    if (integers.contains(word))
        return ColumnKind::Integer;
    if (doubles.contains(word))
        return ColumnKind::Double;
    if (booleans.contains(word))
        return ColumnKind::Boolean;
    if (dates.contains(word))
        return ColumnKind::DateTime;
    if (word == QLatin1String("TIME"))
        return ColumnKind::Time;
    return ColumnKind::Text;
}

namespace {

QString columnText(sqlite3_stmt* stmt, int i) {
    const auto* p = reinterpret_cast<const char16_t*>(sqlite3_column_text16(stmt, i));
    const int bytes = sqlite3_column_bytes16(stmt, i);
    return QString::fromUtf16(p, bytes / 2);
}

Value storedValue(sqlite3_stmt* stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_NULL:
        return {};
    case SQLITE_INTEGER:
        return Value(static_cast<qint64>(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT:
        return Value(sqlite3_column_double(stmt, i));
    case SQLITE_BLOB:
        return Value(QString::fromLatin1(static_cast<const char*>(sqlite3_column_blob(stmt, i)),
                                         sqlite3_column_bytes(stmt, i)));
    default:
        return Value(columnText(stmt, i));
    }
}

QString isoDateTime(const QDateTime& dt) {
    if (dt.time() == QTime(0, 0))
        return dt.date().toString(Qt::ISODate);
    return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

void bindText(sqlite3_stmt* stmt, int index, const QString& text) {
    sqlite3_bind_text16(stmt, index, text.utf16(), static_cast<int>(text.size() * 2), SQLITE_TRANSIENT);
}

// The natural storage of a value in a column that declares no kind.
void bindNatural(sqlite3_stmt* stmt, int index, const Value& v) {
    switch (v.kind()) {
    case Value::Kind::Null:
        sqlite3_bind_null(stmt, index);
        break;
    case Value::Kind::Text:
        bindText(stmt, index, v.text());
        break;
    case Value::Kind::Integer:
        sqlite3_bind_int64(stmt, index, v.integer());
        break;
    case Value::Kind::Double:
        sqlite3_bind_double(stmt, index, v.real());
        break;
    case Value::Kind::Boolean:
        sqlite3_bind_int(stmt, index, v.boolean() ? -1 : 0);
        break;
    case Value::Kind::DateTime:
        bindText(stmt, index, isoDateTime(v.dateTime()));
        break;
    case Value::Kind::Time:
        bindText(stmt, index, v.time().toString(QStringLiteral("HH:mm:ss")));
        break;
    }
}

} // namespace

Value readColumn(sqlite3_stmt* stmt, int i, ColumnKind kind) {
    const int type = sqlite3_column_type(stmt, i);
    if (type == SQLITE_NULL)
        return {};
    switch (kind) {
    case ColumnKind::Boolean:
        if (type == SQLITE_INTEGER || type == SQLITE_FLOAT)
            return Value(sqlite3_column_double(stmt, i) != 0);
        break;
    case ColumnKind::Double:
        if (type == SQLITE_INTEGER || type == SQLITE_FLOAT)
            return Value(sqlite3_column_double(stmt, i));
        break;
    case ColumnKind::DateTime:
        if (type == SQLITE_TEXT) {
            const QString text = columnText(stmt, i);
            const QDateTime dt = parseDateText(text);
            if (dt.isValid())
                return Value(dt);
            return Value(text);
        }
        break;
    case ColumnKind::Time:
        if (type == SQLITE_TEXT) {
            const QString text = columnText(stmt, i);
            const QTime t = QTime::fromString(text, QStringLiteral("HH:mm:ss"));
            if (t.isValid())
                return Value(t);
            return Value(text);
        }
        break;
    default:
        break;
    }
    return storedValue(stmt, i);
}

void bindValue(sqlite3_stmt* stmt, int index, const Value& v, ColumnKind kind) {
    if (v.isNull()) {
        sqlite3_bind_null(stmt, index);
        return;
    }
    switch (kind) {
    case ColumnKind::Any:
        bindNatural(stmt, index, v);
        return;
    case ColumnKind::Text:
        bindText(stmt, index, v.toText());
        return;
    case ColumnKind::Integer:
        sqlite3_bind_int64(stmt, index, v.toInteger());
        return;
    case ColumnKind::Double:
        sqlite3_bind_double(stmt, index, v.toDouble());
        return;
    case ColumnKind::Boolean:
        sqlite3_bind_int(stmt, index, v.toBool() ? -1 : 0);
        return;
    case ColumnKind::DateTime:
        bindText(stmt, index, isoDateTime(v.toDateTime()));
        return;
    case ColumnKind::Time:
        bindText(stmt, index, v.toTime().toString(QStringLiteral("HH:mm:ss")));
        return;
    }
}

QString foldCase(const QString& text) {
    return text.toCaseFolded();
}

QString quoteIdentifier(const QString& name) {
    QString inner = name;
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

namespace {

QString argText(sqlite3_value* v) {
    const auto* p = reinterpret_cast<const char16_t*>(sqlite3_value_text16(v));
    return QString::fromUtf16(p, sqlite3_value_bytes16(v) / 2);
}

void resultText(sqlite3_context* ctx, const QString& text) {
    sqlite3_result_text16(ctx, text.utf16(), static_cast<int>(text.size() * 2), SQLITE_TRANSIENT);
}

void foldFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
        sqlite3_result_value(ctx, argv[0]);
        return;
    }
    resultText(ctx, foldCase(argText(argv[0])));
}

void upperFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
        sqlite3_result_value(ctx, argv[0]);
        return;
    }
    resultText(ctx, argText(argv[0]).toUpper());
}

int noCaseCollation(void*, int n1, const void* s1, int n2, const void* s2) {
    const QString a = QString::fromUtf16(static_cast<const char16_t*>(s1), n1 / 2);
    const QString b = QString::fromUtf16(static_cast<const char16_t*>(s2), n2 / 2);
    const int c = a.compare(b, Qt::CaseInsensitive);
    if (c != 0)
        return c;
    return a.compare(b, Qt::CaseSensitive);
}

} // namespace

void registerTextFunctions(sqlite3* db) {
    const int flags = SQLITE_UTF16 | SQLITE_DETERMINISTIC;
    sqlite3_create_function_v2(db, "rp_fold", 1, flags, nullptr, foldFunction, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "rp_upper", 1, flags, nullptr, upperFunction, nullptr, nullptr, nullptr);
    sqlite3_create_collation_v2(db, "RP_NOCASE", SQLITE_UTF16, nullptr, noCaseCollation, nullptr);
}

} // namespace rp::db
