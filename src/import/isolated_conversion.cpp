#include "import/isolated_conversion.h"

#include "platform/error.h"

#include <QByteArray>
#include <QJsonDocument>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace rp::import {

namespace {

constexpr qsizetype kLibraryTextKept = 4096;  // of what the library printed
constexpr qsizetype kLibraryTextQuoted = 160; // of that, in an error

// One compact JSON object per line: {"table":...,"rows":...,"recorded":...} or {"report":{...}}.
void sendLine(int fd, const QJsonObject& message) {
    QByteArray line = QJsonDocument(message).toJson(QJsonDocument::Compact);
    line += '\n';
    for (qsizetype done = 0; done < line.size();) {
        const ssize_t n = ::write(fd, line.constData() + done, static_cast<size_t>(line.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += n;
    }
}

[[noreturn]] void runChild(const fs::path& jetFile, const fs::path& target, int messages, int noise) {
    // The library writes its warnings on the standard streams: they go to the parent, which keeps
    // them out of the console.
    ::dup2(noise, STDOUT_FILENO);
    ::dup2(noise, STDERR_FILENO);
    FileReport report;
    try {
        convertDatabase(
            jetFile, target, report, [messages](const QString& table, qint64 rows, qint64 recorded) {
                sendLine(messages, QJsonObject{{"table", table}, {"rows", rows}, {"recorded", recorded}});
            });
    } catch (const Error& e) {
        report.error = e.description();
    } catch (const std::exception& e) {
        report.error = QString::fromLocal8Bit(e.what());
    }
    sendLine(messages, QJsonObject{{"report", toJson(report)}});
    // No exit handlers: they belong to the parent's state (its application object, its files).
    ::_exit(0);
}

// What the parent hears from the child.
struct ChildOutput {
    QByteArray pending; // an unfinished message line
    QByteArray library; // the start of what the library printed
    std::optional<FileReport> report;
};

void takeMessages(ChildOutput& out, const TableProgress& progress) {
    for (qsizetype end = out.pending.indexOf('\n'); end >= 0; end = out.pending.indexOf('\n')) {
        const QJsonObject message = QJsonDocument::fromJson(out.pending.left(end)).object();
        out.pending.remove(0, end + 1);
        if (message.contains(QLatin1String("report")))
            out.report = fileReportFromJson(message.value(QLatin1String("report")).toObject());
        else if (progress)
            progress(message.value(QLatin1String("table")).toString(),
                     message.value(QLatin1String("rows")).toInteger(),
                     message.value(QLatin1String("recorded")).toInteger());
    }
}

class Pipe {
public:
    Pipe() {
        if (::pipe2(fds_, O_CLOEXEC) != 0)
            throw Error(err::StorageFailure, QStringLiteral("Impossibile avviare il lettore Jet: %1")
                                                 .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int read() const { return fds_[0]; }
    int write() const { return fds_[1]; }
    void closeRead() {
        if (fds_[0] >= 0)
            ::close(fds_[0]);
        fds_[0] = -1;
    }
    void closeWrite() {
        if (fds_[1] >= 0)
            ::close(fds_[1]);
        fds_[1] = -1;
    }

private:
    int fds_[2] = {-1, -1};
};

// The start of what the library printed, to close an error with.
QString libraryText(const QByteArray& printed) {
    QString text = QString::fromUtf8(printed).simplified();
    if (text.isEmpty())
        return {};
    if (text.size() > kLibraryTextQuoted)
        text = text.left(kLibraryTextQuoted) + QStringLiteral("...");
    return QStringLiteral(" (la libreria Jet ha scritto: %1)").arg(text);
}

} // namespace

FileReport convertIsolated(const fs::path& jetFile, const fs::path& target, const TableProgress& progress,
                           std::chrono::milliseconds stallLimit) {
    Pipe messages;
    Pipe noise;
    std::fflush(nullptr); // nothing buffered in this process is written twice
    const pid_t pid = ::fork();
    if (pid < 0)
        throw Error(err::StorageFailure, QStringLiteral("Impossibile avviare il lettore Jet: %1")
                                             .arg(QString::fromLocal8Bit(std::strerror(errno))));
    if (pid == 0)
        runChild(jetFile, target, messages.write(), noise.write());
    messages.closeWrite();
    noise.closeWrite();

    using Clock = std::chrono::steady_clock;
    ChildOutput out;
    auto lastProgress = Clock::now();
    bool stopped = false;
    bool messagesOpen = true;
    bool noiseOpen = true;
    char buffer[16384];
    while (messagesOpen || noiseOpen) {
        pollfd fds[2] = {{messagesOpen ? messages.read() : -1, POLLIN, 0},
                         {noiseOpen ? noise.read() : -1, POLLIN, 0}};
        const int ready = ::poll(fds, 2, 200);
        if (ready < 0 && errno != EINTR)
            break;
        if (fds[0].revents) {
            const ssize_t n = ::read(messages.read(), buffer, sizeof buffer);
            if (n > 0) {
                out.pending.append(buffer, n);
                takeMessages(out, progress);
                lastProgress = Clock::now();
            } else if (n == 0 || errno != EINTR) {
                messagesOpen = false;
            }
        }
        if (fds[1].revents) {
            const ssize_t n = ::read(noise.read(), buffer, sizeof buffer);
            if (n > 0 && out.library.size() < kLibraryTextKept)
                out.library.append(buffer, std::min<qsizetype>(n, kLibraryTextKept - out.library.size()));
            else if (n == 0 || (n < 0 && errno != EINTR))
                noiseOpen = false;
        }
        // Printing is not progress: a library that loops may print without end.
        if (!stopped && Clock::now() - lastProgress > stallLimit) {
            ::kill(pid, SIGKILL);
            stopped = true;
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    FileReport report;
    if (out.report && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        report = *out.report;
        if (!report.carried())
            report.error += libraryText(out.library);
    } else if (stopped) {
        report.error =
            QStringLiteral("la libreria Jet non è andata avanti su questo file per %1 s ed è stata "
                           "fermata (il file è probabilmente danneggiato)%2")
                .arg(stallLimit.count() / 1000.0)
                .arg(libraryText(out.library));
    } else if (WIFSIGNALED(status)) {
        report.error =
            QStringLiteral("la libreria Jet si è fermata su questo file con il segnale %1 (il file "
                           "è probabilmente danneggiato)%2")
                .arg(WTERMSIG(status))
                .arg(libraryText(out.library));
    } else {
        report.error = QStringLiteral("il lettore Jet è finito senza un resoconto (stato di uscita %1)%2")
                           .arg(WIFEXITED(status) ? WEXITSTATUS(status) : -1)
                           .arg(libraryText(out.library));
    }
    if (!report.carried()) {
        std::error_code ignored;
        fs::remove(target, ignored);
    }
    return report;
}

} // namespace rp::import
