#include "import/isolated_conversion.h"

#include "import/jet_file.h"
#include "platform/error.h"

#include <QByteArray>
#include <QJsonDocument>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace rp::import {

namespace {

constexpr qsizetype kLibraryTextKept = 4096;    // of what the library printed
constexpr qsizetype kLibraryTextQuoted = 160;   // of that, in an error
constexpr int kMessagesFd = 3;                  // the child's end of the message pipe
constexpr rlim_t kMemoryBase = rlim_t{2} << 30; // the reader's address space beyond twice its file
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

const QString kReportInternalFault = QStringLiteral(
    "è un difetto dell'importazione, non del file: segnalarlo agli sviluppatori di riapertura allegando "
    "il file e questo riepilogo");

// One compact JSON object per line: {"table":...,"rows":...,"recorded":...},
// {"phase":...,"table":...}, {"fault":"library"|"import"} or {"report":{...}}.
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

// A fault signal in the child: one line saying whose code it struck, then the signal's own end.
void faultHandler(int number) {
    static const char library[] = "{\"fault\":\"library\"}\n";
    static const char ours[] = "{\"fault\":\"import\"}\n";
    const bool inLibrary = insideJetLibrary();
    [[maybe_unused]] const ssize_t n = inLibrary ? ::write(kMessagesFd, library, sizeof library - 1)
                                                 : ::write(kMessagesFd, ours, sizeof ours - 1);
    ::signal(number, SIG_DFL);
    ::raise(number);
}

void installFaultHandlers() {
    // Its own stack, so that a fault from a stack that has run out is still reported.
    static char stack[64 * 1024];
    stack_t alternate{};
    alternate.ss_sp = stack;
    alternate.ss_size = sizeof stack;
    ::sigaltstack(&alternate, nullptr);
    struct sigaction action {};
    action.sa_handler = faultHandler;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int number : kFaultSignals)
        ::sigaction(number, &action, nullptr);
}

// The child keeps standard input (from /dev/null), its output and error (the noise pipe) and the
// message pipe as descriptor 3; every other descriptor of the parent (its log, its archives,
// the other pipes) is closed.
void keepOnlyPipes(int messages, int noise) {
    const int m = ::fcntl(messages, F_DUPFD, 10);
    const int n = ::fcntl(noise, F_DUPFD, 10);
    const int input = ::open("/dev/null", O_RDONLY);
    if (m < 0 || n < 0 || input < 0)
        ::_exit(2);
    ::dup2(input, STDIN_FILENO);
    ::dup2(n, STDOUT_FILENO);
    ::dup2(n, STDERR_FILENO);
    ::dup2(m, kMessagesFd);
    if (::close_range(kMessagesFd + 1, ~0U, 0) != 0) {
        for (int fd = kMessagesFd + 1, last = static_cast<int>(::sysconf(_SC_OPEN_MAX)); fd < last; ++fd)
            ::close(fd);
    }
}

// A damaged file can make the library allocate without end (a catalog that never closes): the
// reader's address space is bounded, so that it fails on its own instead of pressing the whole
// machine. The address and thread sanitizers reserve far more address space than they use: not
// bounded there.
void boundMemory(const fs::path& jetFile) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    std::error_code ec;
    const auto size = static_cast<rlim_t>(fs::file_size(jetFile, ec));
    const rlimit limit{kMemoryBase + 2 * size, kMemoryBase + 2 * size};
    ::setrlimit(RLIMIT_AS, &limit);
#else
    (void)jetFile;
#endif
}

[[noreturn]] void runChild(const fs::path& jetFile, const fs::path& target, int messages, int noise,
                           pid_t parent) {
    // The child dies with the import: killed or gone, it must not leave a reader holding the
    // file. The parent may already be gone before the request is made.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(1);
    // The library writes its warnings on the standard streams: they go to the parent, which keeps
    // them out of the console.
    keepOnlyPipes(messages, noise);
    installFaultHandlers();
    boundMemory(jetFile);
    FileReport report;
    Phase phase = Phase::Open;
    QString phaseTable;
    try {
        convertDatabase(
            jetFile, target, report,
            [](const QString& table, qint64 rows, qint64 recorded) {
                sendLine(kMessagesFd, QJsonObject{{"table", table}, {"rows", rows}, {"recorded", recorded}});
            },
            [&](Phase p, const QString& table) {
                phase = p;
                phaseTable = table;
                sendLine(kMessagesFd, QJsonObject{{"phase", phaseName(p)}, {"table", table}});
            });
    } catch (const Error& e) {
        report.error = e.description();
    } catch (const std::bad_alloc&) {
        report.error = QStringLiteral("la memoria non è bastata durante %1: il file dichiara dimensioni che "
                                      "non può avere (è probabilmente danneggiato)")
                           .arg(phaseText(phase, phaseTable));
    } catch (const std::exception& e) {
        report.error =
            QStringLiteral("errore interno durante %1 (%2): %3")
                .arg(phaseText(phase, phaseTable), QString::fromLocal8Bit(e.what()), kReportInternalFault);
    }
    sendLine(kMessagesFd, QJsonObject{{"report", toJson(report)}});
    // No exit handlers: they belong to the parent's state (its application object, its files).
    ::_exit(0);
}

// What the parent hears from the child.
struct ChildOutput {
    QByteArray pending; // an unfinished message line
    QByteArray library; // the start of what the library printed
    std::optional<FileReport> report;
    Phase phase = Phase::Open; // the last phase the child began
    QString phaseTable;
    QString fault; // "library" or "import" after a fault signal
};

void takeMessages(ChildOutput& out, const TableProgress& progress) {
    for (qsizetype end = out.pending.indexOf('\n'); end >= 0; end = out.pending.indexOf('\n')) {
        const QJsonObject message = QJsonDocument::fromJson(out.pending.left(end)).object();
        out.pending.remove(0, end + 1);
        if (message.contains(QLatin1String("report"))) {
            out.report = fileReportFromJson(message.value(QLatin1String("report")).toObject());
        } else if (message.contains(QLatin1String("fault"))) {
            out.fault = message.value(QLatin1String("fault")).toString();
        } else if (message.contains(QLatin1String("phase"))) {
            if (const std::optional<Phase> p = phaseNamed(message.value(QLatin1String("phase")).toString())) {
                out.phase = *p;
                out.phaseTable = message.value(QLatin1String("table")).toString();
            }
        } else if (progress)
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
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw Error(err::StorageFailure, QStringLiteral("Impossibile avviare il lettore Jet: %1")
                                             .arg(QString::fromLocal8Bit(std::strerror(errno))));
    if (pid == 0)
        runChild(jetFile, target, messages.write(), noise.write(), parent);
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
        report.error = QStringLiteral("la libreria Jet non è andata avanti per %1 s durante %2 ed è stata "
                                      "fermata: non riesce a leggere il file%3")
                           .arg(stallLimit.count() / 1000.0)
                           .arg(phaseText(out.phase, out.phaseTable), libraryText(out.library));
    } else if (WIFSIGNALED(status) && out.fault == QLatin1String("import")) {
        report.error =
            QStringLiteral("errore interno dell'importazione (segnale %1) durante %2: %3%4")
                .arg(WTERMSIG(status))
                .arg(phaseText(out.phase, out.phaseTable), kReportInternalFault, libraryText(out.library));
    } else if (WIFSIGNALED(status)) {
        report.error = QStringLiteral("la libreria Jet non è riuscita a leggere il file: si è fermata con il "
                                      "segnale %1 durante %2%3")
                           .arg(WTERMSIG(status))
                           .arg(phaseText(out.phase, out.phaseTable), libraryText(out.library));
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
