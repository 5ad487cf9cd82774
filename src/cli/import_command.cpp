/*
 * Rebuilds an old installation with Jet archives as one with SQLite archives, driven from the
 * command line. importCommand only describes the command and names the function that runs it. That
 * function turns source and destination into a plan, shows the plan's counts in the confirmation
 * question, and passes the same plan to the import once the answer is yes. While the import runs,
 * its progress reports reach a one-line bar on standard error, and the final report gives both the
 * printed summary and the exit status.
 */
#include "cli/import_command.h"

#include "cli/console_window.h"
#include "import/installation_import.h"
#include "platform/error.h"
#include "platform/host_path_text.h"
#include "platform/settings.h"

#include <QFile>

namespace rp::cli {

namespace {

// Returned when the import ran to its end but its report is not whole; a refused confirmation
// gives 3, so a script can tell the two apart.
constexpr int kNotCarriedStatus = 1;
constexpr int kAnsweredNoStatus = 3;
constexpr int kBarWidth = 20;

// "[#####-----] file 3/12  dati/Azienda_1/2023/dati.mdb  MOV_MAG 12000/50000", on one terminal line.
class ProgressBar {
public:
    explicit ProgressBar(std::FILE* f)
        : f_(f) {}

    void show(const import::ImportProgress& p) {
        // The file being worked on is not counted as done: with file 3 of 12 the bar is filled for
        // 2 of 12, while the text beside it says 3.
        QString line = barCells(p.file - 1, p.files, kBarWidth) +
                       QStringLiteral(" file %1 di %2  %3").arg(p.file).arg(p.files).arg(p.path);
        if (!p.table.isEmpty()) {
            line += QStringLiteral("  ") + p.table;
            // Without a positive recorded count there is no total to compare with, so only the
            // table's name is shown.
            if (p.recordedRows > 0)
                line += QStringLiteral(" %1/%2 righe").arg(p.rows).arg(p.recordedRows);
        }
        drawLine(f_, line);
        shown_ = true;
    }

