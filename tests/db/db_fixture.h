#pragma once

#include "db/connection.h"
#include "db/statement.h"
#include "db/workgroup.h"
#include "platform/settings.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace rp::test {

// C: mapped to a fresh folder holding a workgroup file and one archive whose
// tables the test writes in SQL.
class DbFixture : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = settings();
        Settings s;
        s.drives.insert(QLatin1Char('C'), QString::fromStdString((dir_.path() / "c").string()));
        setSettings(s);
        db::forgetLogons();
        db::writeWorkgroupFile(dir_.path() / "c" / "System.mdw", s.user, s.password);
        std::filesystem::create_directories(dir_.path() / "c" / "Arch");
    }
    void TearDown() override {
        setSettings(saved_);
        db::forgetLogons();
    }

    std::filesystem::path hostArchive() const { return dir_.path() / "c" / "Arch" / "dati.mdb"; }

    // Creates the archive with the given SQL.
    void makeArchive(const char* sql) {
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(hostArchive().c_str(), &h), SQLITE_OK);
        char* error = nullptr;
        const int rc = sqlite3_exec(h, sql, nullptr, nullptr, &error);
        const std::string message = error ? error : "";
        sqlite3_free(error);
        sqlite3_close(h);
        ASSERT_EQ(rc, SQLITE_OK) << message;
    }

    static QString connectionText(const QString& user = QStringLiteral("Ervandio"),
                                  const QString& password = QStringLiteral("kQ382940tZ"),
                                  const QString& workgroup = QStringLiteral("c:\\SYSTEM.MDW")) {
        return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Password=%1;User ID=%2;Data Source="
                              "C:\\arch\\DATI.mdb;Persist Security Info=True;Jet OLEDB:System database=%3")
            .arg(password, user, workgroup);
    }

    // Runs a query on a separate engine handle and returns the first column of the first row as text.
    QString scalar(const char* sql) {
        sqlite3* h = nullptr;
        sqlite3_open_v2(hostArchive().c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
        db::Statement s(h, QString::fromUtf8(sql));
        const QString result =
            s.step() ? (s.isNull(0) ? QStringLiteral("<null>") : s.columnText(0)) : QString();
        sqlite3_close_v2(h);
        return result;
    }

    TempDir dir_;
    Settings saved_;
};

} // namespace rp::test
