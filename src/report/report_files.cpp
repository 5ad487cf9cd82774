/*
 * Saves the report as a JSON and an HTML file that share one stem, in the folder of the log file.
 * It looks for a free pair of names, writes the JSON first and the HTML second, and turns an Error
 * on the way into the text of notWritten.
 */
#include "report/report_files.h"

#include "installation/layout.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/host_path_text.h"
#include "platform/output_file.h"
#include "platform/path_mapper.h"
#include "platform/years.h"

#include <filesystem>
#include <system_error>

namespace rp::report {

namespace {

// Names tried for the report's files before giving up (the seconds in the name make a clash rare).
constexpr int kReportNameTries = 100;

QString hostText(const std::filesystem::path& p) {
    return hostPathText(p);
}

} // namespace

void writeReportFiles(RunReport& report, const QString& noFiles) {
    // Tested before noFiles, so a missing root is the reason given when both apply; without a root
    // there is no folder to work out.
    if (report.root.isEmpty()) {
        report.notWritten = QStringLiteral("la radice dell'installazione non è stata determinata");
        return;
    }
    if (!noFiles.isEmpty()) {
        report.notWritten = noFiles;
        return;
    }
    try {
        const std::filesystem::path folder = toHostPath(layout::logFilePath(report.root)).parent_path();
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec)) {
            report.notWritten = QStringLiteral("la cartella %1 non esiste").arg(hostText(folder));
            return;
        }
        // A fresh pair of names: each file is created, never written through a link or over
        // anything that was there.
        const QString stem =
            QStringLiteral("report_Riapertura_%1_%2")
                .arg(newYearText(), Clock::now().toString(QStringLiteral("yyyyMMdd-HHmmss")));
        // The first try uses the bare stem, the second adds "-2", and so on to "-100"; at n = 101
        // the loop throws.
        bool written = false;
        for (int n = 1; !written; ++n) {
            if (n > kReportNameTries)
                throw Error(err::StorageFailure,
                            QStringLiteral("nessun nome libero per il rapporto in %1").arg(hostText(folder)));
            const QString name = n == 1 ? stem : stem + QStringLiteral("-%1").arg(n);
            report.htmlFile = folder / hostPathFromText(name + QStringLiteral(".html"));
            report.jsonFile = folder / hostPathFromText(name + QStringLiteral(".json"));
            // symlink_status does not follow links, so a dangling link also counts as a taken
            // name. Both paths are already set in the report when toJson runs.
            if (std::filesystem::symlink_status(report.htmlFile, ec).type() ==
                std::filesystem::file_type::not_found)
                written = writeNewFile(report.jsonFile, toJson(report));
        }
        if (!writeNewFile(report.htmlFile, toHtml(report)))
            throw Error(
                err::StorageFailure,
                QStringLiteral("il file %1 è comparso durante la scrittura").arg(hostText(report.htmlFile)));
    } catch (const Error& e) {
        // The paths are cleared together, so the report never names a pair that was not completed.
        report.htmlFile.clear();
        report.jsonFile.clear();
        report.notWritten = e.description();
    }
}

} // namespace rp::report
