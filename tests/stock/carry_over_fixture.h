#pragma once

#include "archive/tables.h"
#include "db/connection.h"
#include "db/statement.h"
#include "db/storage.h"
#include "db/workgroup.h"
#include "installation/layout.h"
#include "platform/clock.h"
#include "platform/settings.h"
#include "platform/years.h"
#include "run_state/form.h"
#include "sample/archive_builder.h"
#include "support/read_only_db.h"
#include "support/recording_window.h"
#include "support/scoped_settings.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace rp::test {

// C: mapped to a fresh folder with a workgroup file; company 1's closing and new
// archives where the per-company steps look for them; the clock fixed inside the
// new year.
class CarryOverFixture : public ::testing::Test {
protected:
    static inline const QString kCompany = QStringLiteral("Azienda_1");

    void SetUp() override {
        Settings s;
        s.drives.insert(QLatin1Char('C'), QString::fromStdString((dir_.path() / "c").string()));
        settings_ = std::make_unique<ScopedSettings>(s);
        db::forgetLogons();
        db::writeWorkgroupFile(dir_.path() / "c" / "wg" / "System.mdw", s.user, s.password);
        Clock::setFixed(QDateTime(QDate(newYear(), 1, 15), QTime(10, 30, 5)));
        form_.root = QStringLiteral("C:\\Inst\\");
        form_.workgroup = QStringLiteral("C:\\wg\\System.mdw");
    }
    void TearDown() override {
        job_.reset();
        Clock::useSystem();
        db::forgetLogons();
        settings_.reset();
    }

    // Company 1 as its steps take it; made when first asked for, after the settings are in place.
    CompanyJob& job() {
        if (!job_)
            job_.emplace(form_.root, form_.workgroup, 1);
        return *job_;
    }

    std::filesystem::path archiveFile(int year) const {
        return dir_.path() / "c" / "Inst" / "Dati" / "Esercizi" / kCompany.toStdString() /
               std::to_string(year) / "dati.mdb";
    }
    QString connectionText(int year) const {
        return layout::stepConnectionText(form_.root, kCompany, year, form_.workgroup);
    }

public:
    // Rows of a query, each column as SQL's quote() or plain text gives it, read
    // through an engine handle of the test's own.
    static std::vector<QStringList> rows(const std::filesystem::path& file, const QString& sql) {
        return test::ReadOnlyDb(file).rows(sql, QStringLiteral("NULL"));
    }
    // Rows as one text, a line per row and columns apart by '|', for readable comparisons.
    static std::string text(const std::vector<QStringList>& rows) {
        QStringList lines;
        for (const QStringList& r : rows)
            lines << r.join(QLatin1Char('|'));
        return lines.join(QLatin1Char('\n')).toStdString();
    }
    static QString scalar(const std::filesystem::path& file, const QString& sql) {
        const auto r = rows(file, sql);
        return r.empty() ? QStringLiteral("<no row>") : r.front().value(0);
    }
    static long count(const std::filesystem::path& file, const QString& table) {
        return scalar(file, QStringLiteral("SELECT count(*) FROM %1").arg(db::quoteIdentifier(table)))
            .toLong();
    }

protected:
    // Texts of the message boxes whose text names a procedure's error report.
    QStringList errorReports() const {
        QStringList reports;
        for (const auto& box : window_.boxes)
            if (box.text.startsWith(QLatin1String("Error ")))
                reports << box.text;
        return reports;
    }

    TempDir dir_;
    std::unique_ptr<ScopedSettings> settings_;
    RecordingWindow window_;
    Form form_{window_};
    std::optional<CompanyJob> job_;
};

} // namespace rp::test
