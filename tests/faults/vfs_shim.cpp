// Storage faults for the fault suite, loaded into the console front end with LD_PRELOAD.
//
// A constructor registers, as the default SQLite VFS, a wrapper over the real default
// one. Every write, sync, truncation and file deletion that SQLite asks for, and every
// rename() of the process (the folder copy puts each copied file in place with one),
// is an event (renameat2() too), counted from 1. The environment says what happens at event k:
//
//   RP_FAULT_MODE    count (default): only count;
//                    kill: SIGKILL the process just before event k is carried out;
//                    fail: event k is not carried out and reports a failure;
//                    stop: the process stops itself (SIGSTOP) at event k, and carries it out
//                    once continued.
//   RP_FAULT_AT      k.
//   RP_FAULT_ERROR   fail mode: "full" (a write reports SQLITE_FULL, a rename ENOSPC) or
//                    "ioerr" (SQLITE_IOERR_WRITE / _FSYNC / _TRUNCATE / _DELETE, a rename EIO).
//   RP_FAULT_STICKY  "1": every event from k on fails too (a disk that stays full).
//   RP_FAULT_NO_EXCHANGE "1": renameat2() with RENAME_EXCHANGE reports EINVAL, as on a file
//                    system that cannot swap two names.
//   RP_FAULT_KILL_ON_PATH  kill mode: instead of event k, the first stat() or lstat() of a
//                    path holding this text (a point where nothing is written).
//   RP_FAULT_REPORT  a file that receives "events=N fired=0|1 event=<kind> <file>": at exit,
//                    or just before the kill.
//   RP_FAULT_TRACE   a file that receives one line per event: its number, its kind, how many
//                    bytes the standard output held at that moment, and the file concerned;
//                    the test tells from the output which step was working at each event.
//
// Two answers of a full disk that are no events (not counted, whatever the mode):
//   RP_FAULT_FREE_BYTES  once a fault has been carried out (fail mode), statvfs() reports this
//                        many bytes free: a disk that has filled up under the run.
//   RP_FAULT_FULL_PATH   write() to a file whose path holds this text fails with ENOSPC.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

enum class Mode { Count, Kill, Fail, Stop };
enum class Kind { Write, Sync, Truncate, Delete, Rename };

const char* kindName(Kind k) {
    switch (k) {
    case Kind::Write:
        return "write";
    case Kind::Sync:
        return "sync";
    case Kind::Truncate:
        return "truncate";
    case Kind::Delete:
        return "delete";
    case Kind::Rename:
        return "rename";
    }
    return "?";
}

struct Config {
    Mode mode = Mode::Count;
    long at = 0;
    bool full = false;
    bool sticky = false;
    const char* killOnPath = nullptr;
    const char* report = nullptr;
    int trace = -1;
};

Config config;
std::atomic<long> events{0};
std::atomic<bool> fired{false};
char firstFault[1024] = "";

