#pragma once

#include "db/statement.h"

#include <QStringList>
#include <filesystem>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <vector>

namespace rp::test {

// An archive opened read-only on a handle of the test's own (never through the code
// under test), closed when it goes out of scope.
class ReadOnlyDb {
public:
    explicit ReadOnlyDb(const std::filesystem::path& file) {
        EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK) << file;
    }
    ~ReadOnlyDb() { sqlite3_close_v2(db_); }
    ReadOnlyDb(const ReadOnlyDb&) = delete;
    ReadOnlyDb& operator=(const ReadOnlyDb&) = delete;

    sqlite3* handle() const { return db_; }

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
    sqlite3* db_ = nullptr;
};

} // namespace rp::test
