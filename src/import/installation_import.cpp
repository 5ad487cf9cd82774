/*
 * Carries a folder tree into a new or empty folder, rewriting its Jet files and copying the
 * others. planImport checks the two folders and lists the source tree without writing; runImport
 * then works through that list in order. Rewritten and converted files are produced under a part
 * name and moved to their final name only once complete. A problem with one file ends up as an
 * error in its FileReport and the run goes on, whereas a folder that cannot be created throws and
 * stops it.
 */
#include "import/installation_import.h"

#include "db/database.h"
#include "db/workgroup.h"
#include "import/isolated_conversion.h"
#include "platform/error.h"
#include "platform/folder_copy.h"
#include "platform/host_path_text.h"

#include <QFile>
#include <algorithm>

namespace fs = std::filesystem;

namespace rp::import {

namespace {

// Names under which the management application keeps Access files.
bool hasAccessExtension(const fs::path& file) {
    // Lower case makes "DATI.MDB" match as well as "dati.mdb".
    const QString extension = hostPathText(file.extension()).toLower();
    return extension == QLatin1String(".mdb") || extension == QLatin1String(".mdw") ||
           extension == QLatin1String(".mde") || extension == QLatin1String(".accdb") ||
           extension == QLatin1String(".accde");
}

// Content decides before the name: a Jet file called "dati.old" is still a Database, and the
// extension only tells a Workgroup apart. A ".mdb" that already holds SQLite falls through to
// Copy.
EntryKind classify(const fs::path& file) {
    if (db::looksLikeJetFile(file))
        return hostPathText(file.extension()).toLower() == QLatin1String(".mdw") ? EntryKind::Workgroup
                                                                                 : EntryKind::Database;
    // An Access name on a file that is neither Jet nor SQLite (empty, truncated to nothing, another
    // kind of file): copied as it is, the run would refuse it later.
    if (hasAccessExtension(file) && !db::looksLikeSqliteFile(file))
        return EntryKind::Damaged;
    return EntryKind::Copy;
}

// Lists the tree depth first, with paths relative to root; an empty relative means root itself.
void walk(const fs::path& root, const fs::path& relative, std::vector<ImportEntry>& entries) {
    std::vector<fs::path> names;
    std::error_code ec;
    fs::directory_iterator it(root / relative, ec);
    if (ec)
        throw Error(err::PathNotFound,
                    QStringLiteral("Impossibile leggere la cartella %1: %2")
                        .arg(hostPathText(root / relative), QString::fromLocal8Bit(ec.message().c_str())));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            throw Error(
                err::PathNotFound,
                QStringLiteral("Impossibile leggere la cartella %1").arg(hostPathText(root / relative)));
        names.push_back(it->path().filename());
    }
    // Directory iteration has no guaranteed order; sorting makes the plan, the progress and the
    // report come out the same for the same tree.
    std::sort(names.begin(), names.end());
    for (const fs::path& name : names) {
        const fs::path entry = relative / name;
        // Links are never followed: they could lead out of the copy of the drive.
        const fs::file_status st = fs::symlink_status(root / entry, ec);
        if (fs::is_directory(st)) {
            // The folder goes in before its contents. runImport relies on this, as it creates one
            // level at a time and needs the parent to exist.
            entries.push_back({entry, EntryKind::Folder});
            walk(root, entry, entries);
        } else if (fs::is_regular_file(st)) {
            entries.push_back({entry, classify(root / entry)});
        } else {
            // Symbolic links, devices and sockets land here, and so does an entry whose status
            // cannot be read.
            entries.push_back({entry, EntryKind::Skipped});
        }
    }
}

// An absolute path without "." or ".." and without a trailing separator, for comparing folders.
fs::path comparable(const fs::path& p) {
    std::error_code ec;
    // weakly_canonical resolves links in the part of the path that exists and keeps the rest, so a
    // destination not yet created can be compared too.
    fs::path result = fs::weakly_canonical(fs::absolute(p, ec), ec).lexically_normal();
    // A trailing separator leaves an empty last component, which would upset a comparison by
    // components: "/dati/arch/" becomes "/dati/arch". A root such as "/" stays as it is.
    if (!result.has_filename() && result.has_parent_path() && result != result.root_path())
        result = result.parent_path();
    return result;
}

// The error must not be empty, because carried() reads an empty one as success.
FileReport notCarried(const QString& path, FileKind kind, const QString& error) {
    FileReport report;
    report.path = path;
    report.kind = kind;
    report.error = error;
    return report;
}

// An error about a part file names the file the user will look for: the scratch name is ours.
QString namingTarget(QString error, const fs::path& part, const fs::path& target) {
    // The full path is replaced first; the second replacement catches messages that give only the
    // file name. An empty error stays empty, so a carried report remains carried.
    error.replace(hostPathText(part), hostPathText(target));
    return error.replace(hostPathText(part.filename()), hostPathText(target.filename()));
}

// Gives a finished part file the source's modification time and its final name.
void finish(const fs::path& from, const fs::path& part, const fs::path& to) {
    std::error_code ec;
    // The time is set before the move, so the file already has it when it appears under its final
    // name.
    fs::last_write_time(part, fs::last_write_time(from, ec), ec);
    moveIntoPlace(part, to);
}

// The source serves only for its modification time: none of its content is read here. The new file
// is written from the user and password in the options.
FileReport rewriteWorkgroup(const fs::path& from, const fs::path& to, const QString& path,
                            const ImportOptions& options) {
    FileReport report;
    report.path = path;
    report.kind = FileKind::Workgroup;
    const fs::path part = partFileFor(to);
    try {
        db::writeWorkgroupFile(part, options.user, options.password);
        finish(from, part, to);
        // These remarks are added only after the move has succeeded, so a failed rewrite reports
        // just its error.
        report.notCarried << QStringLiteral("i suoi utenti, gruppi e permessi Jet (non si possono portare)");
        report.warnings
            << QStringLiteral(
                   "ora contiene un solo utente, '%1', con la password dell'accesso nelle impostazioni")
                   .arg(options.user);
    } catch (const Error& e) {
        // A separate error code keeps a failed cleanup from throwing and hiding the error being
        // reported.
        std::error_code ignored;
        fs::remove(part, ignored);
        report.error = namingTarget(e.description(), part, to);
    }
    return report;
}

} // namespace

