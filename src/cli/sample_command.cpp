/*
 * Builds the command that writes a sample installation into a folder. sampleCommand() fills a
 * Command with names, help texts and options and sets writeSample as its run function. writeSample
 * turns the parsed arguments into SampleOptions, has the installation written and prints where its
 * parts are and how to start the program on it. Both take their defaults from a fresh
 * SampleOptions, so the figures in the help are the ones applied.
 */
#include "cli/sample_command.h"

#include "cli/console_window.h"
#include "platform/error.h"
#include "platform/host_path_text.h"
#include "platform/years.h"
#include "sample/sample_installation.h"

namespace rp::cli {

namespace {

// Options are read before guardedCommand is entered, so a UsageError raised here goes to this
// function's caller and nothing has been written yet.
int writeSample(const Arguments& args, const Console& console) {
    archive::SampleOptions options;
    // Each option falls back to the value SampleOptions already holds. The largest bound among the
    // cast options, 100'000'000, is below the int limit of 2'147'483'647, so a number within its
    // bounds survives the cast.
    options.companies = static_cast<int>(args.number(QStringLiteral("companies"), 0, 10, options.companies));
    options.articles =
        static_cast<int>(args.number(QStringLiteral("articles"), 0, 10'000'000, options.articles));
    options.stockMovements =
        args.number(QStringLiteral("stock-movements"), 0, 1'000'000'000, options.stockMovements);
    options.accountingMovements = static_cast<int>(
        args.number(QStringLiteral("accounting-movements"), 0, 100'000'000, options.accountingMovements));
    options.dueDates =
        static_cast<int>(args.number(QStringLiteral("due-dates"), 0, 10'000'000, options.dueDates));
    options.causals = static_cast<int>(args.number(QStringLiteral("causals"), 0, 99, options.causals));
    // The seed may take any unsigned 64-bit value, up to 18446744073709551615. Base 10 is fixed,
    // so "010" reads as ten and "0x10" is refused.
    if (args.isSet(QStringLiteral("seed"))) {
        const QString text = args.value(QStringLiteral("seed"));
        bool ok = false;
        options.seed = text.toULongLong(&ok, 10);
        // toULongLong accepts a leading plus sign; without the second test "+5" would pass as 5.
        if (!ok || text.startsWith(u'+'))
            throw UsageError(
                QStringLiteral("--seed vuole un numero intero non negativo, non '%1'").arg(text));
    }
    // front() needs at least one positional. Nothing here checks for it: the function relies on
    // CARTELLA being declared in sampleCommand().
    const QString dir = args.positional().front();
    return guardedCommand(kProgram + QStringLiteral(" sample"), console, [&] {
        const archive::SampleInstallation sample =
            archive::writeSampleInstallation(hostPathFromText(dir), options);
        const QString ini = hostPathText(sample.settingsFile);
        // One arg() call with all the texts replaces the markers in a single pass, so a path that
        // itself contains "%2" is printed as it is. %6 appears three times and receives the
        // settings path each time.
        putText(console.out,
                QStringLiteral("Installazione di esempio scritta in %1\n"
                               "  C: è %2\n"
                               "  radice dell'installazione %3, %4 aziende con gli archivi del %5\n"
                               "  impostazioni in %6 (leggibili solo dal proprietario)\n"
                               "Per usarla:\n"
                               "  RIAPERTURA_CONFIG=%6 riapertura\n"
                               "  RIAPERTURA_CONFIG=%6 %7 run\n")
                    .arg(hostPathText(sample.settingsFile.parent_path()), hostPathText(sample.driveC),
                         sample.root, QString::number(options.companies), closingYearText(), ini, kProgram));
        return exit_status::Ok;
    });
}

} // namespace

Command sampleCommand() {
    Command c;
    c.name = QStringLiteral("sample");
    c.summary = QStringLiteral("scrive un'installazione di esempio, per prove e dimostrazioni");
    c.description = QStringLiteral(
        "Scrive in CARTELLA un'installazione di esempio completa: CARTELLA/drive_c con il database di "
        "sistema, i file di gruppo di lavoro e gli archivi delle aziende dell'esercizio che si chiude "
        "(quello prima del nuovo), e CARTELLA/riapertura.ini (leggibile solo dal proprietario) che vi fa "
        "puntare C:. Poi RIAPERTURA_CONFIG=CARTELLA/riapertura.ini riapertura lavora su di essa.");
    c.positionals = {{QStringLiteral("CARTELLA"), QStringLiteral("dove scrivere l'installazione")}};
    const archive::SampleOptions defaults;
    auto perCompany = [](const char* what, qint64 fallback) {
        return QStringLiteral("%1 per azienda (predefinito %2)").arg(QLatin1String(what)).arg(fallback);
    };
    // The names must match those writeSample looks up, and the ranges quoted in the texts (0 to
    // 10, 0 to 99) must follow the bounds it passes.
    c.options = {
        {{QStringLiteral("companies")},
         QStringLiteral("N"),
         QStringLiteral("aziende, da 0 a 10 (predefinito %1)").arg(defaults.companies)},
        {{QStringLiteral("articles")}, QStringLiteral("N"), perCompany("articoli", defaults.articles)},
        {{QStringLiteral("stock-movements")},
         QStringLiteral("N"),
         perCompany("movimenti di magazzino", defaults.stockMovements)},
        {{QStringLiteral("accounting-movements")},
         QStringLiteral("N"),
         perCompany("movimenti contabili", defaults.accountingMovements)},
        {{QStringLiteral("due-dates")}, QStringLiteral("N"), perCompany("scadenze", defaults.dueDates)},
        {{QStringLiteral("causals")},
         QStringLiteral("N"),
         QStringLiteral("causali ordinarie oltre ai casi fissi, da 0 a 99 (predefinito %1)")
             .arg(defaults.causals)},
        {{QStringLiteral("seed")},
         QStringLiteral("S"),
         QStringLiteral("seme dei valori casuali: stesso seme, stessi archivi (predefinito %1)")
             .arg(defaults.seed)},
    };
    // These are plain numbers, while writeSample returns exit_status::Ok: a change to the statuses
    // has to be made here too.
    c.exitStatuses = {
        {0, QStringLiteral("installazione scritta")},
        {2, QStringLiteral("non scritta (il messaggio dice perché)")},
    };
    c.run = writeSample;
    return c;
}

} // namespace rp::cli
