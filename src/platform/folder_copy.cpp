#include "platform/folder_copy.h"

#include "platform/error.h"
#include "platform/file_identity.h"
#include "platform/host_path_text.h"
#include "platform/output_file.h"
#include "platform/system_error_text.h"

#include <QFile>
#include <QString>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace rp {

namespace {

// Files that SQLite keeps beside a database and that belong to it.
constexpr std::array<const char*, 3> kCompanions = {"-journal", "-wal", "-shm"};

QString folded(const fs::path& name) {
    return hostPathText(name).toCaseFolded();
}

// ".<name>.part-<pid>-<n>": the file a copy writes before it renames it over the target.
// One left behind by a copy that was killed is neither copied on nor kept.
bool isLeftoverPart(const fs::path& name) {
    const std::string& n = name.native();
    const size_t at = n.rfind(".part-");
    if (n.empty() || n[0] != '.' || at == std::string::npos || at == 0)
        return false;
    const std::string tail = n.substr(at + 6);
    const size_t dash = tail.find('-');
    const auto digits = [](const std::string& s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return dash != std::string::npos && digits(tail.substr(0, dash)) && digits(tail.substr(dash + 1));
}

long numberFor(const std::error_code& ec) {
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
        ec == std::errc::read_only_file_system || ec == std::errc::text_file_busy)
        return err::PermissionDenied;
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
        return err::PathNotFound;
    return err::StorageFailure;
}

[[noreturn]] void fail(const std::error_code& ec, const QString& what, const QString& file) {
    throw Error(numberFor(ec), QStringLiteral("%1 %2: %3").arg(what, file, systemErrorText(ec)));
}

[[noreturn]] void failErrno(const QString& what, const QString& file) {
    fail(std::error_code(errno, std::generic_category()), what, file);
}

class Fd {
public:
    explicit Fd(int fd)
        : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    // Closes now, so that a failing close is seen.
    int close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

// The entries of a destination folder by their case-folded names, each list in sorted order.
class FolderIndex {
public:
    FolderIndex(const fs::path& dir, const QString& shownDir) {
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec)
            fail(ec, QStringLiteral("Impossibile leggere la cartella"), shownDir);
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec)
                fail(ec, QStringLiteral("Impossibile leggere la cartella"), shownDir);
            const fs::path name = it->path().filename();
            entries_[folded(name)].push_back(name);
        }
        for (auto& [key, names] : entries_)
            std::sort(names.begin(), names.end());
    }

    // The existing entry that a name stands for: an exact match first, then one that
    // differs only in letter case; the name itself when there is none.
    fs::path target(const fs::path& name) const {
        const auto it = entries_.find(folded(name));
        if (it == entries_.end())
            return name;
        for (const fs::path& n : it->second) {
            if (n == name)
                return n;
        }
        return it->second.front();
    }

    // Every entry that equals the name without regard to letter case.
    std::vector<fs::path> all(const fs::path& name) const {
        const auto it = entries_.find(folded(name));
        return it == entries_.end() ? std::vector<fs::path>{} : it->second;
    }

private:
    std::map<QString, std::vector<fs::path>> entries_;
};

void syncFolder(const fs::path& dir) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        ::fsync(fd.get());
}

// A target the rename may replace: missing, a regular file that can be written, or a link
// (replaced as such, never written through). A folder, a device, a FIFO or a socket is refused.
void checkTarget(const fs::path& target, const QString& shownTarget) {
    std::error_code ec;
    const fs::file_status existing = fs::symlink_status(target, ec);
    if (fs::is_directory(existing))
        throw Error(
            err::StorageFailure,
            QStringLiteral("Impossibile scrivere %1: esiste una cartella con quel nome").arg(shownTarget));
    if (fs::exists(existing) && !fs::is_regular_file(existing) && !fs::is_symlink(existing))
        throw Error(err::StorageFailure,
                    QStringLiteral("Impossibile scrivere %1: è un dispositivo, una FIFO o un socket, "
                                   "che la copia non sostituisce")
                        .arg(shownTarget));
    if (fs::is_regular_file(existing) && ::access(target.c_str(), W_OK) != 0)
        failErrno(QStringLiteral("Impossibile scrivere"), shownTarget);
}

enum class KeepTimes { No, Yes };

