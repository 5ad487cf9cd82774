#include "restore/data_folder_restore.h"

#include "archive/safety_copy_record.h"
#include "archive/tables.h"
#include "db/workgroup.h"
#include "installation/layout.h"
#include "installation/run_history.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/folder_copy.h"
#include "platform/host_path_text.h"
#include "platform/installation_lock.h"
#include "platform/log_file.h"
#include "platform/path_mapper.h"
#include "platform/settings.h"
#include "platform/system_error_text.h"
#include "platform/version.h"
#include "platform/who.h"
#include "platform/years.h"
#include "restore/copy_choice.h"
#include "restore/safety_copies.h"
#include "run_state/form.h"
#include "run_state/window_port.h"

#include <QFile>
#include <QSet>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace rp::restore {

namespace {

const QString kPreviousDataPrefix = QStringLiteral("dati_prima_del_ripristino_");
// The mark of a data folder being swapped out by a restore (see swapIntoPlace).
const QString kReplacedMark = QStringLiteral(".dati_sostituiti_dal_ripristino");
// The mark of a staging folder: written, with the name of the safety copy it copies, before the copy
// starts, and removed once the copy has taken the data folder's place. Only a folder that carries it
// and holds nothing but what that safety copy holds is ever removed by a recovery.
const QString kStagingMark = QStringLiteral(".copia_in_preparazione");
// Where a recovery puts a staging folder it cannot prove to be a half-made copy: nothing removes it.
const QString kKeptPrefix = QStringLiteral("dati_ripristino_non_concluso_");

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found;
}

// Databases are the archives and workgroup files by their names, and any other file that
// starts as an SQLite database does. Hidden files (a copy's unfinished part files) are not.
bool isDatabase(const fs::path& file) {
    const QString name = hostPathText(file.filename());
    if (name.startsWith(u'.'))
        return false;
    if (name.endsWith(QStringLiteral(".mdb"), Qt::CaseInsensitive) ||
        name.endsWith(QStringLiteral(".mdw"), Qt::CaseInsensitive))
        return true;
    static const std::string kHeader("SQLite format 3\0", 16);
    std::ifstream in(file, std::ios::binary);
    std::string head(kHeader.size(), '\0');
    return in.read(head.data(), static_cast<std::streamsize>(head.size())) && head == kHeader;
}

// The databases of a folder and below, as paths relative to it, sorted; links are not followed.
std::vector<fs::path> databasesIn(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code statError;
        if (it->symlink_status(statError).type() == fs::file_type::regular && isDatabase(it->path()))
            found.push_back(it->path().lexically_relative(folder));
    }
    if (ec)
        throw Error(err::PermissionDenied, QStringLiteral("Impossibile leggere la cartella %1: %2")
                                               .arg(hostPathText(folder), systemErrorText(ec)));
    std::sort(found.begin(), found.end());
    return found;
}

void syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// A new name beside the data folder for the data a restore replaces.
fs::path previousDataFolder(const fs::path& rootHost, const QString& base) {
    QString name = base;
    for (int n = 2; present(rootHost / hostPathFromText(name)); ++n)
        name = base + u'_' + QString::number(n);
    return rootHost / hostPathFromText(name);
}

