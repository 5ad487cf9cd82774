/*
 * Runs the year opening from a terminal and turns its result into an exit status. The arguments
 * are checked first, then the date override and the settings are put in place, and only then are
 * the console window and the form built, so that both start with the right day and settings. The
 * form's start decides whether the run button is enabled; if it is, the options are entered as
 * window choices and the run begins. Each early exit writes its reason to `err`.
 */
#include "app/cli/run_command.h"

#include "app/cli/console_window.h"
#include "app/core/form.h"
#include "app/core/year_opening_run.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/settings.h"
#include "platform/years.h"

#include <optional>
#include <unistd.h>

namespace rp::cli {

namespace {

// Wrong arguments, a wrong date override and unusable settings share status 2, so a calling script
// can tell them apart only by the message; 3 means the day does not allow the run.
constexpr int kUsageStatus = 2;
constexpr int kSettingsStatus = 2;
constexpr int kNotStartedStatus = 3;

struct RunOptions {
    bool assumeYes = false;
    int sourcePosition = 0; // 0 LOCAL, 1 SERVER
    bool legacyFolder = false;
};

void put(std::FILE* f, const QString& text) {
    // The length is taken after the conversion to UTF-8, where an accented letter takes more than
    // one byte. Flushing at once keeps messages on `out` and `err` in the order they were written.
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), f);
    std::fflush(f);
}

std::optional<int> sourcePosition(const QString& name) {
    // Case is ignored, so "server" gives 1; any other name, an empty one included, gives no
    // position.
    if (name.compare(QStringLiteral("LOCAL"), Qt::CaseInsensitive) == 0)
        return 0;
    if (name.compare(QStringLiteral("SERVER"), Qt::CaseInsensitive) == 0)
        return 1;
    return std::nullopt;
}

// Reads the options; a message on `err` and nullopt when they are wrong.
std::optional<RunOptions> parseOptions(const QStringList& args, std::FILE* err) {
    RunOptions options;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QStringLiteral("--yes")) {
            options.assumeYes = true;
        } else if (arg == QStringLiteral("--legacy-folder")) {
            options.legacyFolder = true;
        } else if (arg == QStringLiteral("--source") || arg.startsWith(QStringLiteral("--source="))) {
            QString value;
            if (arg == QStringLiteral("--source")) {
                if (i + 1 >= args.size()) {
                    put(err, QStringLiteral("riapertura-cli run: --source needs LOCAL or SERVER\n"));
                    return std::nullopt;
                }
                // The next argument is consumed whatever it looks like: "--source --yes" fails
                // with '--yes' as an unknown data source.
                value = args[++i];
            } else {
                value = arg.mid(QStringLiteral("--source=").size());
            }
            const std::optional<int> position = sourcePosition(value);
            if (!position) {
                put(err, QStringLiteral("riapertura-cli run: unknown data source '%1' (LOCAL or SERVER)\n")
                             .arg(value));
                return std::nullopt;
            }
            // When the option is repeated, the last one counts.
            options.sourcePosition = *position;
        } else {
            put(err, QStringLiteral("riapertura-cli run: unknown argument '%1'\n").arg(arg));
            return std::nullopt;
        }
    }
    return options;
}

// RIAPERTURA_TODAY=yyyy-mm-dd stands in for today's date (tests and demos of a year
// other than the current one). False, with a message, when it is not a date.
bool applyTodayOverride(std::FILE* err) {
    const QString text = qEnvironmentVariable("RIAPERTURA_TODAY");
    // An empty variable is treated like one that is not set, and the real date stays in force.
    if (text.isEmpty())
        return true;
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (!date.isValid()) {
        put(err,
            QStringLiteral("riapertura-cli: RIAPERTURA_TODAY='%1' is not a date (yyyy-mm-dd)\n").arg(text));
        return false;
    }
    // Only the day is replaced; the time of day is the real one at this moment.
    Clock::setFixed(QDateTime(date, QTime::currentTime()));
    return true;
}

} // namespace

const char* runUsage() {
    return "riapertura-cli run [--yes] [--source LOCAL|SERVER] [--legacy-folder]";
}

int runCommand(const QStringList& args, std::FILE* in, std::FILE* out, std::FILE* err) {
    // Help is looked for before parsing, so it is answered with status 0 even beside wrong
    // arguments.
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        put(out, QStringLiteral("usage: %1\n").arg(QString::fromUtf8(runUsage())));
        return 0;
    }
    const std::optional<RunOptions> options = parseOptions(args, err);
    if (!options) {
        put(err, QStringLiteral("usage: %1\n").arg(QString::fromUtf8(runUsage())));
        return kUsageStatus;
    }

    if (!applyTodayOverride(err))
        return kUsageStatus;
    try {
        // Loaded before the window and the form exist; a failure ends the command before any of
        // the run's work begins.
        setSettings(Settings::load(Settings::configPath()));
    } catch (const Error& e) {
        put(err, QStringLiteral("riapertura-cli: the settings cannot be used: %1\n").arg(e.description()));
        return kSettingsStatus;
    }

    // The last argument tells whether `err` is a terminal, so redirecting only `out` does not
    // change it.
    ConsoleWindow window({in, out, err}, options->assumeYes, ::isatty(::fileno(err)) == 1);
    Form form(window);
    form.start();
    // The button's state after start() serves as the answer to whether a run is possible, so the
    // date rule is not repeated here.
    if (!window.isEnabled(Control::cmd)) {
        put(err, QStringLiteral("riapertura-cli: today (%1) is outside the year %2 being opened; the run is "
                                "possible only from 01/01/%2 to 31/12/%2\n")
                     .arg(Clock::today().toString(QStringLiteral("dd/MM/yyyy")), newYearText()));
        return kNotStartedStatus;
    }
    // The choices a user would make in the window before pressing the run button.
    window.selectSource(options->sourcePosition);
    window.setValue(Control::chkUlmo, options->legacyFolder ? 1 : 0);

    // The outcome is held so that the window can finish its output before the status is returned.
    const RunOutcome outcome = runYearOpening(form);
    window.finish();
    return exitStatusOf(outcome);
}

} // namespace rp::cli
