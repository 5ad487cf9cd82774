#pragma once

#include "db/storage.h"
#include "db/value.h"

#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>

namespace rp {
namespace db {
class Connection;
class Statement;
} // namespace db

// The counter column of CONTATORI that numbers the movements a writer stores: the first row's value
// plus one is the next number, and the row then holds it.
//
// Inside a transaction of the writer's own the counter may be kept here and stored before every
// commit: nobody else reads it in between, and the value stored at each commit is the one the
// increments one by one would have left. Only counters read and written as numbers are kept so;
// others go through the row every time.
class MovementCounter {
public:
    MovementCounter(db::Connection& connection, const QString& column);
    ~MovementCounter();
    MovementCounter(const MovementCounter&) = delete;
    MovementCounter& operator=(const MovementCounter&) = delete;

    // Prepares the statements once; Error when the table or the column is missing.
    void prepare();
    // Whether the next number may be kept until the next commit (`ownTransaction`: the writer
    // works in a transaction of its own).
    bool keptIn(bool ownTransaction) const;
    // Takes the next number and stores it in the row (at once, or when `kept`, with storeKept()).
    db::Value raise(bool kept);
    // Stores the kept number before a commit.
    void storeKept();
    // Forgets the kept number (its transaction was discarded): the next one is read from the row.
    void forgetKept();

private:
    db::Connection& connection_;
    QString column_;
    std::unique_ptr<db::Statement> read_;
    std::unique_ptr<db::Statement> write_;
    std::optional<db::ColumnKind> kind_;
    // The first counters row and its value, while the counter is kept.
    qint64 rowId_ = 0;
    db::Value value_;
    bool held_ = false;  // value_ is what the row holds, or will at the next commit
    bool dirty_ = false; // value_ is not stored yet
};

} // namespace rp
