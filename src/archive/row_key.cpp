/*
 * Folds the chosen columns of a statement's current row into one RowKey, in column order, mixing
 * in for each column its storage class and then its stored value.
 */
#include "archive/row_key.h"

#include "db/statement.h"

#include <QByteArray>
#include <string_view>

namespace rp {

RowKey RowKey::of(const db::Statement& s, int first, int last) {
    RowKey key;
    const int end = last < 0 ? s.columnCount() : last;
    for (int i = first; i < end; ++i) {
        const db::Statement::Stored kind = s.stored(i);
        // The storage class goes in first, so an integer 1 and a double 1.0 are mixed differently,
        // and a NULL still leaves its mark.
        key.addValue(static_cast<unsigned char>(kind));
        switch (kind) {
        case db::Statement::Stored::Null:
            break;
        case db::Statement::Stored::Integer:
            key.addValue(s.columnInt64(i));
            break;
        case db::Statement::Stored::Double:
            key.addValue(s.columnDouble(i));
            break;
        case db::Statement::Stored::Text: {
            const std::string_view bytes = s.storedBytes(i);
            // An empty text gives add no bytes to mix, so the length 0 is what records it.
            key.addValue(bytes.size());
            key.add(bytes.data(), bytes.size());
            break;
        }
        case db::Statement::Stored::Blob: {
            const QByteArray bytes = s.columnBytes(i);
            key.addValue(static_cast<std::size_t>(bytes.size()));
            key.add(bytes.constData(), static_cast<std::size_t>(bytes.size()));
            break;
        }
        }
    }
    return key;
}

} // namespace rp