// Writes the source's bytes to a new hidden file beside the target and returns its path.
// Errors name the files as `shownSource` and `shownTarget`.
fs::path copyBytesToTemp(const fs::path& source, const fs::path& target, const QString& shownSource,
                         const QString& shownTarget, KeepTimes keepTimes,
                         CopiedPages pages = CopiedPages::Cached) {
    // Not through a link, and not blocked by a FIFO put in the file's place meanwhile.
    Fd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0)
        failErrno(QStringLiteral("Impossibile leggere"), shownSource);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0)
        failErrno(QStringLiteral("Impossibile leggere"), shownSource);
    if (!S_ISREG(st.st_mode))
        throw Error(err::StorageFailure,
                    QStringLiteral("Impossibile leggere %1: non è più un file regolare").arg(shownSource));

    fs::path temp;
    int outFd = -1;
    while (outFd < 0) {
        temp = partFileFor(target);
        outFd =
            ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
        if (outFd < 0 && errno != EEXIST)
            failErrno(QStringLiteral("Impossibile scrivere"), shownTarget);
    }
    Fd out(outFd);
    try {
        // In the kernel where it can (no bytes through this process), else through a buffer.
        bool copied = false;
        for (off_t done = 0;;) {
            const ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && done == 0 &&
                (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
                break;
            if (n < 0)
                failErrno(QStringLiteral("Impossibile scrivere"), shownTarget);
            if (n == 0) {
                copied = true;
                break;
            }
            done += n;
        }
        std::vector<char> buffer(copied ? 0 : 1 << 18);
        while (!copied) {
            const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                failErrno(QStringLiteral("Impossibile leggere"), shownSource);
            if (got == 0)
                break;
            for (ssize_t done = 0; done < got;) {
                const ssize_t put = ::write(out.get(), buffer.data() + done, static_cast<size_t>(got - done));
                if (put < 0 && errno == EINTR)
                    continue;
                if (put < 0)
                    failErrno(QStringLiteral("Impossibile scrivere"), shownTarget);
                done += put;
            }
        }
        if (keepTimes == KeepTimes::Yes) {
            const timespec times[2] = {st.st_atim, st.st_mtim};
            if (::futimens(out.get(), times) != 0)
                failErrno(QStringLiteral("Impossibile scrivere"), shownTarget);
        }
        if (::fsync(out.get()) != 0)
            failErrno(QStringLiteral("Impossibile scrivere"), shownTarget);
        // Only advice: the pages are on disk, and a kernel that keeps them loses nothing.
        if (pages == CopiedPages::Dropped)
            ::posix_fadvise(out.get(), 0, 0, POSIX_FADV_DONTNEED);
        if (out.close() != 0)
            failErrno(QStringLiteral("Impossibile scrivere"), shownTarget);
    } catch (...) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw;
    }
    return temp;
}

class Copier {
public:
    Copier(const fs::path& source, const fs::path& destination, const CopyNames& names, CopiedPages pages)
        : source_(source)
        , destination_(destination)
        , names_(names)
        , pages_(pages) {}

    void copyDir(const fs::path& src, const fs::path& dst) {
        // Entries as they are, links not followed: a link is copied as a link, a device, FIFO or
        // socket is passed over, and only real folders are descended into.
        std::vector<fs::path> files;
        std::vector<fs::path> links;
        std::vector<fs::path> folders;
        std::error_code ec;
        fs::directory_iterator it(src, ec);
        if (ec)
            fail(ec, QStringLiteral("Impossibile leggere la cartella"), shown(src));
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec)
                fail(ec, QStringLiteral("Impossibile leggere la cartella"), shown(src));
            const fs::file_status st = it->symlink_status(ec);
            if (ec)
                fail(ec, QStringLiteral("Impossibile leggere"), shown(it->path()));
            const fs::path name = it->path().filename();
            if (fs::is_regular_file(st)) {
                if (!isLeftoverPart(name))
                    files.push_back(name);
            } else if (fs::is_symlink(st)) {
                files.push_back(name);
                links.push_back(name);
            } else if (fs::is_directory(st)) {
                // A destination inside the source is not copied into itself.
                if (!sameEntry(it->path(), destination_))
                    folders.push_back(name);
            } else {
                result_.skipped.push_back(it->path().lexically_relative(source_));
            }
        }
        std::sort(files.begin(), files.end());
        std::sort(links.begin(), links.end());
        std::sort(folders.begin(), folders.end());

        removeLeftoverParts(dst);
        const FolderIndex index(dst, shown(dst));
        for (const fs::path& name : files) {
            if (isCompanionOf(name, files))
                continue; // travels with its database
            copyFileGroup(src, dst, index, name, files, links);
        }
        syncFolder(dst);

        for (const fs::path& name : folders) {
            const fs::path target = dst / index.target(name);
            const fs::file_status st = fs::symlink_status(target, ec);
            if (st.type() == fs::file_type::not_found) {
                if (!fs::create_directory(target, ec) && ec)
                    fail(ec, QStringLiteral("Impossibile creare la cartella"), shown(target));
            } else if (fs::is_symlink(st)) {
                throw Error(
                    err::StorageFailure,
                    QStringLiteral("Impossibile copiare la cartella %1: %2 è un collegamento simbolico, "
                                   "e la copia non scrive attraverso i collegamenti")
                        .arg(shown(src / name), shown(target)));
            } else if (!fs::is_directory(st)) {
                throw Error(err::StorageFailure,
                            QStringLiteral("Impossibile copiare la cartella %1: %2 non è una cartella")
                                .arg(shown(src / name), shown(target)));
            }
            copyDir(src / name, target);
        }
    }

    CopyResult result() const { return result_; }