// The name of the safety copy a staging folder's mark says it copies; empty when there is no mark.
QString stagingMarkOf(const fs::path& staging) {
    std::ifstream in(staging / kStagingMark.toStdString(), std::ios::binary);
    std::string name;
    if (!in || !std::getline(in, name))
        return {};
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

// A staging folder is a half-made copy of the safety copy its mark names when it holds nothing that
// copy does not: every entry is there too, of the same kind, no file longer than its original. The
// copy's unfinished part files and the mark itself apart.
bool halfMadeCopy(const fs::path& rootHost, const fs::path& staging) {
    std::error_code empty;
    if (fs::is_empty(staging, empty) && !empty)
        return true; // made and killed before its mark: it holds nothing
    const QString copyName = stagingMarkOf(staging);
    if (copyName.isEmpty() || copyName.contains(u'/') || copyName.startsWith(u'.'))
        return false;
    const fs::path copy = rootHost / hostPathFromText(copyName);
    std::error_code ec;
    if (fs::symlink_status(copy, ec).type() != fs::file_type::directory)
        return false;
    fs::recursive_directory_iterator it(staging, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path rel = it->path().lexically_relative(staging);
        const QString name = hostPathText(it->path().filename());
        std::error_code st;
        const fs::file_status here = it->symlink_status(st);
        if (rel == fs::path(kStagingMark.toStdString()) ||
            (name.startsWith(u'.') && name.contains(QStringLiteral(".part-")) &&
             here.type() == fs::file_type::regular))
            continue;
        const fs::file_status there = fs::symlink_status(copy / rel, st);
        if (st || here.type() != there.type())
            return false;
        if (here.type() == fs::file_type::regular &&
            fs::file_size(it->path(), st) > fs::file_size(copy / rel, st))
            return false;
    }
    return !ec;
}

// Removes a folder of the restore's own when it goes out of scope, unless it was kept.
class ScratchFolder {
public:
    explicit ScratchFolder(fs::path folder)
        : folder_(std::move(folder)) {}
    ~ScratchFolder() {
        if (!folder_.empty()) {
            std::error_code ignored;
            fs::remove_all(folder_, ignored);
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    void keep() { folder_.clear(); }

private:
    fs::path folder_;
};

class DataFolderRestore {
public:
    DataFolderRestore(const RestoreRequest& request, WindowPort& window)
        : request_(request)
        , window_(window)
        , rootHost_(toHostPath(request.root))
        , dataText_(request.root + layout::kDataFolder)
        , dataHost_(toHostPath(dataText_))
        , stagingHost_(rootHost_ / kStagingFolder.toStdString()) {}

    RestoreResult run();

private:
    void progress(const QString& line) { window_.setCaption(Control::lblArt, line); }
    QString textOf(const fs::path& host) const;
    void chooseCopy();
    void holdCurrentLog();
    void checkArchivesPresent();
    void checkCopyDatabases();
    void checkCopyTables();
    void checkLogon();
    bool confirmed();
    void stageCopy();
    void verifyStaged();
    void writeStagingMark();
    void putInPlace();
    bool swapIntoPlace(const fs::path& previous);
    void recordInLog();
    QString recordInHistory(const QString& outcome);

    const RestoreRequest& request_;
    WindowPort& window_;
    const fs::path rootHost_;
    const QString dataText_;
    const fs::path dataHost_;
    const fs::path stagingHost_;
    const QDateTime started_ = Clock::now();
    const QString previousName_ = previousDataFolderName(started_);
    SafetyCopy copy_;
    std::vector<fs::path> databases_; // relative to the copy
    RestoreResult result_;
    LogFile currentLog_;         // held while the restore works: no run starts meanwhile
    LogFile restoredLog_;        // the copy's log, held from before it takes its place
    QString previousNotRenamed_; // the previous data kept under the staging name, and why
};

// The Windows text of a host path under the installation root, for messages and the log.
QString DataFolderRestore::textOf(const fs::path& host) const {
    QStringList parts;
    for (const fs::path& part : host.lexically_relative(rootHost_))
        parts << hostPathText(part);
    return request_.root + parts.join(u'\\');
}

RestoreResult DataFolderRestore::run() {
    const InstallationLock lock(request_.root);
    result_.recovered = recoverInterruptedRestore(request_.root);
    for (const QString& line : result_.recovered)
        progress(line);
    chooseCopy();
    holdCurrentLog();
    checkArchivesPresent();
    checkCopyDatabases();
    checkCopyTables();
    checkLogon();
    if (!confirmed())
        return result_;
    result_.confirmed = true;
    // From here on the restore leaves its line in the installation's history however it ends. A line
    // that cannot be written is said (with the result, or with the failure), and changes neither.
    try {
        stageCopy();
        verifyStaged();
        putInPlace();
        recordInLog();
    } catch (const Error& e) {
        const QString problem = recordInHistory(QStringLiteral("failed"));
        throw Error(e.number(), problem.isEmpty()
                                    ? e.description()
                                    : e.description() + QStringLiteral(". Inoltre: ") + problem);
    }
    result_.historyProblem = recordInHistory(previousNotRenamed_.isEmpty() ? QStringLiteral("restored")
                                                                           : QStringLiteral("failed"));
    if (!previousNotRenamed_.isEmpty())
        throw Error(err::StorageFailure,
                    result_.historyProblem.isEmpty()
                        ? previousNotRenamed_
                        : previousNotRenamed_ + QStringLiteral(". Inoltre: ") + result_.historyProblem);
    return result_;
}

// The restore's line in the installation's history; the problem when it cannot be written.
QString DataFolderRestore::recordInHistory(const QString& outcome) {
    history::Entry line;
    line.what = QStringLiteral("restore");
    line.start = started_;
    line.end = Clock::now();
    line.user = currentUserName();
    line.host = currentHostName();
    line.version = programVersion();
    line.years = closingYearText() + u'-' + newYearText();
    line.outcome = outcome;
    line.safetyCopy = request_.root + copy_.name;
    try {
        history::append(request_.root, line);
        return {};
    } catch (const Error& e) {
        return QStringLiteral("la riga dello storico delle riaperture non è stata scritta: %1")
            .arg(e.description());
    }
}

// The copy asked for, or the newest one.
void DataFolderRestore::chooseCopy() {
    const std::vector<SafetyCopy> copies = findSafetyCopies(rootHost_);
    if (copies.empty())
        throw Error(err::PathNotFound,
                    QStringLiteral("Nessuna copia di sicurezza (Copia_dati_<ggmmaaaa>) in %1: non c'è nulla "
                                   "da ripristinare")
                        .arg(request_.root));
    if (request_.copyName.isEmpty()) {
        // The undo of the last opening: the newest copy taken before a run that changed something.
        const std::vector<DescribedCopy> described = describeCopies(rootHost_);
        const DefaultCopy choice = chooseDefaultCopy(described);
        copy_ = described[choice.index].copy;
        result_.why = choice.why;
        result_.passedOver = choice.passedOver;
    } else {
        const auto it = std::find_if(copies.begin(), copies.end(), [&](const SafetyCopy& c) {
            return c.name.compare(request_.copyName, Qt::CaseInsensitive) == 0;
        });
        if (it == copies.end())
            throw Error(err::PathNotFound,
                        QStringLiteral("La copia di sicurezza '%1' non esiste in %2; 'riapertura-cli restore "
                                       "--list' mostra quelle disponibili")
                            .arg(request_.copyName, request_.root));
        copy_ = *it;
    }
    result_.copyName = copy_.name;
    result_.copyDate = copy_.date;
    result_.dataFolder = textOf(dataHost_);
    progress(QStringLiteral("Copia di sicurezza scelta: %1 del %2%3")
                 .arg(copy_.name, copy_.date.toString(QStringLiteral("dd/MM/yyyy")),
                      result_.why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(result_.why)));
    for (const QString& passed : result_.passedOver)
        progress(QStringLiteral("Copia più recente lasciata da parte: %1").arg(passed));
}

// A run in progress, or a window that has run and is still open, holds the log: the restore
// waits for it as a second run does. Held from here on, it keeps a run from starting meanwhile.
void DataFolderRestore::holdCurrentLog() {
    try {
        currentLog_.openExisting(layout::logFilePath(request_.root));
    } catch (const Error& e) {
        if (e.number() == err::PathNotFound)
            return; // no log folder: no run can be holding it
        throw Error(e.number(), QStringLiteral("Ripristino rifiutato: %1. Chiudere il programma (finestra o "
                                               "console) che lo usa e riprovare")
                                    .arg(e.description()));
    }
}

// Every company archive of the data folder must be in the copy, but the new year's: a run
// creates those after taking its copy.
void DataFolderRestore::checkArchivesPresent() {
    QSet<QPair<int, int>> inCopy;
    for (const CompanyArchive& a : companyArchives(copy_.folder))
        inCopy.insert({a.number, a.year});
    for (const CompanyArchive& a : companyArchives(dataHost_)) {
        if (a.year != newYear() && !inCopy.contains({a.number, a.year}))
            throw Error(
                err::PathNotFound,
                QStringLiteral("Ripristino rifiutato: la copia %1 non contiene l'archivio di %2 per il "
                               "%3, che la cartella dati ha (%4)")
                    .arg(copy_.name, a.company, QString::number(a.year), textOf(a.file)));
    }
}

// Every database of the copy passes the engine's integrity check; its tables' rows are kept
// to check the copied folder against.
void DataFolderRestore::checkCopyDatabases() {
    databases_ = databasesIn(copy_.folder);
    for (const fs::path& rel : databases_) {
        const QString shown = textOf(copy_.folder / rel);
        progress(QStringLiteral("Verifica di %1").arg(shown));
        try {
            result_.databases.push_back(
                {textOf(dataHost_ / rel),
                 db::inspectDatabaseFile(copy_.folder / rel, shown, db::IntegrityCheck::Run)});
        } catch (const Error& e) {
            throw Error(e.number(), QStringLiteral("Ripristino rifiutato: la copia %1 non è utilizzabile. %2")
                                        .arg(copy_.name, e.description()));
        }
    }
}

// An archive that passes the integrity check but lacks a table the run reads would not serve:
// the copy is refused, the file and the table named.
void DataFolderRestore::checkCopyTables() {
    for (const CompanyArchive& a : companyArchives(copy_.folder)) {
        const auto at =
            std::find(databases_.begin(), databases_.end(), a.file.lexically_relative(copy_.folder));
        if (at == databases_.end())
            continue;
        const std::vector<db::TableRows>& tables =
            result_.databases[static_cast<size_t>(at - databases_.begin())].tables;
        for (const QString& needed : tables::kTablesTheRunReads) {
            const bool found = std::any_of(tables.begin(), tables.end(), [&](const db::TableRows& t) {
                return t.table.compare(needed, Qt::CaseInsensitive) == 0;
            });
            if (!found)
                throw Error(
                    err::TableNotFound,
                    QStringLiteral("Ripristino rifiutato: nella copia %1 l'archivio %2 non ha la tabella %3, "
                                   "che la riapertura legge")
                        .arg(copy_.name, textOf(a.file), needed));
        }
    }
}

// The archives will be opened under the workgroup file: the copy's own when it lies in the
// data folder, which the copy replaces.
void DataFolderRestore::checkLogon() {
    const QString dataPrefix = dataText_ + u'\\';
    QString workgroup = request_.workgroup;
    if (workgroup.startsWith(dataPrefix, Qt::CaseInsensitive))
        workgroup = request_.root + copy_.name + u'\\' + workgroup.mid(dataPrefix.size());
    try {
        db::checkLogon(toHostPath(workgroup), workgroup, settings().user, settings().password);
    } catch (const Error& e) {
        throw Error(
            e.number(),
            QStringLiteral("Ripristino rifiutato: gli archivi della copia %1 non si possono aprire. %2")
                .arg(copy_.name, e.description()));
    }
}

bool DataFolderRestore::confirmed() {
    const QString current =
        present(dataHost_)
            ? QStringLiteral("La cartella dati attuale non sarà cancellata: resterà accanto come %1.")
                  .arg(previousName_)
            : QStringLiteral("La cartella dati non esiste: sarà creata dalla copia.");
    const QString question =
        QStringLiteral("Ripristino della copia di sicurezza %1 del %2 come cartella dati %3.\r\n%4\r\n"
                       "Prima di continuare è preferibile scollegare tutti gli utenti\r\nContinuare?")
            .arg(copy_.name, copy_.date.toString(QStringLiteral("dd/MM/yyyy")), textOf(dataHost_), current);
    return window_.messageBox(question, MessageButtons::YesNo, MessageIcon::Exclamation, kApplicationTitle) ==
           MessageAnswer::Yes;
}

// The copy goes into a folder beside the data folder, which stays as it is meanwhile.
void DataFolderRestore::stageCopy() {
    // What a killed restore left there was put right at the start; whatever is there now is not ours.
    if (present(stagingHost_))
        throw Error(err::PathFileAccess,
                    QStringLiteral("Ripristino rifiutato: %1 esiste già; spostarla o rinominarla e riprovare")
                        .arg(textOf(stagingHost_)));
    progress(QStringLiteral("Copia di %1 in %2...").arg(copy_.name, textOf(stagingHost_)));
    std::error_code made;
    if (!fs::create_directory(stagingHost_, made))
        throw Error(
            err::PermissionDenied,
            QStringLiteral("Impossibile creare %1: %2").arg(textOf(stagingHost_), systemErrorText(made)));
    ScratchFolder staging(stagingHost_);
    writeStagingMark();
    try {
        copyFolder(copy_.folder, stagingHost_);
    } catch (const Error& e) {
        throw Error(e.number(), QStringLiteral("Copia non riuscita, la cartella dati non è stata toccata: %1")
                                    .arg(e.description()));
    }
    // The copy's record says what the copy is; the data folder it becomes is not that copy.
    std::error_code ignored;
    fs::remove(stagingHost_ / kSafetyCopyRecordName.toStdString(), ignored);
    staging.keep();
}

// The copied databases hold the tables and rows of the copy's.
void DataFolderRestore::verifyStaged() {
    progress(QStringLiteral("Verifica dei dati copiati..."));
    ScratchFolder staging(stagingHost_);
    for (size_t i = 0; i < databases_.size(); ++i) {
        const fs::path file = stagingHost_ / databases_[i];
        const QString shown = textOf(file);
        const std::vector<db::TableRows>& expected = result_.databases[i].tables;
        const std::vector<db::TableRows> copied =
            db::inspectDatabaseFile(file, shown, db::IntegrityCheck::Skip);
        if (copied == expected)
            continue;
        QString difference = QStringLiteral("tabelle diverse");
        for (size_t t = 0; t < std::min(copied.size(), expected.size()); ++t) {
            if (!(copied[t] == expected[t])) {
                difference = QStringLiteral("tabella %1: %2 righe nella copia, %3 copiate")
                                 .arg(expected[t].table, QString::number(expected[t].rows),
                                      QString::number(copied[t].rows));
                break;
            }
        }
        throw Error(err::StorageFailure,
                    QStringLiteral("Verifica non riuscita, la cartella dati non è stata toccata: %1 (%2)")
                        .arg(shown, difference));
    }
    staging.keep();
}

// The staging folder's mark, durable before anything is copied into it.
void DataFolderRestore::writeStagingMark() {
    const fs::path mark = stagingHost_ / kStagingMark.toStdString();
    const QByteArray name = copy_.name.toUtf8() + '\n';
    const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    bool ok = fd >= 0 && ::write(fd, name.constData(), static_cast<size_t>(name.size())) == name.size() &&
              ::fsync(fd) == 0;
    const int e = errno;
    if (fd >= 0)
        ok = ::close(fd) == 0 && ok;
    if (!ok)
        throw Error(err::StorageFailure,
                    QStringLiteral("Impossibile scrivere %1: %2. La cartella dati non è stata toccata")
                        .arg(textOf(mark), systemErrorText(e)));
    syncFolder(stagingHost_);
}

// The checked copy takes the data folder's place in one step where the file system can swap two
// names (the data folder then under the copy's folder name, and renamed beside itself after). The
// old data folder carries a mark meanwhile, so that a restore killed between the two tells it
// from a copy and keeps it (recoverInterruptedRestore). Elsewhere: two renames, the data folder
// aside first; when the second fails the first is undone, and a kill between them leaves the data
// folder aside for the next start to put back.
void DataFolderRestore::putInPlace() {
    const QString stagedLog =
        request_.root + kStagingFolder + layout::logFilePath(request_.root).mid(dataText_.size());
    try {
        restoredLog_.openExisting(stagedLog);
    } catch (const Error&) {
        // the record goes to a log opened afterwards, or says why it cannot
    }

    fs::path previous;
    if (present(dataHost_)) {
        previous = previousDataFolder(rootHost_, previousName_);
        const QString name = hostPathText(previous.filename());
        if (swapIntoPlace(previous)) {
            syncFolder(rootHost_);
            currentLog_.close();
            return;
        }
        std::error_code ec;
        fs::rename(dataHost_, previous, ec);
        if (ec) {
            std::error_code ignored;
            fs::remove(dataHost_ / kReplacedMark.toStdString(), ignored);
        }
        if (ec)
            throw Error(
                err::PermissionDenied,
                QStringLiteral("Impossibile rinominare la cartella dati %1 in %2: %3. La cartella dati "
                               "non è stata toccata; la copia verificata è in %4")
                    .arg(textOf(dataHost_), name, systemErrorText(ec), textOf(stagingHost_)));
        result_.previousData = textOf(previous);
    }
    std::error_code ec;
    fs::rename(stagingHost_, dataHost_, ec);
    std::error_code ignored;
    if (!ec)
        fs::remove(dataHost_ / kStagingMark.toStdString(), ignored);
    if (!ec && !previous.empty())
        fs::remove(previous / kReplacedMark.toStdString(), ignored);
    if (ec) {
        const QString why = systemErrorText(ec);
        if (!previous.empty()) {
            std::error_code back;
            fs::rename(previous, dataHost_, back);
            if (!back)
                fs::remove(dataHost_ / kReplacedMark.toStdString(), ignored);
            if (back)
                throw Error(
                    err::StorageFailure,
                    QStringLiteral("Impossibile mettere la copia al posto della cartella dati (%1), né "
                                   "rimettere al suo posto la cartella dati (%2): i dati precedenti sono "
                                   "in %3, da rinominare in %4; la copia verificata è in %5")
                        .arg(why, systemErrorText(back), result_.previousData, textOf(dataHost_),
                             textOf(stagingHost_)));
        }
        throw Error(
            err::StorageFailure,
            QStringLiteral("Impossibile mettere la copia al posto della cartella dati: %1. %2")
                .arg(why, previous.empty()
                              ? QStringLiteral("La copia verificata è in %1").arg(textOf(stagingHost_))
                              : QStringLiteral("La cartella dati è stata rimessa al suo posto e non è "
                                               "cambiata")));
    }
    syncFolder(rootHost_);
    currentLog_.close();
}

// The swap of the checked copy and the data folder, then the data folder's new name. False when
// the file system cannot swap (nothing changed); Error when the swap fails otherwise.
bool DataFolderRestore::swapIntoPlace(const fs::path& previous) {
    const fs::path mark = dataHost_ / kReplacedMark.toStdString();
    {
        // The mark holds the data folder's own name, which a recovery that puts it back keeps.
        const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            return false; // a data folder that takes no mark: the two renames
        const std::string name = dataHost_.filename().string() + '\n';
        if (::write(fd, name.data(), name.size()) < 0) {
            // an empty mark still marks; the recovery then spells the folder as the run does
        }
        ::fsync(fd);
        ::close(fd);
        syncFolder(dataHost_);
    }
    std::error_code ignored;
    if (::renameat2(AT_FDCWD, stagingHost_.c_str(), AT_FDCWD, dataHost_.c_str(), RENAME_EXCHANGE) != 0) {
        const int e = errno;
        // Two renames follow on a file system that cannot swap: the mark stays with the data folder set
        // aside, so that a recovery between them gives it back its own name.
        if (e == EINVAL || e == ENOSYS || e == ENOTSUP)
            return false;
        fs::remove(mark, ignored);
        throw Error(
            err::StorageFailure,
            QStringLiteral("Impossibile mettere la copia al posto della cartella dati: %1. La cartella "
                           "dati non è cambiata; la copia verificata è in %2")
                .arg(systemErrorText(e), textOf(stagingHost_)));
    }
    syncFolder(rootHost_);
    fs::remove(dataHost_ / kStagingMark.toStdString(), ignored);
    // The copy is in place; the previous data, under the copy's folder name, get their own. When
    // that fails they keep their mark there, which the next start of a run or a restore reads to
    // give them that name: no recovery removes them.
    std::error_code ec;
    fs::rename(stagingHost_, previous, ec);
    if (ec) {
        result_.previousData = textOf(stagingHost_);
        previousNotRenamed_ =
            QStringLiteral("La copia è al suo posto come cartella dati, ma i dati precedenti non si possono "
                           "rinominare in %1: %2. Sono in %3 (segnati da %4): non cancellarla; la prossima "
                           "riapertura o il prossimo ripristino le darà quel nome")
                .arg(hostPathText(previous.filename()), systemErrorText(ec), textOf(stagingHost_),
                     kReplacedMark);
        return true;
    }
    fs::remove(previous / kReplacedMark.toStdString(), ignored);
    result_.previousData = textOf(previous);
    return true;
}

// The restored folder's log tells what was restored and where the previous data are.
void DataFolderRestore::recordInLog() {
    const QString record =
        QStringLiteral("ripristino della copia di sicurezza %1 eseguito il %2%3")
            .arg(copy_.name, Clock::now().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")),
                 result_.previousData.isEmpty()
                     ? QString()
                     : QStringLiteral("; dati precedenti in %1").arg(result_.previousData));
    try {
        if (!restoredLog_.isOpen())
            restoredLog_.open(layout::logFilePath(request_.root));
        restoredLog_.write(record);
    } catch (const Error& e) {
        result_.logProblem = e.description();
    }
}

// Where a folder set aside by a restore goes back as the data folder: under the name its mark
// keeps (the data folder's own spelling), else as the run spells it.
fs::path dataFolderBack(const fs::path& rootHost, const fs::path& dataHost, const fs::path& setAside) {
    std::ifstream in(setAside / kReplacedMark.toStdString(), std::ios::binary);
    std::string name;
    if (in && std::getline(in, name) &&
        QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))
                .compare(layout::kDataFolder, Qt::CaseInsensitive) == 0)
        return rootHost / name;
    return dataHost;
}

} // namespace

