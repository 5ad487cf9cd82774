/*
 * Defines the options that choose the data source, the legacy folder and the year, and turns their
 * parsed values into what the commands use. Two readers return a value to the caller, while the
 * year is stored through chooseNewYear, so a command calls that one before any work that depends
 * on the year.
 */
#include "cli/installation_options.h"

#include "platform/years.h"

namespace rp::cli {

namespace {

// Both the option table and the functions that read it use these constants, so a renamed option
// changes in both places.
const QString kSource = QStringLiteral("source");
const QString kLegacyFolder = QStringLiteral("legacy-folder");
const QString kYear = QStringLiteral("anno");

} // namespace

std::vector<Option> installationOptions() {
    return {
        {{kSource},
         QStringLiteral("LOCAL|SERVER"),
         QStringLiteral("la sorgente dati (predefinita LOCAL); SERVER prende la radice dell'installazione "
                        "dal database di sistema")},
        {{kLegacyFolder}, QString(), QStringLiteral("usa la cartella Ulmo (come la casella della finestra)")},
        {{kYear},
         QStringLiteral("AAAA"),
         QStringLiteral("l'esercizio da aprire (chiude quello prima), al posto di [esercizio] nuovo del file "
                        "delle impostazioni o, se manca, dell'anno di oggi")},
    };
}

void chooseYearOption(const Arguments& args) {
    if (!args.isSet(kYear))
        return;
    // 0 marks a text that is not an acceptable year, so it can never be a valid result here.
    const int year = parseNewYear(args.value(kYear));
    // One arg call fills all three places, so a typed value that itself contains %1 is shown as it
    // was given.
    if (year == 0)
        throw UsageError(QStringLiteral("--anno vuole un anno da %1 a %2, non '%3'")
                             .arg(QString::number(kFirstChoosableYear), QString::number(kLastChoosableYear),
                                  args.value(kYear)));
    chooseNewYear(year, YearSource::Option);
}

int sourcePosition(const Arguments& args) {
    if (!args.isSet(kSource))
        return 0;
    // Letter case is ignored: "server" gives 1 and "Local" gives 0, while an empty value matches
    // neither and is refused.
    const QString source = args.value(kSource);
    if (source.compare(QStringLiteral("LOCAL"), Qt::CaseInsensitive) == 0)
        return 0;
    if (source.compare(QStringLiteral("SERVER"), Qt::CaseInsensitive) == 0)
        return 1;
    throw UsageError(QStringLiteral("sorgente dati sconosciuta '%1' (LOCAL o SERVER)").arg(source));
}

bool legacyFolder(const Arguments& args) {
    return args.isSet(kLegacyFolder);
}

} // namespace rp::cli
