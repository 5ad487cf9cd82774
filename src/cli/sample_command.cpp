#include "cli/sample_command.h"

#include "cli/console_window.h"
#include "platform/error.h"
#include "platform/years.h"
#include "sample/sample_installation.h"

#include <optional>

namespace rp::cli {

namespace {

constexpr int kFailureStatus = 2;

// A whole decimal number between lo and hi.
std::optional<qint64> parseCount(const QString& text, qint64 lo, qint64 hi) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok || value < lo || value > hi || text.startsWith(QLatin1Char('+')))
        return std::nullopt;
    return value;
}

} // namespace

const char* sampleUsage() {
    return "riapertura-cli sample DIR [--companies N] [--articles N] [--stock-movements N] "
           "[--accounting-movements N] [--due-dates N] [--causals N] [--seed S]";
}

int sampleCommand(const QStringList& args, std::FILE* out, std::FILE* err) {
    auto usage = [err](const QString& problem) {
        putText(err, QStringLiteral("riapertura-cli sample: %1\nusage: %2\n")
                         .arg(problem, QString::fromLatin1(sampleUsage())));
        return kFailureStatus;
    };

    archive::SampleOptions options;
    QString dir;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& word = args[i];
        if (!word.startsWith(QStringLiteral("--"))) {
            if (!dir.isEmpty())
                return usage(QStringLiteral("more than one folder given ('%1')").arg(word));
            dir = word;
            continue;
        }
        if (i + 1 >= args.size())
            return usage(QStringLiteral("%1 needs a value").arg(word));
        const QString value = args[++i];
        auto count = [&](qint64 hi) {
            return parseCount(value, 0, hi);
        };
        if (word == QLatin1String("--companies")) {
            const auto n = parseCount(value, 0, 10);
            if (!n)
                return usage(
                    QStringLiteral("--companies must be a number from 0 to 10, not '%1'").arg(value));
            options.companies = static_cast<int>(*n);
        } else if (word == QLatin1String("--articles")) {
            const auto n = count(10'000'000);
            if (!n)
                return usage(
                    QStringLiteral("--articles must be a number from 0 to 10000000, not '%1'").arg(value));
            options.articles = static_cast<int>(*n);
        } else if (word == QLatin1String("--stock-movements")) {
            const auto n = count(1'000'000'000);
            if (!n)
                return usage(
                    QStringLiteral("--stock-movements must be a number from 0 to 1000000000, not '%1'")
                        .arg(value));
            options.stockMovements = *n;
        } else if (word == QLatin1String("--accounting-movements")) {
            const auto n = count(100'000'000);
            if (!n)
                return usage(
                    QStringLiteral("--accounting-movements must be a number from 0 to 100000000, not '%1'")
                        .arg(value));
            options.accountingMovements = static_cast<int>(*n);
        } else if (word == QLatin1String("--due-dates")) {
            const auto n = count(10'000'000);
            if (!n)
                return usage(
                    QStringLiteral("--due-dates must be a number from 0 to 10000000, not '%1'").arg(value));
            options.dueDates = static_cast<int>(*n);
        } else if (word == QLatin1String("--causals")) {
            const auto n = count(99);
            if (!n)
                return usage(QStringLiteral("--causals must be a number from 0 to 99, not '%1'").arg(value));
            options.causals = static_cast<int>(*n);
        } else if (word == QLatin1String("--seed")) {
            bool ok = false;
            const quint64 seed = value.toULongLong(&ok, 10);
            if (!ok || value.startsWith(QLatin1Char('+')))
                return usage(QStringLiteral("--seed must be a whole number, not '%1'").arg(value));
            options.seed = seed;
        } else {
            return usage(QStringLiteral("unknown option '%1'").arg(word));
        }
    }
    if (dir.isEmpty())
        return usage(QStringLiteral("the folder DIR is missing"));

    try {
        const archive::SampleInstallation sample =
            archive::writeSampleInstallation(dir.toStdString(), options);
        const QString ini = QString::fromStdString(sample.settingsFile.string());
        putText(out, QStringLiteral("Sample installation written to %1\n"
                                    "  C: is %2\n"
                                    "  installation root %3, %4 companies with their %5 archives\n"
                                    "Use it with:\n"
                                    "  RIAPERTURA_CONFIG=%6 riapertura\n")
                         .arg(QString::fromStdString(sample.settingsFile.parent_path().string()),
                              QString::fromStdString(sample.driveC.string()), sample.root,
                              QString::number(options.companies), closingYearText(), ini));
        return 0;
    } catch (const Error& e) {
        putText(err, QStringLiteral("riapertura-cli sample: %1\n").arg(e.description()));
    } catch (const std::exception& e) {
        putText(err, QStringLiteral("riapertura-cli sample: %1\n").arg(QString::fromLocal8Bit(e.what())));
    }
    return kFailureStatus;
}

} // namespace rp::cli
