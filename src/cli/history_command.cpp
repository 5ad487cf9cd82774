/*
 * Registers the history command and prints an installation's record as a table. The registration
 * joins the help texts and the shared installation options to a handler, which runs once the words
 * are parsed and the settings loaded. The handler checks its options, resolves the installation
 * root, then prints a heading and the table.
 */
#include "cli/history_command.h"

#include "cli/console_window.h"
#include "cli/installation_options.h"
#include "installation/history_table.h"
#include "installation/run_history.h"
#include "restore/installation.h"

namespace rp::cli {

namespace {

int printHistory(const Arguments& args, const Console& console) {
    const int source = sourcePosition(args);
    chooseYearOption(args);
    return guardedCommand(kProgram + QStringLiteral(" history"), console, [&] {
        const restore::Installation installation = restore::resolveInstallation(source, legacyFolder(args));
        // The two-value arg fills both places in one pass, so a percent sign in the root is not
        // taken for a placeholder.
        putText(console.out, QStringLiteral("Storico delle riaperture di %1 (%2):\n")
                                 .arg(installation.root, installation.root + history::kFileName));
        // The heading is already out by now: if reading throws, it stays on standard output and
        // guardedCommand adds the error and returns 2.
        putText(console.out, history::tableText(history::read(installation.root)));
        return exit_status::Ok;
    });
}

} // namespace

Command historyCommand() {
    Command c;
    c.name = QStringLiteral("history");
    c.summary = QStringLiteral("mostra lo storico delle riaperture, degli aggiornamenti e dei ripristini");
    c.description = QStringLiteral(
        "Mostra come tabella lo storico dell'installazione: una riga per ogni riapertura, aggiornamento e "
        "ripristino, con inizio, durata, utente, host, versione, esercizi, esito, copia di sicurezza e "
        "rapporto. Lo storico è riaperture.tsv nella radice dell'installazione, accanto al file di blocco e "
        "fuori dalla cartella dati: un ripristino non lo riporta indietro. Una prova (--dry-run) non vi "
        "scrive nulla. Le righe danneggiate sono saltate.");
    c.options = installationOptions();
    c.exitStatuses = {
        {0, QStringLiteral("storico mostrato (anche vuoto)")},
        {2, QStringLiteral("l'installazione non si trova o lo storico non si può leggere")},
    };
    c.readsSettings = true;
    c.run = printHistory;
    return c;
}

} // namespace rp::cli