    // Erasing in the destructor covers a normal end and an exception alike. Copying is disabled
    // because a second object with shown_ set would erase the line again, perhaps after other text
    // had been written there.
    ~ProgressBar() { erase(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Does nothing unless a line was drawn since the last erase, so a stream that never showed the
    // bar receives no control codes from it.
    void erase() {
        if (shown_)
            eraseLine(f_);
        shown_ = false;
    }

private:
    std::FILE* f_;
    bool shown_ = false;
};

int importInstallation(const Arguments& args, const Console& console) {
    // Index 0 is read without a check, so this counts on ORIGINE, declared as a positional in
    // importCommand, being present.
    const QString source = args.positional().at(0);
    // Thrown outside guardedCommand, so a usage error goes straight to the caller of this function
    // and no plan is made.
    if (args.isSet(QStringLiteral("to")) && args.value(QStringLiteral("to")).isEmpty())
        throw UsageError(QStringLiteral("--to vuole una cartella"));
    const QString destination =
        args.isSet(QStringLiteral("to")) ? args.value(QStringLiteral("to")) : settings().drives.value(u'C');

    return guardedCommand(kProgram + QStringLiteral(" import"), console, [&] {
        const import::ImportPlan plan =
            import::planImport(hostPathFromText(source), hostPathFromText(destination));
        const QString question =
            QStringLiteral(
                "Importazione di %1 in %2: archivi Jet da riscrivere come archivi SQLite: %3; file di "
                "gruppo di lavoro da riscrivere con l'utente delle impostazioni: %4; altri file da "
                "copiare invariati: %5.\nContinuare?")
                .arg(source, destination)
                .arg(plan.count(import::EntryKind::Database))
                .arg(plan.count(import::EntryKind::Workgroup))
                .arg(plan.count(import::EntryKind::Copy));
        // A no, or the end of input, returns here before runImport is called; --yes skips the
        // reading but still goes through this call.
        if (!askYesNo(console.in, console.out, console.err, question, args.isSet(QStringLiteral("yes")))) {
            putText(console.out, QStringLiteral("Importazione annullata: nulla è stato scritto\n"));
            return kAnsweredNoStatus;
        }

        import::ImportReport report;
        {
            // The bar leaves its line before the summary, or before the error that stops the import.
            ProgressBar bar(console.err);
            import::ImportOptions options;
            options.user = settings().user;
            options.password = settings().password;
            // When standard error is redirected, or TERM is dumb, the callback stays unset and the
            // bar never draws. The callback holds a reference to the bar, which is declared before
            // the options and therefore outlives them.
            if (drawsOnTerminal(console.err))
                options.progress = [&bar](const import::ImportProgress& p) {
                    bar.show(p);
                };
            report = import::runImport(plan, options);
        }
        // Printed after the block above has closed, when the bar's line is already gone; that is
        // why the report is declared outside the block.
        putText(console.out, u'\n' + import::summaryText(report));
        return report.carriedWhole() ? exit_status::Ok : kNotCarriedStatus;
    });
}

} // namespace

// The option names below must stay equal to the strings importInstallation looks up, since nothing
// else ties them together.
Command importCommand() {
    Command c;
    c.name = QStringLiteral("import");
    c.summary = QStringLiteral("porta un'installazione con archivi Jet/Access in una con archivi SQLite");
    c.description = QStringLiteral(
        "Ricostruisce sotto CARTELLA (predefinita la cartella di C: nelle impostazioni) l'albero di "
        "ORIGINE, copia del vecchio disco C: o di una sua cartella, con gli stessi percorsi e nomi. Ogni "
        "archivio Jet/Access diventa un archivio SQLite con le stesse tabelle, colonne, chiavi, indici e "
        "valori; ogni file di gruppo di lavoro (.mdw) diventa uno con il solo utente delle impostazioni; "
        "ogni altro file è copiato invariato, con la sua data di modifica. La destinazione deve essere "
        "vuota o assente: l'importazione non scrive mai sopra un'installazione. Un archivio che la "
        "libreria Jet non riesce a leggere è nominato con il suo errore (e con la fase della lettura in "
        "cui si è fermata) e nulla è scritto al suo nome; gli altri file sono portati lo stesso. Campi "
        "allegato, multivalore e calcolati, le tabelle di sistema MSys e i tipi che la libreria non sa "
        "leggere non sono portati, e il riepilogo li nomina. Ogni archivio letto è confrontato con il "
        "suo catalogo: una tabella, una pagina di righe o un valore che il file elenca ma che non si può "
        "leggere (il file è danneggiato o troncato) è nominato come mancante e l'archivio è \"portato in "
        "parte\". Alla fine il riepilogo dice, per ogni archivio, le righe lette e scritte di ogni tabella "
        "e ciò che non è stato portato. Chiede conferma come run.");
    c.positionals = {
        {QStringLiteral("ORIGINE"), QStringLiteral("la cartella con la copia del vecchio disco")}};
    c.options = {
        {{QStringLiteral("to")},
         QStringLiteral("CARTELLA"),
         QStringLiteral(
             "dove ricostruire l'installazione (predefinita la cartella di C: nelle impostazioni)")},
        {{QStringLiteral("yes")}, QString(), QStringLiteral("risponde sì alla conferma senza chiederla")},
    };
    c.exitStatuses = {
        {0, QStringLiteral("ogni file portato per intero")},
        {kNotCarriedStatus,
         QStringLiteral("qualche file non è stato portato, o è stato portato in parte perché danneggiato (il "
                        "riepilogo dice quale e che cosa manca); gli altri sì")},
        {exit_status::Failure,
         QStringLiteral("errore generale: origine mancante, destinazione non vuota o dentro l'origine")},
        {kAnsweredNoStatus, QStringLiteral("risposta no (o nessuna risposta): nulla è scritto")},
    };
    c.environment = {
        {QStringLiteral("MDB_JET3_CHARSET"),
         QStringLiteral("la codifica dei testi degli archivi Jet 3 (predefinita CP1252)")},
    };
    // importInstallation takes the default destination, the user and the password from the
    // settings.
    c.readsSettings = true;
    c.run = importInstallation;
    return c;
}

} // namespace rp::cli
