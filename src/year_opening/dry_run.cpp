#include "year_opening/dry_run.h"

#include "platform/error.h"
#include "platform/host_path_text.h"
#include "platform/system_error_text.h"
#include "platform/years.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace rp {

namespace fs = std::filesystem;

namespace {

QString shown(const fs::path& p) {
    return hostPathText(p);
}

// True when `inner` is `outer` or lies below it.
bool within(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty())
            continue; // a trailing separator
        if (i == inner.end() || *i != *o)
            return false;
    }
    return true;
}

fs::path resolved(const QString& folder) {
    std::error_code ec;
    const fs::path p = fs::weakly_canonical(hostPathFromText(folder), ec);
    return ec ? fs::absolute(hostPathFromText(folder)) : p;
}

// The folders being copied: each original (resolved) and where its copy goes.
using Copies = std::vector<std::pair<fs::path, fs::path>>;

// Where a link copied from `link` should point: a target inside a folder being copied points
// at its copy (a relative one that stays inside its own tree is kept as it is), so that the
// run on the copy never reaches the installation; any other target is kept.
fs::path linkTarget(const fs::path& link, const fs::path& source, const Copies& copies) {
    std::error_code ec;
    const fs::path text = fs::read_symlink(link, ec);
    if (ec)
        throw Error(err::StorageFailure,
                    QStringLiteral("Impossibile leggere %1: %2").arg(shown(link), systemErrorText(ec)));
    const fs::path leadsTo = fs::weakly_canonical(text.is_absolute() ? text : link.parent_path() / text, ec);
    if (ec)
        return text;
    if (text.is_relative() && within(leadsTo, source))
        return text;
    for (const auto& [original, copy] : copies)
        if (within(leadsTo, original))
            return copy / leadsTo.lexically_relative(original);
    return text;
}

// Everything below `source`, copied as it is: folders, files and symbolic links (as links,
// see linkTarget). Devices, FIFOs and sockets are left out, and listed in `skipped`.
void copyTree(const fs::path& source, const fs::path& target, const Copies& copies,
              std::vector<fs::path>& skipped) {
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec)
        throw Error(err::StorageFailure,
                    QStringLiteral("Impossibile creare %1: %2").arg(shown(target), systemErrorText(ec)));
    if (!fs::is_directory(source, ec))
        return; // a drive folder that does not exist yet: an empty one stands for it
    for (auto it = fs::recursive_directory_iterator(source, fs::directory_options::none, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Spelled as found: resolving the path would follow the links on it.
        const fs::path to = target / it->path().lexically_relative(source);
        const fs::file_status status = it->symlink_status(ec);
        if (ec)
            break;
        if (fs::is_symlink(status)) {
            fs::create_symlink(linkTarget(it->path(), source, copies), to, ec);
        } else if (fs::is_directory(status)) {
            fs::create_directories(to, ec);
        } else if (fs::is_regular_file(status)) {
            fs::copy_file(it->path(), to, fs::copy_options::overwrite_existing, ec);
        } else {
            skipped.push_back(it->path());
        }
        if (ec)
            throw Error(
                err::StorageFailure,
                QStringLiteral("Impossibile copiare %1: %2").arg(shown(it->path()), systemErrorText(ec)));
    }
    if (ec)
        throw Error(err::StorageFailure,
                    QStringLiteral("Impossibile leggere %1: %2").arg(shown(source), systemErrorText(ec)));
}

// Removes everything in `folder` but the entries named in `keep`.
QString removeAllBut(const fs::path& folder, const std::vector<fs::path>& keep) {
    std::error_code ec;
    QStringList failed;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (std::find(keep.begin(), keep.end(), entry.path()) != keep.end())
            continue;
        std::error_code removing;
        fs::remove_all(entry.path(), removing);
        if (removing)
            failed << QStringLiteral("%1: %2").arg(shown(entry.path()), systemErrorText(removing));
    }
    if (ec)
        failed << QStringLiteral("%1: %2").arg(shown(folder), systemErrorText(ec));
    return failed.join(QStringLiteral("; "));
}

} // namespace

QString dryRunStartLine(const DryRunCopy& copy) {
    return QStringLiteral("PROVA SENZA MODIFICHE dell'esercizio %1: l'installazione è solo letta\n"
                          "Prova: installazione copiata in %2")
        .arg(newYearText(), shown(copy.folder));
}

QString dryRunNote(const DryRunCopy& copy) {
    return QStringLiteral(
               "Prova su una copia dell'installazione in %1: l'installazione non è stata modificata")
        .arg(shown(copy.folder));
}