int ImportPlan::count(EntryKind kind) const {
    return static_cast<int>(std::count_if(entries.begin(), entries.end(),
                                          [kind](const ImportEntry& e) { return e.kind == kind; }));
}

// Writes nothing, so a refused import leaves both folders as they were.
ImportPlan planImport(const fs::path& source, const fs::path& destination) {
    std::error_code ec;
    if (!fs::is_directory(fs::status(source, ec)))
        throw Error(err::PathNotFound,
                    QStringLiteral("La cartella di origine %1 non esiste").arg(hostPathText(source)));
    // Unlike the check on the source, this one does not follow links: a destination that is a link
    // is refused, even if it leads to an empty folder.
    const fs::file_status st = fs::symlink_status(destination, ec);
    if (st.type() != fs::file_type::not_found) {
        if (!fs::is_directory(st))
            throw Error(
                err::PermissionDenied,
                QStringLiteral("La destinazione %1 esiste e non è una cartella: l'importazione scrive solo "
                               "in una cartella vuota o nuova")
                    .arg(hostPathText(destination)));
        // A folder whose contents cannot be read is refused like one that is not empty.
        if (!fs::is_empty(destination, ec) || ec)
            throw Error(err::PermissionDenied,
                        QStringLiteral(
                            "La cartella di destinazione %1 non è vuota: l'importazione non scrive mai sopra "
                            "un'installazione. Indicare con --to una cartella vuota o nuova, o svuotare "
                            "questa")
                            .arg(hostPathText(destination)));
    }
    const fs::path from = comparable(source);
    const fs::path to = comparable(destination);
    // The paths are compared component by component. With source "/a/b", the destination "/a/b/c"
    // uses up the whole source path and is refused, while "/a/bc" differs at the second name and
    // passes. Equal paths are refused too, which matters when the source is an empty folder.
    const auto [end, rest] = std::mismatch(from.begin(), from.end(), to.begin(), to.end());
    if (end == from.end())
        throw Error(err::PermissionDenied,
                    QStringLiteral("La destinazione %1 è dentro la cartella di origine %2")
                        .arg(hostPathText(destination), hostPathText(source)));

    ImportPlan plan{source, destination, {}};
    walk(source, {}, plan.entries);
    return plan;
}

