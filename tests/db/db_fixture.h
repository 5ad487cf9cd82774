#pragma once

#include "db/connection.h"
#include "db/database.h"
#include "db/statement.h"
#include "db/workgroup.h"
#include "platform/settings.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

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
        try {
            db::Database(hostArchive(), db::Database::Mode::Create).execute(QString::fromUtf8(sql));
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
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
        const db::Database archive(hostArchive(), db::Database::Mode::ReadOnly);
        db::Statement s(archive, QString::fromUtf8(sql));
        return s.step() ? (s.isNull(0) ? QStringLiteral("<null>") : s.columnText(0)) : QString();
    }

    TempDir dir_;
    Settings saved_;
};

} // namespace rp::test
