/*
 * Tries out candidate settings by mapping the Windows paths of an installation to this host,
 * noting which exist, and then logging on to both workgroup files. The steps run from cheap to
 * costly, and each failure ends the check with what was gathered so far. The outcome is not stored
 * as a flag: it is derived from the items and the problem text, so both must be filled in before
 * it is asked for.
 */
#include "installation/installation_check.h"

#include "db/workgroup.h"
#include "installation/layout.h"
#include "platform/error.h"
#include "platform/host_path_text.h"
#include "platform/path_mapper.h"
#include "platform/windows_version.h"

#include <QStringList>
#include <filesystem>

namespace rp {

namespace fs = std::filesystem;

namespace {

enum class Kind { Folder, File };

// The error_code form of status does not throw: a path that cannot be examined gets a type that
// matches neither test and counts as absent. Links are followed, so a link to a folder is a
// folder.
bool exists(const fs::path& host, Kind kind) {
    std::error_code ec;
    const fs::file_status st = fs::status(host, ec);
    return kind == Kind::Folder ? fs::is_directory(st) : fs::is_regular_file(st);
}

} // namespace

// An empty list is a failure, since nothing was looked at; otherwise one missing item is enough to
// fail.
bool InstallationCheck::passed() const {
    if (!problem.isEmpty() || items.empty())
        return false;
    for (const Item& item : items)
        if (!item.found)
            return false;
    return true;
}

QString InstallationCheck::text() const {
    QStringList lines;
    for (const Item& item : items)
        lines << QStringLiteral("%1: %2\n    %3\n    su questo computer: %4")
                     .arg(item.what, item.found ? QStringLiteral("presente") : QStringLiteral("ASSENTE"),
                          item.windowsPath, item.hostPath);
    if (!problem.isEmpty())
        lines << problem;
    else if (passed())
        lines << QStringLiteral("Installazione utilizzabile: l'accesso con l'utente indicato è riuscito");
    return lines.join(u'\n');
}

InstallationCheck checkInstallation(const Settings& candidate) {
    InstallationCheck check;
    const QString driveC = candidate.drives.value(u'C');
    if (driveC.isEmpty() || !exists(hostPathFromText(driveC), Kind::Folder)) {
        check.problem = QStringLiteral("La cartella scelta per l'unità C: non esiste: %1")
                            .arg(driveC.isEmpty() ? QStringLiteral("(nessuna)") : driveC);
        return check;
    }
    try {
        // Paths go through the candidate's own drives, not the settings in effect. That is also
        // why the x86 folder is looked for here through the mapper and handed to the layout
        // functions as a plain flag.
        const PathMapper mapper(candidate);
        const QString programFiles = programFilesFolderName(operatingSystemName(
            {static_cast<unsigned>(candidate.windowsPlatform), static_cast<unsigned>(candidate.windowsMajor),
             static_cast<unsigned>(candidate.windowsMinor)}));
        const bool x86 = exists(mapper.toHost(layout::kProgramFilesX86), Kind::Folder);
        layout::RootInputs in;
        in.programFiles = programFiles;
        in.programFilesX86 = x86;
        // Records the item whether or not it is found, so the report can name each place, and
        // returns the host path for the logon below.
        const auto look = [&](const QString& what, const QString& windowsPath, Kind kind) {
            const fs::path host = mapper.toHost(windowsPath);
            check.items.push_back({what, windowsPath, hostPathText(host), exists(host, kind)});
            return host;
        };
        look(QStringLiteral("Radice dell'installazione"), layout::installationRoot(in), Kind::Folder);
        look(QStringLiteral("Database di sistema"), layout::systemDatabasePath(programFiles), Kind::File);
        const QString systemWorkgroup = layout::systemWorkgroupPath(programFiles);
        const fs::path systemWorkgroupHost = look(
            QStringLiteral("File del gruppo di lavoro del database di sistema"), systemWorkgroup, Kind::File);
        const QString workgroup = layout::workgroupPath(x86, programFiles);
        const fs::path workgroupHost =
            look(QStringLiteral("File del gruppo di lavoro degli archivi"), workgroup, Kind::File);
        // The problem text is still empty here, so this asks only whether the items were all
        // found. A logon is not tried on a missing file.
        if (!check.passed())
            return check;
        db::checkLogon(systemWorkgroupHost, systemWorkgroup, candidate.user, candidate.password);
        db::checkLogon(workgroupHost, workgroup, candidate.user, candidate.password);
    } catch (const Error& e) {
        // Items recorded before the error stay in the result; the problem text alone makes it a
        // failure.
        check.problem = e.description();
    }
    return check;
}

} // namespace rp