ImportReport runImport(const ImportPlan& plan, const ImportOptions& options) {
    ImportReport report;
    report.source = hostPathText(plan.source);
    report.destination = hostPathText(plan.destination);
    std::error_code ec;
    fs::create_directories(plan.destination, ec);
    if (ec)
        throw Error(err::PermissionDenied,
                    QStringLiteral("Impossibile creare la cartella di destinazione %1: %2")
                        .arg(report.destination, QString::fromLocal8Bit(ec.message().c_str())));

    // Folders are not counted in the progress: 10 entries with 3 folders give files numbered 1 to
    // 7.
    const int files = static_cast<int>(plan.entries.size()) - plan.count(EntryKind::Folder);
    int file = 0;
    for (const ImportEntry& entry : plan.entries) {
        const fs::path from = plan.source / entry.relative;
        const fs::path to = plan.destination / entry.relative;
        const QString path = hostPathText(entry.relative.generic_string());
        if (entry.kind == EntryKind::Folder) {
            // create_directory also returns false, without an error, when the folder is already
            // there; only a real error stops the run.
            if (!fs::create_directory(to, ec) && ec)
                throw Error(err::PermissionDenied,
                            QStringLiteral("Impossibile creare la cartella %1: %2")
                                .arg(hostPathText(to), QString::fromLocal8Bit(ec.message().c_str())));
            continue;
        }
        ++file;
        auto progress = [&](const QString& table, qint64 rows, qint64 recorded) {
            if (options.progress)
                options.progress({file, files, path, table, rows, recorded});
        };
        // Announces the file before any work on it, with no table and zero rows, so kinds that
        // report no rows still show up.
        progress({}, 0, 0);
        switch (entry.kind) {
        case EntryKind::Copy:
            try {
                copyFile(from, to);
                // A successful copy leaves only this count; a copy gets its own entry in the
                // report only when it fails.
                ++report.filesCopied;
            } catch (const Error& e) {
                report.files.push_back(notCarried(path, FileKind::Other, e.description()));
            }
            break;
        case EntryKind::Skipped:
            report.files.push_back(notCarried(
                path, FileKind::Other,
                QStringLiteral(
                    "un collegamento simbolico o un file speciale: i collegamenti non sono mai seguiti")));
            break;
        case EntryKind::Damaged:
            report.files.push_back(
                notCarried(path, FileKind::Other,
                           QStringLiteral("ha il nome di un file Access, ma non è né un archivio Jet/Access "
                                          "né uno SQLite (vuoto o danneggiato)")));
            break;
        case EntryKind::Workgroup:
            report.files.push_back(rewriteWorkgroup(from, to, path, options));
            break;
        case EntryKind::Database: {
            const fs::path part = partFileFor(to);
            // The conversion writes to the part name, so the final name stays free until finish.
            // It is given no relative path, hence path and kind are filled in afterwards.
            FileReport converted = convertIsolated(from, part, progress, options.stallLimit);
            converted.path = path;
            converted.kind = FileKind::Database;
            // carried() looks only at the error, so a database with missing objects is moved into
            // place as well and reported as partly carried.
            if (converted.carried()) {
                try {
                    finish(from, part, to);
                } catch (const Error& e) {
                    fs::remove(part, ec);
                    // Setting the error turns a converted file back into one not carried, since
                    // nothing stands under its final name.
                    converted.error = e.description();
                }
            }
            // Runs for errors from both the conversion and the move, as either may mention the
            // part name.
            converted.error = namingTarget(converted.error, part, to);
            report.files.push_back(converted);
            break;
        }
        // Folders were dealt with before the switch; the case is here to name every kind.
        case EntryKind::Folder:
            break;
        }
    }
    return report;
}

} // namespace rp::import
