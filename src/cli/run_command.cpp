#include "cli/run_command.h"

#include "cli/console_window.h"
#include "cli/dry_run.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/settings.h"
#include "platform/years.h"
#include "report/run_report.h"
#include "run/form.h"
#include "year_opening/year_opening_run.h"

#include <QDir>
#include <filesystem>
#include <optional>
#include <unistd.h>

namespace rp::cli {

namespace {

constexpr int kUsageStatus = 2;
constexpr int kSettingsStatus = 2;
constexpr int kNotStartedStatus = 3;

struct RunArguments {
    bool assumeYes = false;
    int sourcePosition = 0; // 0 LOCAL, 1 SERVER
    bool legacyFolder = false;
    bool dryRun = false;
    QString reportFile; // where the JSON report is written too
};

std::optional<int> sourcePosition(const QString& name) {
    if (name.compare(QStringLiteral("LOCAL"), Qt::CaseInsensitive) == 0)
        return 0;
    if (name.compare(QStringLiteral("SERVER"), Qt::CaseInsensitive) == 0)
        return 1;
    return std::nullopt;
}

// Reads the options; a message on `err` and nullopt when they are wrong.
std::optional<RunArguments> parseOptions(const QStringList& args, std::FILE* err) {
    RunArguments options;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QStringLiteral("--yes")) {
            options.assumeYes = true;
        } else if (arg == QStringLiteral("--legacy-folder")) {
            options.legacyFolder = true;
        } else if (arg == QStringLiteral("--dry-run")) {
            options.dryRun = true;
        } else if (arg == QStringLiteral("--report") || arg.startsWith(QStringLiteral("--report="))) {
            if (arg == QStringLiteral("--report")) {
                if (i + 1 >= args.size()) {
                    putText(err, QStringLiteral("riapertura-cli run: --report needs a file name\n"));
                    return std::nullopt;
                }
                options.reportFile = args[++i];
            } else {
                options.reportFile = arg.mid(QStringLiteral("--report=").size());
            }
        } else if (arg == QStringLiteral("--source") || arg.startsWith(QStringLiteral("--source="))) {
            QString value;
            if (arg == QStringLiteral("--source")) {
                if (i + 1 >= args.size()) {
                    putText(err, QStringLiteral("riapertura-cli run: --source needs LOCAL or SERVER\n"));
                    return std::nullopt;
                }
                value = args[++i];
            } else {
                value = arg.mid(QStringLiteral("--source=").size());
            }
            const std::optional<int> position = sourcePosition(value);
            if (!position) {
                putText(err,
                        QStringLiteral("riapertura-cli run: unknown data source '%1' (LOCAL or SERVER)\n")
                            .arg(value));
                return std::nullopt;
            }
            options.sourcePosition = *position;
        } else {
            putText(err, QStringLiteral("riapertura-cli run: unknown argument '%1'\n").arg(arg));
            return std::nullopt;
        }
    }
    return options;
}

// RIAPERTURA_TODAY=yyyy-mm-dd stands in for today's date (tests and demos of a year
// other than the current one). False, with a message, when it is not a date.
bool applyTodayOverride(std::FILE* err) {
    const QString text = qEnvironmentVariable("RIAPERTURA_TODAY");
    if (text.isEmpty())
        return true;
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (!date.isValid()) {
        putText(
            err,
            QStringLiteral("riapertura-cli: RIAPERTURA_TODAY='%1' is not a date (yyyy-mm-dd)\n").arg(text));
        return false;
    }
    Clock::setFixed(QDateTime(date, QTime::currentTime()));
    return true;
}

