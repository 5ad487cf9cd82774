#include "cli/command.h"
#include "cli/import_command.h"
#include "cli/restore_command.h"
#include "cli/run_command.h"
#include "cli/sample_command.h"
#include "platform/clock.h"
#include "platform/host_path_text.h"
#include "platform/qt_translation.h"
#include "platform/settings.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    rp::Clock::cacheLocalTimeZone();
    QCoreApplication app(argc, argv);
    rp::installQtTranslation();
    // --help and --version name the year the settings file chooses.
    rp::chooseNewYearOfSettingsFile();
    // The console front end's commands, in the order --help lists them.
    const std::vector<rp::cli::Command> commands = {
        rp::cli::runCommand(),
        rp::cli::restoreCommand(),
        rp::cli::sampleCommand(),
        rp::cli::importCommand(),
    };
    // Arguments are bytes: a folder named in Latin-1 reaches the command as the same bytes.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << rp::hostText(argv[i]);
    return rp::cli::dispatch(commands, arguments, {});
}