private:
    // A path as the user knows it: the given name of the folder it lies in, then the rest.
    QString shown(const fs::path& p) const {
        if (const auto text = shownUnder(p, destination_, names_.destination))
            return *text;
        if (const auto text = shownUnder(p, source_, names_.source))
            return *text;
        return hostPathText(p);
    }

    static std::optional<QString> shownUnder(const fs::path& p, const fs::path& root, const QString& name) {
        if (name.isEmpty())
            return std::nullopt;
        const fs::path rest = p.lexically_relative(root);
        if (rest.empty() || *rest.begin() == "..")
            return std::nullopt;
        if (rest == ".")
            return name;
        return name + u'\\' + hostPathText(rest).replace(u'/', u'\\');
    }

    // Only one run works on an installation at a time, so a part file found here was left
    // by a copy that did not finish.
    static void removeLeftoverParts(const fs::path& dir) {
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            if (isLeftoverPart(it->path().filename()) && (it->is_regular_file(ec) || it->is_symlink(ec))) {
                std::error_code ignored;
                fs::remove(it->path(), ignored);
            }
        }
    }

    static bool isCompanionOf(const fs::path& name, const std::vector<fs::path>& files) {
        const std::string& n = name.native();
        for (const char* suffix : kCompanions) {
            const std::string s(suffix);
            if (n.size() > s.size() && n.compare(n.size() - s.size(), s.size(), s) == 0 &&
                std::binary_search(files.begin(), files.end(), fs::path(n.substr(0, n.size() - s.size()))))
                return true;
        }
        return false;
    }

    struct Pending {
        fs::path temp;
        fs::path target;
    };

    // Copies a file and the companions the source has beside it. The old companions of
    // the target go before the new file takes its place: a journal must never meet a
    // database other than its own.
    void copyFileGroup(const fs::path& src, const fs::path& dst, const FolderIndex& index,
                       const fs::path& name, const std::vector<fs::path>& files,
                       const std::vector<fs::path>& links) {
        const auto isLink = [&](const fs::path& n) {
            return std::binary_search(links.begin(), links.end(), n);
        };
        const fs::path target = index.target(name);
        std::vector<Pending> pending;
        try {
            pending.push_back({copyToTemp(src / name, isLink(name), dst, target), dst / target});
            for (const char* suffix : kCompanions) {
                const fs::path companion = name.native() + suffix;
                if (std::binary_search(files.begin(), files.end(), companion)) {
                    const fs::path companionTarget = target.native() + suffix;
                    pending.push_back({copyToTemp(src / companion, isLink(companion), dst, companionTarget),
                                       dst / companionTarget});
                }
            }
            for (const char* suffix : kCompanions) {
                for (const fs::path& old : index.all(target.native() + suffix)) {
                    std::error_code ec;
                    fs::remove(dst / old, ec);
                    if (ec)
                        fail(ec, QStringLiteral("Impossibile rimuovere"), shown(dst / old));
                }
            }
            for (Pending& p : pending) {
                std::error_code ec;
                fs::rename(p.temp, p.target, ec);
                if (ec)
                    fail(ec, QStringLiteral("Impossibile scrivere"), shown(p.target));
                p.temp.clear();
            }
        } catch (...) {
            for (const Pending& p : pending) {
                std::error_code ignored;
                if (!p.temp.empty())
                    fs::remove(p.temp, ignored);
            }
            throw;
        }
    }

    // Writes the source (a file's bytes, or a link as a link) to a new hidden entry beside the
    // target and returns its path. A target that is a folder, a device, a FIFO or a socket is
    // refused: the rename would replace it.
    fs::path copyToTemp(const fs::path& source, bool link, const fs::path& dst, const fs::path& target) {
        const fs::path finalPath = dst / target;
        checkTarget(finalPath, shown(finalPath));
        return link ? copyLinkToTemp(source, finalPath)
                    : copyBytesToTemp(source, finalPath, shown(source), shown(finalPath), KeepTimes::No,
                                      pages_);
    }

    fs::path copyLinkToTemp(const fs::path& source, const fs::path& finalPath) {
        std::error_code ec;
        const fs::path points = fs::read_symlink(source, ec);
        if (ec)
            fail(ec, QStringLiteral("Impossibile leggere"), shown(source));
        for (;;) {
            const fs::path temp = partFileFor(finalPath);
            if (::symlink(points.c_str(), temp.c_str()) == 0)
                return temp;
            if (errno != EEXIST)
                failErrno(QStringLiteral("Impossibile scrivere"), shown(finalPath));
        }
    }

    fs::path source_;
    fs::path destination_;
    CopyNames names_;
    CopiedPages pages_;
    CopyResult result_;
};

} // namespace

