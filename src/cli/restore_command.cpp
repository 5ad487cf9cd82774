#include "cli/restore_command.h"

#include "cli/console_window.h"
#include "platform/error.h"
#include "platform/path_mapper.h"
#include "platform/settings.h"
#include "restore/data_folder_restore.h"
#include "restore/installation.h"
#include "restore/safety_copies.h"

#include <QLocale>
#include <optional>

namespace rp::cli {

namespace {

constexpr int kRestoredStatus = 0;
constexpr int kFailedStatus = 2;
constexpr int kAnsweredNoStatus = 3;
constexpr int kUsageStatus = 64;
constexpr int kSettingsStatus = 78;

struct RestoreArguments {
    QString from;
    bool list = false;
    bool assumeYes = false;
    int sourcePosition = 0; // 0 LOCAL, 1 SERVER
    bool legacyFolder = false;
};

// Reads the options; a message on `err` and nullopt when they are wrong.
std::optional<RestoreArguments> parseOptions(const QStringList& args, std::FILE* err) {
    RestoreArguments options;
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString word = args[i];
        QString value;
        const qsizetype eq = word.indexOf(u'=');
        const bool inlineValue = word.startsWith(QStringLiteral("--")) && eq > 0;
        if (inlineValue) {
            value = word.mid(eq + 1);
            word.truncate(eq);
        }
        const auto takeValue = [&]() -> bool {
            if (inlineValue)
                return true;
            if (i + 1 >= args.size())
                return false;
            value = args[++i];
            return true;
        };
        if (word == QStringLiteral("--list") && !inlineValue) {
            options.list = true;
        } else if (word == QStringLiteral("--yes") && !inlineValue) {
            options.assumeYes = true;
        } else if (word == QStringLiteral("--legacy-folder") && !inlineValue) {
            options.legacyFolder = true;
        } else if (word == QStringLiteral("--from")) {
            if (!takeValue() || value.isEmpty()) {
                putText(err, QStringLiteral("riapertura-cli restore: --from vuole il nome di una copia\n"));
                return std::nullopt;
            }
            options.from = value;
        } else if (word == QStringLiteral("--source")) {
            if (!takeValue() || (value.compare(QStringLiteral("LOCAL"), Qt::CaseInsensitive) != 0 &&
                                 value.compare(QStringLiteral("SERVER"), Qt::CaseInsensitive) != 0)) {
                putText(err, QStringLiteral("riapertura-cli restore: --source vuole LOCAL o SERVER\n"));
                return std::nullopt;
            }
            options.sourcePosition =
                value.compare(QStringLiteral("SERVER"), Qt::CaseInsensitive) == 0 ? 1 : 0;
        } else {
            putText(err, QStringLiteral("riapertura-cli restore: argomento sconosciuto '%1'\n").arg(args[i]));
            return std::nullopt;
        }
    }
    return options;
}

QString sizeText(qint64 bytes) {
    return QLocale(QLocale::Italian).formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

// The copies, newest first, each with the company archives it holds.
int listCopies(const QString& root, std::FILE* out) {
    const std::vector<restore::SafetyCopy> copies = restore::findSafetyCopies(toHostPath(root));
    if (copies.empty()) {
        putText(out, QStringLiteral("Nessuna copia di sicurezza in %1\n").arg(root));
        return kRestoredStatus;
    }
    QString text =
        QStringLiteral("Copie di sicurezza in %1 (la prima è quella che restore sceglie):\n").arg(root);
    for (const restore::SafetyCopy& c : copies) {
        text += QStringLiteral("  %1  del %2, ultima modifica %3, %4\n")
                    .arg(c.name, c.date.toString(QStringLiteral("dd/MM/yyyy")),
                         c.modified.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")),
                         sizeText(restore::folderBytes(c.folder)));
        QString company;
        QStringList years;
        const auto flush = [&] {
            if (!company.isEmpty())
                text += QStringLiteral("      %1: %2\n").arg(company, years.join(QStringLiteral(", ")));
            years.clear();
        };
        for (const restore::CompanyArchive& a : restore::companyArchives(c.folder)) {
            if (a.company != company)
                flush();
            company = a.company;
            years << QString::number(a.year);
        }
        flush();
        if (company.isEmpty())
            text += QStringLiteral("      nessun archivio di azienda\n");
    }
    putText(out, text);
    return kRestoredStatus;
}

void showRestored(const restore::RestoreResult& r, std::FILE* out, std::FILE* err) {
    QLocale italian(QLocale::Italian);
    QString text = QStringLiteral("Ripristino eseguito dalla copia di sicurezza %1 del %2.\n")
                       .arg(r.copyName, r.copyDate.toString(QStringLiteral("dd/MM/yyyy")));
    text += QStringLiteral("  Cartella dati: %1\n").arg(r.dataFolder);
    text += r.previousData.isEmpty()
                ? QStringLiteral("  Non c'era una cartella dati da conservare\n")
                : QStringLiteral("  Dati precedenti conservati in: %1\n").arg(r.previousData);
    text += QStringLiteral("  Archivi verificati (stesse tabelle e righe della copia):\n");
    for (const restore::RestoredDatabase& d : r.databases) {
        qint64 rows = 0;
        for (const db::TableRows& t : d.tables)
            rows += t.rows;
        text +=
            QStringLiteral("    %1: %2 %3, %4 %5\n")
                .arg(d.file, QString::number(d.tables.size()),
                     d.tables.size() == 1 ? QStringLiteral("tabella") : QStringLiteral("tabelle"),
                     italian.toString(rows), rows == 1 ? QStringLiteral("riga") : QStringLiteral("righe"));
    }
    text += QStringLiteral("  La copia %1 resta disponibile per un altro ripristino.\n").arg(r.copyName);
    putText(out, text);
    if (!r.logProblem.isEmpty())
        putText(err, QStringLiteral("riapertura-cli restore: attenzione, il ripristino non è registrato nel "
                                    "log: %1\n")
                         .arg(r.logProblem));
}

} // namespace

const char* restoreUsage() {
    return "riapertura-cli restore [--from NAME] [--list] [--yes] [--source LOCAL|SERVER] [--legacy-folder]";
}

int restoreCommand(const QStringList& args, std::FILE* in, std::FILE* out, std::FILE* err) {
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        putText(out, QStringLiteral("usage: %1\n").arg(QString::fromUtf8(restoreUsage())));
        return kRestoredStatus;
    }
    const std::optional<RestoreArguments> options = parseOptions(args, err);
    if (!options) {
        putText(err, QStringLiteral("usage: %1\n").arg(QString::fromUtf8(restoreUsage())));
        return kUsageStatus;
    }
    try {
        setSettings(Settings::load(Settings::configPath()));
    } catch (const Error& e) {
        putText(err, QStringLiteral("riapertura-cli restore: impostazioni non utilizzabili: %1\n")
                         .arg(e.description()));
        return kSettingsStatus;
    }

    try {
        const restore::Installation installation =
            restore::resolveInstallation(options->sourcePosition, options->legacyFolder);
        if (options->list)
            return listCopies(installation.root, out);
        ConsoleWindow window({in, out, err}, options->assumeYes, false);
        const restore::RestoreResult result =
            restore::restoreDataFolder({installation.root, installation.workgroup, options->from}, window);
        if (!result.confirmed) {
            putText(out, QStringLiteral("Ripristino annullato: nulla è stato cambiato\n"));
            return kAnsweredNoStatus;
        }
        showRestored(result, out, err);
        return kRestoredStatus;
    } catch (const Error& e) {
        putText(err, QStringLiteral("riapertura-cli restore: %1\n").arg(e.description()));
    } catch (const std::exception& e) {
        putText(err, QStringLiteral("riapertura-cli restore: %1\n").arg(QString::fromLocal8Bit(e.what())));
    }
    return kFailedStatus;
}

} // namespace rp::cli