void writeReport() {
    if (!config.report)
        return;
    char text[1200];
    const int n = std::snprintf(text, sizeof text, "events=%ld\nfired=%d\nevent=%s\n", events.load(),
                                fired.load() ? 1 : 0, firstFault);
    const int fd = ::open(config.report, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (n > 0 && ::write(fd, text, static_cast<size_t>(n)) < 0) {
        // nothing to do: the test sees a missing or short report
    }
    ::close(fd);
}

void note(Kind kind, const char* path) {
    std::snprintf(firstFault, sizeof firstFault, "%s %s", kindName(kind), path ? path : "(temp)");
}

[[noreturn]] void killNow() {
    fired = true;
    writeReport();
    ::kill(::getpid(), SIGKILL);
    std::abort(); // not reached
}

void trace(long n, Kind kind, const char* path) {
    struct stat out {};
    if (::fstat(1, &out) != 0)
        out.st_size = -1;
    char line[1200];
    const int size = std::snprintf(line, sizeof line, "%ld %s %lld %s\n", n, kindName(kind),
                                   static_cast<long long>(out.st_size), path ? path : "(temp)");
    if (size > 0 && ::write(config.trace, line, static_cast<size_t>(size)) < 0) {
        // a short trace shows in the test
    }
}

// Counts one event; true when it must fail.
bool event(Kind kind, const char* path) {
    const long n = ++events;
    if (config.trace >= 0)
        trace(n, kind, path);
    if (config.at <= 0)
        return false;
    if (config.mode == Mode::Kill && !config.killOnPath && n == config.at) {
        note(kind, path);
        killNow();
    }
    if (config.mode == Mode::Stop && n == config.at) {
        note(kind, path);
        fired = true;
        ::raise(SIGSTOP);
    }
    if (config.mode == Mode::Fail && (n == config.at || (config.sticky && n > config.at))) {
        if (!fired.exchange(true))
            note(kind, path);
        return true;
    }
    return false;
}

int failure(Kind kind) {
    switch (kind) {
    case Kind::Write:
        return config.full ? SQLITE_FULL : SQLITE_IOERR_WRITE;
    case Kind::Sync:
        return SQLITE_IOERR_FSYNC;
    case Kind::Truncate:
        return config.full ? SQLITE_FULL : SQLITE_IOERR_TRUNCATE;
    case Kind::Delete:
        return SQLITE_IOERR_DELETE;
    case Kind::Rename:
        break;
    }
    return SQLITE_IOERR;
}

// ---- the wrapping VFS ----

sqlite3_vfs* realVfs = nullptr;
sqlite3_vfs shimVfs;

// SQLite allocates szOsFile bytes: this header, then the real VFS's own file object.
struct ShimFile {
    sqlite3_file base;
    sqlite3_file* real;
    const char* name; // valid until xClose
};

sqlite3_file* realOf(sqlite3_file* f) {
    return reinterpret_cast<ShimFile*>(f)->real;
}

int shimClose(sqlite3_file* f) {
    return realOf(f)->pMethods->xClose(realOf(f));
}
int shimRead(sqlite3_file* f, void* buf, int amount, sqlite3_int64 offset) {
    return realOf(f)->pMethods->xRead(realOf(f), buf, amount, offset);
}
int shimWrite(sqlite3_file* f, const void* buf, int amount, sqlite3_int64 offset) {
    if (event(Kind::Write, reinterpret_cast<ShimFile*>(f)->name))
        return failure(Kind::Write);
    return realOf(f)->pMethods->xWrite(realOf(f), buf, amount, offset);
}
int shimTruncate(sqlite3_file* f, sqlite3_int64 size) {
    if (event(Kind::Truncate, reinterpret_cast<ShimFile*>(f)->name))
        return failure(Kind::Truncate);
    return realOf(f)->pMethods->xTruncate(realOf(f), size);
}
int shimSync(sqlite3_file* f, int flags) {
    if (event(Kind::Sync, reinterpret_cast<ShimFile*>(f)->name))
        return failure(Kind::Sync);
    return realOf(f)->pMethods->xSync(realOf(f), flags);
}
int shimFileSize(sqlite3_file* f, sqlite3_int64* size) {
    return realOf(f)->pMethods->xFileSize(realOf(f), size);
}
int shimLock(sqlite3_file* f, int level) {
    return realOf(f)->pMethods->xLock(realOf(f), level);
}
int shimUnlock(sqlite3_file* f, int level) {
    return realOf(f)->pMethods->xUnlock(realOf(f), level);
}
int shimCheckReservedLock(sqlite3_file* f, int* out) {
    return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out);
}
int shimFileControl(sqlite3_file* f, int op, void* arg) {
    return realOf(f)->pMethods->xFileControl(realOf(f), op, arg);
}
int shimSectorSize(sqlite3_file* f) {
    return realOf(f)->pMethods->xSectorSize(realOf(f));
}
int shimDeviceCharacteristics(sqlite3_file* f) {
    return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f));
}
int shimShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return realOf(f)->pMethods->xShmMap(realOf(f), region, size, extend, out);
}
int shimShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return realOf(f)->pMethods->xShmLock(realOf(f), offset, n, flags);
}
void shimShmBarrier(sqlite3_file* f) {
    realOf(f)->pMethods->xShmBarrier(realOf(f));
}
int shimShmUnmap(sqlite3_file* f, int deleteFlag) {
    return realOf(f)->pMethods->xShmUnmap(realOf(f), deleteFlag);
}
int shimFetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
    return realOf(f)->pMethods->xFetch(realOf(f), offset, amount, out);
}
int shimUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) {
    return realOf(f)->pMethods->xUnfetch(realOf(f), offset, p);
}

