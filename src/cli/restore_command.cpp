/*
 * Registers the restore command, which lists an installation's safety copies or puts one back in
 * place of the data folder. The handler checks the options first, then does its work under
 * guardedCommand, so errors thrown there become status 2. Listing ends early; a restore goes
 * through a ConsoleWindow that carries the confirmation, and its result decides between status 0
 * and the command's own status for a refusal.
 */
#include "cli/restore_command.h"

#include "cli/console_window.h"
#include "cli/installation_options.h"
#include "platform/disk_space.h"
#include "platform/error.h"
#include "platform/path_mapper.h"
#include "restore/copy_choice.h"
#include "restore/data_folder_restore.h"
#include "restore/installation.h"
#include "restore/safety_copies.h"

namespace rp::cli {

namespace {

// Apart from 0 and 2, so a script can tell a declined restore from a done or failed one.
constexpr int kAnsweredNoStatus = 3;

// The copies, newest first, each with what it was taken before and the company archives it holds.
int listCopies(const QString& root, std::FILE* out) {
    putText(out, restore::copyListText(root, restore::describeCopies(toHostPath(root))));
    return exit_status::Ok;
}

void showRestored(const restore::RestoreResult& r, std::FILE* out, std::FILE* err) {
    const QString text = restore::restoredText(r);
    putText(out, text);
    // By now the restore has succeeded: a history or log problem is only a warning on standard
    // error, and the handler still returns 0.
    if (!r.historyProblem.isEmpty())
        putText(err, QStringLiteral("riapertura-cli restore: attenzione, %1\n").arg(r.historyProblem));
    if (!r.logProblem.isEmpty())
        putText(err, QStringLiteral("riapertura-cli restore: attenzione, il ripristino non è registrato nel "
                                    "log: %1\n")
                         .arg(r.logProblem));
}

int restoreFromSafetyCopy(const Arguments& args, const Console& console) {
    const QString from = args.value(QStringLiteral("from"));
    // value() is empty both when --from is missing and when it is given as "--from=", so isSet
    // tells them apart: the first lets the restore choose the copy, the second ends with 64.
    if (args.isSet(QStringLiteral("from")) && from.isEmpty())
        throw UsageError(QStringLiteral("--from vuole il nome di una copia"));
    const int source = sourcePosition(args);
    chooseYearOption(args);
    return guardedCommand(kProgram + QStringLiteral(" restore"), console, [&] {
        const restore::Installation installation = restore::resolveInstallation(source, legacyFolder(args));
        // Listing returns before the window exists, so it asks nothing, and --yes or a named copy
        // has no effect on it.
        if (args.isSet(QStringLiteral("list")))
            return listCopies(installation.root, console.out);
        // The last argument turns the progress bar off; --yes makes the window answer the
        // confirmation without reading standard input.
        ConsoleWindow window({console.in, console.out, console.err}, args.isSet(QStringLiteral("yes")),
                             false);
        const restore::RestoreResult result =
            restore::restoreDataFolder({installation.root, installation.workgroup, from}, window);
        // End of input counts as a no, so a run with empty standard input and no --yes that
        // reaches the question ends here with 3.
        if (!result.confirmed) {
            putText(console.out, QStringLiteral("Ripristino annullato: nulla è stato cambiato\n"));
            return kAnsweredNoStatus;
        }
        showRestored(result, console.out, console.err);
        return exit_status::Ok;
    });
}

} // namespace

Command restoreCommand() {
    Command c;
    c.name = QStringLiteral("restore");
    c.summary = QStringLiteral("annulla una riapertura: rimette la copia di sicurezza al posto dei dati");
    c.description = QStringLiteral(
        "Rimette una copia di sicurezza (Copia_dati_ggmmaaaa sotto la radice dell'installazione, fatta da "
        "ogni riapertura) al posto della cartella dati, dopo averla verificata; la cartella dati attuale è "
        "conservata accanto, con un nuovo nome, e la copia resta disponibile. Senza --from prende la copia "
        "più recente presa prima di una riapertura che ha aperto qualcosa, e dice quali più recenti lascia "
        "da "
        "parte. Chiede conferma come run. Ogni ripristino confermato lascia una riga in riaperture.tsv (vedi "
        "history).");
    c.options = {
        {{QStringLiteral("list")},
         QString(),
         QStringLiteral("elenca le copie di sicurezza e non cambia nulla")},
        {{QStringLiteral("from")},
         QStringLiteral("NOME"),
         QStringLiteral("la copia da rimettere (predefinita la più recente presa prima di una riapertura che "
                        "ha aperto qualcosa)")},
        {{QStringLiteral("yes")}, QString(), QStringLiteral("risponde sì alla conferma senza chiederla")},
    };
    // Kept in a variable because begin and end must belong to the same vector; two calls would
    // give iterators into two different ones.
    const std::vector<Option> installation = installationOptions();
    c.options.insert(c.options.end(), installation.begin(), installation.end());
    c.exitStatuses = {
        {0, QStringLiteral("ripristino eseguito (o copie elencate)")},
        {2,
         QStringLiteral("rifiutato o non riuscito: nessuna copia, una copia danneggiata, una riapertura in "
                        "corso, un errore durante il ripristino (annullato)")},
        {kAnsweredNoStatus, QStringLiteral("risposta no (o nessuna risposta): nulla è cambiato")},
    };
    c.readsSettings = true;
    c.run = restoreFromSafetyCopy;
    return c;
}

} // namespace rp::cli
