#include "archive/scratch_table.h"

#include "db/connection.h"
#include "db/statement.h"
#include "db/storage.h"

#include <QStringList>

namespace rp {

ScratchTable::ScratchTable(db::Connection& connection, const QString& like, const QString& name,
                           Ending ending)
    : connection_(connection)
    , name_(name)
    , ending_(ending) {
    QStringList columns;
    {
        db::Statement info(
            connection_, QStringLiteral("SELECT name, type, dflt_value FROM pragma_table_info(?1, 'main')"));
        info.bind(1, db::Value(like));
        while (info.step()) {
            const QString type = info.columnText(1);
            // The declared type is kept as the archive writes it; only its letters and digits, so that
            // a hostile type cannot add to the statement.
            QString kept;
            for (const QChar c : type)
                if (c.isLetterOrNumber() || c == u' ' || c == u'(' || c == u')' || c == u',')
                    kept += c;
            QString column = db::quoteIdentifier(info.columnText(0)) + QLatin1Char(' ') + kept;
            // The default a column takes when a step leaves it: the engine accepted it as a constant
            // expression of the archive's own schema.
            if (!info.isNull(2))
                column += QStringLiteral(" DEFAULT (%1)").arg(info.columnText(2));
            columns << column;
        }
    }
    connection_.execute(QStringLiteral("DROP TABLE IF EXISTS temp.") + db::quoteIdentifier(name_));
    connection_.execute(QStringLiteral("CREATE TEMP TABLE %1 (%2)")
                            .arg(db::quoteIdentifier(name_), columns.join(QStringLiteral(", "))));
}

ScratchTable::~ScratchTable() {
    if (ending_ == Ending::WithConnection)
        return;
    try {
        connection_.execute(QStringLiteral("DROP TABLE IF EXISTS temp.") + db::quoteIdentifier(name_));
    } catch (...) {
        // the connection's temporary schema goes with the connection anyway
    }
}

QString ScratchTable::qualified() const {
    return QStringLiteral("temp.") + db::quoteIdentifier(name_);
}

} // namespace rp