QString dryRunEndLines(const DryRunLeftovers& left) {
    QString text = QStringLiteral("PROVA CONCLUSA: l'installazione non è stata modificata. ");
    if (left.notRemoved.isEmpty())
        text += QStringLiteral("La copia di prova è stata rimossa; restano il rapporto e il log in %1")
                    .arg(shown(left.folder));
    else
        text +=
            QStringLiteral("La copia di prova non si è potuta rimuovere del tutto (%1)").arg(left.notRemoved);
    return text;
}

DryRunLeftovers keepOnlyReports(const DryRunCopy& copy, const report::RunReport& report) {
    DryRunLeftovers left{copy.folder, report, {}, {}};
    std::vector<fs::path> keep;
    std::error_code ec;
    if (!report.htmlFile.empty()) {
        // The log lies beside the reports, in the copy's data folder.
        for (const auto& entry : fs::directory_iterator(report.htmlFile.parent_path(), ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("log_Riapertura_", 0) == 0 && entry.is_regular_file(ec) && !entry.is_symlink(ec)) {
                left.log = copy.folder / entry.path().filename();
                fs::rename(entry.path(), left.log, ec);
                if (ec)
                    left.log.clear();
                else
                    keep.push_back(left.log);
            }
        }
        left.report.htmlFile = copy.folder / report.htmlFile.filename();
        left.report.jsonFile = copy.folder / report.jsonFile.filename();
        try {
            report::writeReportFile(left.report.jsonFile, report::toJson(left.report));
            report::writeReportFile(left.report.htmlFile, report::toHtml(left.report));
            keep.push_back(left.report.jsonFile);
            keep.push_back(left.report.htmlFile);
        } catch (const Error& e) {
            left.report.htmlFile.clear();
            left.report.jsonFile.clear();
            left.report.notWritten = e.description();
        }
    }
    left.notRemoved = removeAllBut(copy.folder, keep);
    return left;
}

std::optional<DryRunLeftovers> finishDryRun(const DryRunCopy& copy, RunResult& result) {
    if (!result.report) {
        std::error_code ec;
        fs::remove_all(copy.folder, ec);
        return std::nullopt;
    }
    DryRunLeftovers left = keepOnlyReports(copy, *result.report);
    result.report = std::make_shared<const report::RunReport>(left.report);
    return left;
}

DryRunCopy prepareDryRun(const Settings& installation, const fs::path& parent) {
    std::error_code ec;
    if (!fs::is_directory(parent, ec))
        throw Error(err::PathNotFound, QStringLiteral("La cartella %1 non esiste").arg(shown(parent)));
    std::string pattern = (fs::absolute(parent) / "riapertura-prova-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw Error(err::StorageFailure,
                    QStringLiteral("Impossibile creare una cartella di prova in %1").arg(shown(parent)));
    DryRunCopy copy{fs::weakly_canonical(fs::path(pattern)), installation, {}};

    // The copy must not end up inside what it copies.
    auto check = [&](const QString& folder, const QString& what) {
        if (within(copy.folder, resolved(folder))) {
            fs::remove_all(copy.folder, ec);
            throw Error(err::BadSetting,
                        QStringLiteral("La cartella di prova %1 si trova dentro %2 (%3): sceglierne "
                                       "un'altra con TMPDIR")
                            .arg(shown(copy.folder), folder, what));
        }
    };
    for (auto it = installation.drives.cbegin(); it != installation.drives.cend(); ++it)
        check(it.value(), QStringLiteral("unità %1:").arg(it.key()));
    for (auto it = installation.shares.cbegin(); it != installation.shares.cend(); ++it)
        check(it.value(), QStringLiteral("condivisione %1").arg(it.key()));

    // Every mapped folder and the folder of its copy, known before the first copy so that links
    // between them can be pointed at the copies.
    Copies copies;
    for (auto it = installation.drives.cbegin(); it != installation.drives.cend(); ++it) {
        const fs::path target =
            copy.folder / QString(QStringLiteral("drive_") + it.key().toLower()).toStdString();
        copies.emplace_back(resolved(it.value()), target);
        copy.settings.drives[it.key()] = shown(target);
    }
    int n = 0;
    for (auto it = installation.shares.cbegin(); it != installation.shares.cend(); ++it) {
        const fs::path target = copy.folder / QStringLiteral("share_%1").arg(++n).toStdString();
        copies.emplace_back(resolved(it.value()), target);
        copy.settings.shares[it.key()] = shown(target);
    }
    try {
        for (const auto& [original, target] : copies)
            copyTree(original, target, copies, copy.skipped);
    } catch (const Error&) {
        fs::remove_all(copy.folder, ec);
        throw;
    }
    return copy;
}

} // namespace rp
