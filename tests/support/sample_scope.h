#pragma once

#include "db/workgroup.h"
#include "platform/clock.h"
#include "platform/years.h"
#include "sample/sample_installation.h"
#include "support/scoped_settings.h"

#include <QDateTime>
#include <filesystem>
#include <optional>

namespace rp::test {

// A working morning inside the new year: the "today" most runs under test see.
inline QDateTime newYearMorning() {
    return QDateTime(QDate(newYear(), 3, 5), QTime(9, 30));
}

// Small companies: a few articles, movements and due dates each, one ordinary causal.
inline archive::SampleOptions smallCompanies(int companies) {
    return {.companies = companies,
            .articles = 6,
            .stockMovements = 60,
            .accountingMovements = 6,
            .dueDates = 3,
            .causals = 1};
}

// Writes a sample installation in `dir` and puts it in use for the life of the object:
// its settings in effect, no logon remembered from an earlier installation and, unless
// `today` is empty, the clock fixed at `today`. Afterwards the clock is the system's
// again (if it was fixed here), logons are forgotten and the settings in effect before
// come back.
class SampleInstallationScope {
public:
    SampleInstallationScope(const std::filesystem::path& dir, const archive::SampleOptions& options,
                            const std::optional<QDateTime>& today = newYearMorning())
        : sample_(archive::writeSampleInstallation(dir, options))
        , settings_(Settings::load(QString::fromStdString(sample_.settingsFile.string())))
        , clockFixed_(today.has_value()) {
        db::forgetLogons();
        if (today)
            Clock::setFixed(*today);
    }
    ~SampleInstallationScope() {
        if (clockFixed_)
            Clock::useSystem();
        db::forgetLogons();
    }
    SampleInstallationScope(const SampleInstallationScope&) = delete;
    SampleInstallationScope& operator=(const SampleInstallationScope&) = delete;

    const archive::SampleInstallation& sample() const { return sample_; }

private:
    archive::SampleInstallation sample_;
    ScopedSettings settings_;
    bool clockFixed_;
};

} // namespace rp::test
