/*
 * Builds the description of the `update` subcommand: its texts, options, exit statuses and
 * environment variables, plus the function that carries it out. No updating happens here. The work
 * goes to updateOpeningsCommand, which enters the same routine as `run` with its updating flag
 * set, so argument reading, confirmation, signal handling and reporting are common to both
 * commands. The option names and statuses declared here therefore have to agree with what that
 * routine reads and returns.
 */
#include "cli/update_command.h"

#include "cli/installation_options.h"
#include "cli/run_command.h"

namespace rp::cli {

Command updateCommand() {
    Command c;
    c.name = QStringLiteral("update");
    c.summary = QStringLiteral("aggiorna le aperture con le registrazioni tardive dell'anno di chiusura");
    c.description = QStringLiteral(
        "Per ogni azienda il cui nuovo esercizio è già aperto (senza --azienda: tutte), porta nel nuovo "
        "esercizio quanto è stato registrato dopo l'apertura nell'anno di chiusura, senza toccare il "
        "lavoro del nuovo esercizio: ricostruisce la giacenza dell'anno di chiusura; porta i movimenti di "
        "apertura (RIAPERTURA del 1° gennaio) a quelli che un'apertura scriverebbe oggi, articolo per "
        "articolo e deposito per deposito (aggiornati sul posto con il loro numero, aggiunti con il "
        "contatore, tolti dove la giacenza non c'è più); aggiunge gli articoli nuovi non bloccati; "
        "ricostruisce la giacenza del nuovo esercizio; aggiorna le copie dei movimenti contabili "
        "riportati dall'apertura (uguali, aggiornate sul posto con lo stesso identificativo, o riportate "
        "ora) ed elenca, senza toccarle, le copie rimaste senza movimento. Un'azienda il cui nuovo "
        "esercizio non è aperto non è aggiornata: la apre la riapertura.\n\n"
        "Come la riapertura prende il blocco dell'installazione e una copia di sicurezza, mostra che "
        "cosa farà e chiede conferma; scrive il rapporto accanto al log, annota l'aggiornamento nel "
        "registro della riapertura di ogni azienda e nello storico riaperture.tsv. Tutte le modifiche "
        "di un nuovo archivio sono fatte insieme: un aggiornamento interrotto lo lascia com'era, e "
        "rifarlo lo completa. Un secondo aggiornamento senza nuove registrazioni non cambia nulla e lo "
        "dice; `restore` lo annulla come una riapertura.");
    // Each name must match the literal that readArguments in run_command.cpp looks up. `check` is
    // read only when updating, and giving it together with `dry-run` is a usage error. `riapri` is
    // absent because readArguments skips it for an update.
    c.options = {
        {{QStringLiteral("yes")}, QString(), QStringLiteral("risponde sì alla conferma senza chiederla")},
        {{QStringLiteral("check")},
         QString(),
         QStringLiteral(
             "legge soltanto: dice che cosa cambierebbe un aggiornamento, senza copia di sicurezza "
             "né domanda (stato 0: niente da cambiare, 1: qualcosa)")},
        {{QStringLiteral("dry-run")},
         QString(),
         QStringLiteral("prova: copia l'installazione in una cartella nuova sotto $TMPDIR ed esegue lì "
                        "l'aggiornamento; l'installazione è solo letta")},
        {{QStringLiteral("azienda")},
         QStringLiteral("N"),
         QStringLiteral("aggiorna solo l'azienda N (ripetibile); le altre restano come sono")},
        {{QStringLiteral("report")},
         QStringLiteral("FILE"),
         QStringLiteral("scrive anche il rapporto JSON in FILE; con - sullo standard output")},
        {{QStringLiteral("dettagli")},
         QString(),
         QStringLiteral("mostra anche una riga per ogni articolo ricostruito")},
    };
    // Kept in a local so that begin() and end() below belong to the same container; two separate
    // calls would give iterators of two different temporaries.
    const std::vector<Option> installation = installationOptions();
    // The offset of 1 needs at least one option already in the list. It keeps `yes` first: with
    // three installation options they would take positions 1 to 3 and `check` would move from 1 to
    // 4.
    c.options.insert(c.options.begin() + 1, installation.begin(), installation.end());
    // A stop by signal gives 128 plus the signal number: SIGINT is 2, hence 130, and SIGTERM is
    // 15, hence 143. With `--check`, found changes raise the status only when it is still 0.
    c.exitStatuses = {
        {0, QStringLiteral("ogni aggiornamento è riuscito (con --check: nessuna modifica da fare)")},
        {1, QStringLiteral("un aggiornamento ha segnalato un errore, ha lasciato copie contabili senza "
                           "movimento da controllare, o i totali di controllo non concordano (con --check: "
                           "un aggiornamento cambierebbe qualcosa)")},
        {2, QStringLiteral("l'aggiornamento si è interrotto per un errore generale o lo spazio non basta")},
        {3, QStringLiteral("non iniziato: risposta no (o nessuna risposta), oppure oggi è fuori dal nuovo "
                           "esercizio")},
        {130, QStringLiteral("interrotto con Ctrl+C (143 con SIGTERM): l'azienda in corso è stata conclusa")},
    };
    // The dry run takes its parent folder from QDir::tempPath(), which follows TMPDIR.
    c.environment = {
        {QStringLiteral("RIAPERTURA_TODAY"),
         QStringLiteral("aaaa-mm-gg: la data da usare come oggi (per prove in un altro anno)")},
        {QStringLiteral("TMPDIR"), QStringLiteral("dove --dry-run crea la copia di prova (se manca: /tmp)")},
    };
    c.readsSettings = true;
    // Stored, not called: building the command has no effect on an installation.
    c.run = updateOpeningsCommand;
    return c;
}

} // namespace rp::cli