// After the run: the summary table, where the report is, and the JSON copy asked for.
// False when a discrepancy was found.
bool showReport(const RunResult& result, const RunArguments& options, const std::optional<DryRunCopy>& copy,
                std::FILE* out, std::FILE* err) {
    if (!result.report)
        return true;
    const report::RunReport& r = *result.report;
    QString text = u'\n' + report::summaryTable(r);
    if (!r.htmlFile.empty())
        text += QStringLiteral("Rapporto: %1\nRapporto JSON: %2\n")
                    .arg(QString::fromStdString(r.htmlFile.string()),
                         QString::fromStdString(r.jsonFile.string()));
    else
        text += QStringLiteral("Rapporto non scritto accanto al log: %1\n").arg(r.notWritten);
    if (copy)
        text += QStringLiteral("Prova eseguita su una copia in %1; l'installazione non è stata modificata\n")
                    .arg(QString::fromStdString(copy->folder.string()));
    putText(out, text);
    if (!options.reportFile.isEmpty()) {
        try {
            report::writeReportFile(options.reportFile.toStdString(), report::toJson(r));
            putText(out, QStringLiteral("Rapporto JSON scritto in %1\n").arg(options.reportFile));
        } catch (const Error& e) {
            putText(err, QStringLiteral("riapertura-cli: %1\n").arg(e.description()));
        }
    }
    return r.discrepancies() == 0;
}

} // namespace

const char* runUsage() {
    return "riapertura-cli run [--yes] [--source LOCAL|SERVER] [--legacy-folder] [--dry-run] [--report FILE]";
}

int runCommand(const QStringList& args, std::FILE* in, std::FILE* out, std::FILE* err) {
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        putText(out, QStringLiteral("usage: %1\n").arg(QString::fromUtf8(runUsage())));
        return 0;
    }
    const std::optional<RunArguments> options = parseOptions(args, err);
    if (!options) {
        putText(err, QStringLiteral("usage: %1\n").arg(QString::fromUtf8(runUsage())));
        return kUsageStatus;
    }

    if (!applyTodayOverride(err))
        return kUsageStatus;
    try {
        setSettings(Settings::load(Settings::configPath()));
    } catch (const Error& e) {
        putText(err,
                QStringLiteral("riapertura-cli: the settings cannot be used: %1\n").arg(e.description()));
        return kSettingsStatus;
    }

    ConsoleWindow window({in, out, err}, options->assumeYes, ::isatty(::fileno(err)) == 1);
    Form form(window);
    form.start();
    if (!window.isEnabled(Control::cmd)) {
        putText(err,
                QStringLiteral("riapertura-cli: today (%1) is outside the year %2 being opened; the run is "
                               "possible only from 01/01/%2 to 31/12/%2\n")
                    .arg(Clock::today().toString(QStringLiteral("dd/MM/yyyy")), newYearText()));
        return kNotStartedStatus;
    }
    // The choices a user would make in the window before pressing the run button.
    window.selectSource(options->sourcePosition);
    window.setValue(Control::chkUlmo, options->legacyFolder ? 1 : 0);

    // A dry run works on a copy of every folder the installation maps; the installation is only read.
    std::optional<DryRunCopy> copy;
    RunOptions run;
    if (options->dryRun) {
        try {
            copy = prepareDryRun(settings(), QDir::tempPath().toStdString());
        } catch (const Error& e) {
            putText(err, QStringLiteral("riapertura-cli: the dry run cannot copy the installation: %1\n")
                             .arg(e.description()));
            return kSettingsStatus;
        }
        setSettings(copy->settings);
        run.reportNote =
            QStringLiteral(
                "Prova su una copia dell'installazione in %1: l'installazione non è stata modificata")
                .arg(QString::fromStdString(copy->folder.string()));
        putText(out, QStringLiteral("Prova: installazione copiata in %1\n")
                         .arg(QString::fromStdString(copy->folder.string())));
    }

    const RunResult result = runYearOpening(form, run);
    window.finish();
    if (copy && result.outcome == RunOutcome::NotStarted) {
        std::error_code ec;
        std::filesystem::remove_all(copy->folder, ec); // nothing was run on the copy
    }
    int status = exitStatusOf(result.outcome);
    // A discrepancy between the control totals turns a clean run into one with errors.
    if (!showReport(result, *options, copy, out, err) && status == 0)
        status = 1;
    return status;
}

} // namespace rp::cli