// One method table per version, so that SQLite never calls a method the real file lacks.
sqlite3_io_methods methodsOfVersion(int version) {
    sqlite3_io_methods m{};
    m.iVersion = version;
    m.xClose = shimClose;
    m.xRead = shimRead;
    m.xWrite = shimWrite;
    m.xTruncate = shimTruncate;
    m.xSync = shimSync;
    m.xFileSize = shimFileSize;
    m.xLock = shimLock;
    m.xUnlock = shimUnlock;
    m.xCheckReservedLock = shimCheckReservedLock;
    m.xFileControl = shimFileControl;
    m.xSectorSize = shimSectorSize;
    m.xDeviceCharacteristics = shimDeviceCharacteristics;
    if (version >= 2) {
        m.xShmMap = shimShmMap;
        m.xShmLock = shimShmLock;
        m.xShmBarrier = shimShmBarrier;
        m.xShmUnmap = shimShmUnmap;
    }
    if (version >= 3) {
        m.xFetch = shimFetch;
        m.xUnfetch = shimUnfetch;
    }
    return m;
}

const sqlite3_io_methods methods[3] = {methodsOfVersion(1), methodsOfVersion(2), methodsOfVersion(3)};

int shimOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    auto* shim = reinterpret_cast<ShimFile*>(f);
    shim->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + sizeof(ShimFile));
    shim->name = name;
    shim->real->pMethods = nullptr;
    const int rc = realVfs->xOpen(realVfs, name, shim->real, flags, outFlags);
    if (shim->real->pMethods) {
        const int version = shim->real->pMethods->iVersion;
        f->pMethods = &methods[version >= 3 ? 2 : version >= 2 ? 1 : 0];
    } else {
        f->pMethods = nullptr;
    }
    return rc;
}

int shimDelete(sqlite3_vfs*, const char* name, int syncDir) {
    if (event(Kind::Delete, name))
        return failure(Kind::Delete);
    return realVfs->xDelete(realVfs, name, syncDir);
}
int shimAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    return realVfs->xAccess(realVfs, name, flags, out);
}
int shimFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return realVfs->xFullPathname(realVfs, name, size, out);
}
void* shimDlOpen(sqlite3_vfs*, const char* name) {
    return realVfs->xDlOpen(realVfs, name);
}
void shimDlError(sqlite3_vfs*, int size, char* out) {
    realVfs->xDlError(realVfs, size, out);
}
void (*shimDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return realVfs->xDlSym(realVfs, handle, symbol);
}
void shimDlClose(sqlite3_vfs*, void* handle) {
    realVfs->xDlClose(realVfs, handle);
}
int shimRandomness(sqlite3_vfs*, int size, char* out) {
    return realVfs->xRandomness(realVfs, size, out);
}
int shimSleep(sqlite3_vfs*, int micros) {
    return realVfs->xSleep(realVfs, micros);
}
int shimCurrentTime(sqlite3_vfs*, double* out) {
    return realVfs->xCurrentTime(realVfs, out);
}
int shimGetLastError(sqlite3_vfs*, int size, char* out) {
    return realVfs->xGetLastError ? realVfs->xGetLastError(realVfs, size, out) : 0;
}
int shimCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
    return realVfs->xCurrentTimeInt64(realVfs, out);
}

long numberFromEnv(const char* name) {
    const char* text = std::getenv(name);
    return text ? std::strtol(text, nullptr, 10) : 0;
}

bool envIs(const char* name, const char* value) {
    const char* text = std::getenv(name);
    return text && std::strcmp(text, value) == 0;
}

__attribute__((constructor)) void installShim() {
    if (envIs("RP_FAULT_MODE", "kill"))
        config.mode = Mode::Kill;
    else if (envIs("RP_FAULT_MODE", "fail"))
        config.mode = Mode::Fail;
    else if (envIs("RP_FAULT_MODE", "stop"))
        config.mode = Mode::Stop;
    config.at = numberFromEnv("RP_FAULT_AT");
    config.full = envIs("RP_FAULT_ERROR", "full");
    config.sticky = envIs("RP_FAULT_STICKY", "1");
    config.killOnPath = std::getenv("RP_FAULT_KILL_ON_PATH");
    if (config.killOnPath && !*config.killOnPath)
        config.killOnPath = nullptr;
    config.report = std::getenv("RP_FAULT_REPORT");
    if (const char* file = std::getenv("RP_FAULT_TRACE"))
        config.trace = ::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);

    realVfs = sqlite3_vfs_find(nullptr);
    if (!realVfs)
        return;
    shimVfs = sqlite3_vfs{};
    shimVfs.iVersion = realVfs->iVersion < 2 ? realVfs->iVersion : 2;
    shimVfs.szOsFile = static_cast<int>(sizeof(ShimFile)) + realVfs->szOsFile;
    shimVfs.mxPathname = realVfs->mxPathname;
    shimVfs.zName = "rp_fault_shim";
    shimVfs.xOpen = shimOpen;
    shimVfs.xDelete = shimDelete;
    shimVfs.xAccess = shimAccess;
    shimVfs.xFullPathname = shimFullPathname;
    shimVfs.xDlOpen = shimDlOpen;
    shimVfs.xDlError = shimDlError;
    shimVfs.xDlSym = shimDlSym;
    shimVfs.xDlClose = shimDlClose;
    shimVfs.xRandomness = shimRandomness;
    shimVfs.xSleep = shimSleep;
    shimVfs.xCurrentTime = shimCurrentTime;
    shimVfs.xGetLastError = shimGetLastError;
    shimVfs.xCurrentTimeInt64 = shimCurrentTimeInt64;
    sqlite3_vfs_register(&shimVfs, 1);
}

