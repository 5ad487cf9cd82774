#include "cli/restore_command.h"
#include "cli/run_command.h"
#include "cli/sample_command.h"
#include "platform/clock.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <cstring>

namespace {

struct Command {
    const char* name;
    int (*run)(const QStringList& args, std::FILE* out, std::FILE* err);
    const char* (*usage)();
};

int sample(const QStringList& args, std::FILE* out, std::FILE* err) {
    return rp::cli::sampleCommand(args, out, err);
}

int run(const QStringList& args, std::FILE* out, std::FILE* err) {
    return rp::cli::runCommand(args, stdin, out, err);
}

int restore(const QStringList& args, std::FILE* out, std::FILE* err) {
    return rp::cli::restoreCommand(args, stdin, out, err);
}

// The console front end's commands.
const Command kCommands[] = {
    {"run", run, rp::cli::runUsage},
    {"sample", sample, rp::cli::sampleUsage},
    {"restore", restore, rp::cli::restoreUsage},
};

int usage() {
    std::fputs("usage:\n", stderr);
    for (const Command& c : kCommands) {
        std::fputs("  ", stderr);
        std::fputs(c.usage(), stderr);
        std::fputs("\n", stderr);
    }
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    rp::Clock::cacheLocalTimeZone();
    QCoreApplication app(argc, argv);
    const QStringList words = QCoreApplication::arguments().mid(1);
    if (words.isEmpty())
        return usage();
    for (const Command& c : kCommands) {
        if (words.front() == QLatin1String(c.name))
            return c.run(words.mid(1), stdout, stderr);
    }
    std::fprintf(stderr, "riapertura-cli: unknown command '%s'\n", words.front().toLocal8Bit().constData());
    return usage();
}