CopyResult copyFolder(const fs::path& source, const fs::path& destination, const CopyNames& names,
                      CopiedPages pages) {
    const QString shownSource = names.source.isEmpty() ? hostPathText(source) : names.source;
    const QString shownDestination =
        names.destination.isEmpty() ? hostPathText(destination) : names.destination;
    std::error_code ec;
    if (!fs::is_directory(fs::status(source, ec)))
        throw Error(err::PathNotFound,
                    QStringLiteral("Percorso non trovato: la cartella %1 non esiste").arg(shownSource));
    // One folder under two names (a link, a bind mount), or a source inside its own destination:
    // the copy would write over what it reads.
    if (sameEntry(source, destination))
        throw Error(err::PathFileAccess,
                    QStringLiteral("Impossibile copiare %1 in %2: sono la stessa cartella")
                        .arg(shownSource, shownDestination));
    if (liesWithin(source, destination))
        throw Error(
            err::PathFileAccess,
            QStringLiteral("Impossibile copiare %1 in %2: la cartella si trova dentro la sua destinazione")
                .arg(shownSource, shownDestination));

    const fs::file_status st = fs::status(destination, ec);
    if (st.type() == fs::file_type::not_found) {
        if (!fs::create_directory(destination, ec) && ec)
            fail(ec, QStringLiteral("Impossibile creare la cartella"), shownDestination);
    } else if (!fs::is_directory(st)) {
        throw Error(err::StorageFailure,
                    QStringLiteral("Impossibile copiare in %1: non è una cartella").arg(shownDestination));
    }
    Copier copier(source, destination, names, pages);
    copier.copyDir(source, destination);
    return copier.result();
}

fs::path partFileFor(const fs::path& target) {
    static std::atomic<unsigned long> counter{0};
    return target.parent_path() / companionName(target.filename(), ".part-" + std::to_string(::getpid()) +
                                                                       "-" + std::to_string(++counter));
}

void moveIntoPlace(const fs::path& part, const fs::path& target) {
    std::error_code ec;
    fs::rename(part, target, ec);
    if (ec)
        fail(ec, QStringLiteral("Impossibile scrivere"), hostPathText(target));
    syncFolder(target.parent_path());
}

void copyFile(const fs::path& source, const fs::path& target) {
    checkTarget(target, hostPathText(target));
    const fs::path part =
        copyBytesToTemp(source, target, hostPathText(source), hostPathText(target), KeepTimes::Yes);
    try {
        moveIntoPlace(part, target);
    } catch (...) {
        std::error_code ignored;
        fs::remove(part, ignored);
        throw;
    }
}

} // namespace rp