__attribute__((destructor)) void reportAtExit() {
    writeReport();
}

template <class F> F realFunction(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

void killOnPath(const char* path) {
    if (config.mode == Mode::Kill && config.killOnPath && path && std::strstr(path, config.killOnPath)) {
        std::snprintf(firstFault, sizeof firstFault, "stat %s", path);
        killNow();
    }
}

} // namespace

// rename(): the folder copy puts every copied file in place with it.
extern "C" int rename(const char* from, const char* to) noexcept {
    using Rename = int (*)(const char*, const char*);
    static const Rename real = realFunction<Rename>("rename");
    if (event(Kind::Rename, to)) {
        errno = config.full ? ENOSPC : EIO;
        return -1;
    }
    return real(from, to);
}

// renameat2(): the restore swaps its checked copy with the data folder (RENAME_EXCHANGE).
// RP_FAULT_NO_EXCHANGE=1 stands for a file system that cannot swap: EINVAL, and no event.
extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to,
                         unsigned int flags) noexcept {
    using Rename2 = int (*)(int, const char*, int, const char*, unsigned int);
    static const Rename2 real = realFunction<Rename2>("renameat2");
    static const bool noExchange = envIs("RP_FAULT_NO_EXCHANGE", "1");
    if (noExchange && (flags & RENAME_EXCHANGE)) {
        errno = EINVAL;
        return -1;
    }
    if (event(Kind::Rename, to)) {
        errno = config.full ? ENOSPC : EIO;
        return -1;
    }
    return real(fromDir, from, toDir, to, flags);
}

// stat() and lstat(): only watched for the kill at a path.
extern "C" int stat(const char* path, struct stat* out) noexcept {
    using Stat = int (*)(const char*, struct stat*);
    static const Stat real = realFunction<Stat>("stat");
    killOnPath(path);
    return real(path, out);
}

extern "C" int lstat(const char* path, struct stat* out) noexcept {
    using Stat = int (*)(const char*, struct stat*);
    static const Stat real = realFunction<Stat>("lstat");
    killOnPath(path);
    return real(path, out);
}

// write(): fails with ENOSPC on a file whose path holds RP_FAULT_FULL_PATH.
extern "C" ssize_t write(int fd, const void* buf, size_t count) {
    using Write = ssize_t (*)(int, const void*, size_t);
    static const Write real = realFunction<Write>("write");
    static const char* const full = std::getenv("RP_FAULT_FULL_PATH");
    if (full && *full && count > 0) {
        char link[64];
        char target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        if (n > 0) {
            target[n] = '\0';
            if (std::strstr(target, full)) {
                errno = ENOSPC;
                return -1;
            }
        }
    }
    return real(fd, buf, count);
}

// statvfs(): RP_FAULT_FREE_BYTES stands for the free space of every file system.
namespace {
template <class Info> void reportFree(Info* out) {
    static const char* const text = std::getenv("RP_FAULT_FREE_BYTES");
    if (!text || !*text || !out || !fired.load())
        return;
    const unsigned long long bytes = std::strtoull(text, nullptr, 10);
    const unsigned long long unit = out->f_frsize ? out->f_frsize : 4096;
    out->f_bavail = bytes / unit;
    out->f_bfree = bytes / unit;
}
} // namespace

extern "C" int statvfs(const char* path, struct statvfs* out) noexcept {
    using Statvfs = int (*)(const char*, struct statvfs*);
    static const Statvfs real = realFunction<Statvfs>("statvfs");
    const int rc = real(path, out);
    if (rc == 0)
        reportFree(out);
    return rc;
}

extern "C" int statvfs64(const char* path, struct statvfs64* out) noexcept {
    using Statvfs = int (*)(const char*, struct statvfs64*);
    static const Statvfs real = realFunction<Statvfs>("statvfs64");
    const int rc = real(path, out);
    if (rc == 0)
        reportFree(out);
    return rc;
}