QStringList recoverInterruptedRestore(const QString& root) {
    const fs::path rootHost = toHostPath(root);
    const fs::path dataHost = toHostPath(root + layout::kDataFolder);
    const fs::path staging = rootHost / kStagingFolder.toStdString();
    const auto shown = [&](const fs::path& p) -> QString {
        return root + hostPathText(p.filename());
    };
    const auto move = [&](const fs::path& from, const fs::path& to) {
        std::error_code ec;
        fs::rename(from, to, ec);
        if (ec)
            throw Error(err::PermissionDenied,
                        QStringLiteral("Un ripristino interrotto ha lasciato i dati in %1, ma non si possono "
                                       "rinominare in %2: %3. Rinominare a mano e riprovare")
                            .arg(shown(from), shown(to), systemErrorText(ec)));
        syncFolder(rootHost);
    };
    QStringList done;
    // A copy put in place by a restore killed before it took its mark away: the mark is ours.
    {
        std::error_code ignored;
        fs::remove(dataHost / kStagingMark.toStdString(), ignored);
    }
    // Swapped out and not yet renamed: the data folder as it was before that restore.
    if (present(staging / kReplacedMark.toStdString())) {
        const bool dataThere = present(dataHost);
        const fs::path to = dataThere ? previousDataFolder(rootHost, previousDataFolderName(Clock::now()))
                                      : dataFolderBack(rootHost, dataHost, staging);
        move(staging, to);
        std::error_code ignored;
        fs::remove(to / kReplacedMark.toStdString(), ignored);
        done << (dataThere
                     ? QStringLiteral("Un ripristino interrotto aveva lasciato i dati precedenti in %1: "
                                      "ora sono in %2")
                           .arg(shown(staging), shown(to))
                     : QStringLiteral(
                           "La cartella dati mancava (ripristino interrotto): rimessa al suo posto "
                           "da %1")
                           .arg(shown(staging)));
    }
    // A copy a restore put together and never put in place (its mark, and nothing that its safety copy
    // does not hold): only a copy of a safety copy, which goes. Anything else there is kept under a name
    // of its own.
    if (present(staging) && !present(staging / kReplacedMark.toStdString())) {
        if (halfMadeCopy(rootHost, staging)) {
            std::error_code ec;
            fs::remove_all(staging, ec);
            if (ec)
                throw Error(
                    err::PermissionDenied,
                    QStringLiteral("Impossibile rimuovere %1, lasciata da un ripristino non concluso: %2")
                        .arg(shown(staging), systemErrorText(ec)));
            done << QStringLiteral("Rimossa %1, lasciata da un ripristino non concluso").arg(shown(staging));
        } else {
            const fs::path to = previousDataFolder(
                rootHost, kKeptPrefix + Clock::now().toString(QStringLiteral("yyyyMMdd-HHmmss")));
            move(staging, to);
            done << QStringLiteral("%1, lasciata da un ripristino non concluso, è stata conservata in %2: "
                                   "controllarla e cancellarla a mano")
                        .arg(shown(staging), shown(to));
        }
    }
    // Set aside and never replaced: the newest data folder set aside goes back.
    if (!present(dataHost)) {
        fs::path newest;
        std::error_code ec;
        for (fs::directory_iterator it(rootHost, ec); !ec && it != fs::directory_iterator();
             it.increment(ec)) {
            std::error_code st;
            if (it->symlink_status(st).type() == fs::file_type::directory &&
                hostPathText(it->path().filename()).startsWith(kPreviousDataPrefix) &&
                (newest.empty() || it->path().filename() > newest.filename()))
                newest = it->path();
        }
        if (!newest.empty()) {
            const fs::path back = dataFolderBack(rootHost, dataHost, newest);
            move(newest, back);
            std::error_code ignored;
            fs::remove(back / kReplacedMark.toStdString(), ignored);
            done << QStringLiteral(
                        "La cartella dati mancava (ripristino interrotto tra i due cambi di nome): "
                        "rimessa al suo posto da %1")
                        .arg(shown(newest));
        }
    }
    return done;
}

QString previousDataFolderName(const QDateTime& when) {
    return kPreviousDataPrefix + when.toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

RestoreResult restoreDataFolder(const RestoreRequest& request, WindowPort& window) {
    return DataFolderRestore(request, window).run();
}

} // namespace rp::restore
