#include "archive/table_existence.h"

#include "db/connection.h"

namespace rp {

namespace {

// Leading and trailing blanks off, as the application's Trim does (spaces only).
QString trimBlanks(const QString& text) {
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text[first] == QLatin1Char(' '))
        ++first;
    while (last > first && text[last - 1] == QLatin1Char(' '))
        --last;
    return text.mid(first, last - first);
}

} // namespace

bool gEsistenza_Tabella(db::Connection& Connessione, const db::Value& NomeTabella) {
    bool found = false;
    try {
        if (Connessione.state() != db::Connection::StateOpen)
            return false;
        // The ordinary user tables only; the wanted name is compared here, not given to the engine.
        const QStringList names = Connessione.tableNames();
        if (names.isEmpty())
            return false; // the first row's name cannot be read
        const QString wanted = trimBlanks(NomeTabella.toText()).toUpper();
        for (const QString& name : names) {
            if (trimBlanks(name.toUpper()) == wanted)
                found = true;
        }
    } catch (...) {
        return found;
    }
    return found;
}

} // namespace rp
