#include "cli/command.h"
#include "cli/console_window.h"
#include "cli/history_command.h"
#include "cli/import_command.h"
#include "cli/restore_command.h"
#include "cli/run_command.h"
#include "cli/sample_command.h"
#include "cli/update_command.h"
#include "platform/clock.h"
#include "platform/host_path_text.h"
#include "platform/qt_translation.h"
#include "platform/settings.h"
#include "platform/years.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    rp::Clock::cacheLocalTimeZone();
    QCoreApplication app(argc, argv);
    rp::installQtTranslation();
    // RIAPERTURA_TODAY=yyyy-mm-dd stands in for today's date (tests, and demos of another year):
    // it decides the year opened by default, so it comes before anything that names the year.
    const QString today = qEnvironmentVariable("RIAPERTURA_TODAY");
    if (!today.isEmpty()) {
        const QDate date = QDate::fromString(today, Qt::ISODate);
        if (!date.isValid()) {
            rp::cli::putText(stderr, QStringLiteral("%1: RIAPERTURA_TODAY='%2' non è una data (aaaa-mm-gg)\n")
                                         .arg(rp::cli::kProgram, today));
            return rp::cli::exit_status::Usage;
        }
        rp::Clock::setFixed(QDateTime(date, QTime::currentTime()));
    }
    // Today's year, unless a setting or --anno chooses another, held for the whole command: a run
    // that crosses midnight of 31 December keeps its year.
    rp::holdTodaysYear();
    // --help and --version name the year the settings file chooses.
    rp::chooseNewYearOfSettingsFile();
    // The console front end's commands, in the order --help lists them.
    const std::vector<rp::cli::Command> commands = {
        rp::cli::runCommand(),     rp::cli::updateCommand(), rp::cli::restoreCommand(),
        rp::cli::historyCommand(), rp::cli::sampleCommand(), rp::cli::importCommand(),
    };
    // Arguments are bytes: a folder named in Latin-1 reaches the command as the same bytes.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << rp::hostText(argv[i]);
    return rp::cli::dispatch(commands, arguments, {});
}
