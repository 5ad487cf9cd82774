#pragma once

#include "db/database.h"
#include "db/statement.h"

#include <QStringList>
#include <filesystem>
#include <gtest/gtest.h>
#include <vector>

namespace rp::test {

// An archive opened read-only on a database of the test's own (never through the
// connections of the code under test).
class ReadOnlyDb {
public:
    explicit ReadOnlyDb(const std::filesystem::path& file) {
        try {
            db_ = db::Database(file, db::Database::Mode::ReadOnly);
        } catch (const std::exception& e) {
            ADD_FAILURE() << file << ": " << e.what();
        }
    }

    const db::Database& database() const { return db_; }

    // Rows of a query, each column as text; Null columns as `nullText`.
    std::vector<QStringList> rows(const QString& sql, const QString& nullText = {}) const {
        std::vector<QStringList> result;
        db::Statement s(db_, sql);
        while (s.step()) {
            QStringList row;
            for (int i = 0; i < s.columnCount(); ++i)
                row << (s.isNull(i) ? nullText : s.columnText(i));
            result.push_back(row);
        }
        return result;
    }

private:
    db::Database db_;
};

} // namespace rp::test
