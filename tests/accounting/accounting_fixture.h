#pragma once

#include "archive/tables.h"
#include "db/statement.h"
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

// C: mapped to a fresh folder with a workgroup file and the closing and new
// archives of company 1 where the carry-over steps look for them; the clock is
// fixed inside the new year.
class AccountingFixture : public ::testing::Test {
protected:
    static inline const QString kCompany = QStringLiteral("Azienda_1");
    // A logon other than the default, so that the written `User` shows where it comes from.
    static inline const QString kUser = QStringLiteral("Contabile");

    void SetUp() override {
        Settings s;
        s.drives.insert(QLatin1Char('C'), QString::fromStdString((dir_.path() / "c").string()));
        s.user = kUser;
        settings_ = std::make_unique<ScopedSettings>(s);
        db::forgetLogons();
        db::writeWorkgroupFile(dir_.path() / "c" / "wg" / "System.mdw", s.user, s.password);
        Clock::setFixed(now());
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

    static QDateTime now() { return QDateTime(QDate(newYear(), 1, 15), QTime(10, 30, 5)); }
    static QString nowText() { return QStringLiteral("15/01/%1 10:30:05").arg(newYear()); }

    std::filesystem::path archiveFile(int year) const {
        return dir_.path() / "c" / "Inst" / "Dati" / "Esercizi" / kCompany.toStdString() /
               std::to_string(year) / "dati.mdb";
    }
    QString connectionText(int year) const {
        return layout::stepConnectionText(form_.root, kCompany, year, form_.workgroup);
    }

    // The new archive as the initialisation leaves it: no movements, counters at 0.
    archive::ArchiveBuilder newArchive(const archive::SchemaOptions& options = {}) {
        archive::ArchiveBuilder b(archiveFile(newYear()), options);
        b.insertCounters(0);
        return b;
    }
    archive::ArchiveBuilder closingArchive(const archive::SchemaOptions& options = {}) {
        archive::ArchiveBuilder b(archiveFile(closingYear()), options);
        b.insertCounters(0);
        return b;
    }

    // Rows of a query on an archive, each column as SQL's quote() writes it (storage
    // class visible: 'text', 12.0, 12, NULL), read through a handle of its own.
    static std::vector<QStringList> rows(const std::filesystem::path& file, const QString& sql) {
        return test::ReadOnlyDb(file).rows(sql);
    }
    static QString scalar(const std::filesystem::path& file, const QString& sql) {
        const auto r = rows(file, sql);
        return r.empty() ? QStringLiteral("<no row>") : r.front().value(0);
    }
    QString counter() const {
        return scalar(archiveFile(newYear()), QStringLiteral("SELECT quote(Progr_Mov_Cont) FROM CONTATORI"));
    }
    long movementCount() const {
        return scalar(archiveFile(newYear()), QStringLiteral("SELECT count(*) FROM MOV_CONT")).toLong();
    }

    static QString dateOf(int year, int month, int day) {
        return QDate(year, month, day).toString(QStringLiteral("dd/MM/yyyy"));
    }

    TempDir dir_;
    std::unique_ptr<ScopedSettings> settings_;
    RecordingWindow window_;
    Form form_{window_};
    std::optional<CompanyJob> job_;
};

} // namespace rp::test
