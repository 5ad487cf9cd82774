#include "cli/installation_options.h"

namespace rp::cli {

namespace {

const QString kSource = QStringLiteral("source");
const QString kLegacyFolder = QStringLiteral("legacy-folder");

} // namespace

std::vector<Option> installationOptions() {
    return {
        {{kSource},
         QStringLiteral("LOCAL|SERVER"),
         QStringLiteral("la sorgente dati (predefinita LOCAL); SERVER prende la radice dell'installazione "
                        "dal database di sistema")},
        {{kLegacyFolder}, QString(), QStringLiteral("usa la cartella Ulmo (come la casella della finestra)")},
    };
}

int sourcePosition(const Arguments& args) {
    if (!args.isSet(kSource))
        return 0;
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
