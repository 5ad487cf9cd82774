#include "cli/run_command.h"

#include "cli/console_window.h"
#include "cli/installation_options.h"
#include "installation/layout.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/host_path_text.h"
#include "platform/settings.h"
#include "platform/version.h"
#include "platform/years.h"
#include "report/run_report.h"
#include "run_state/form.h"
#include "year_opening/dry_run.h"
#include "year_opening/year_opening_run.h"

#include <QDir>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <unistd.h>

namespace rp::cli {

namespace fs = std::filesystem;

namespace {

// The signal (Ctrl+C's SIGINT, or SIGTERM) by which the user asked the run to stop; 0 when none.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler stores it");
// The company being worked on (0 before the first), for the handler's acknowledgement.
std::atomic<int> companyInProgress{0};

// Writes `text` with write(2) alone: the only way a signal handler may.
void writeFromHandler(const char* text) {
    size_t length = 0;
    while (text[length] != '\0')
        ++length;
    while (length > 0) {
        const ssize_t written = ::write(STDERR_FILENO, text, length);
        if (written <= 0)
            return;
        text += written;
        length -= static_cast<size_t>(written);
    }
}

// Said at once when the stop is asked: which company is being finished first.
void acknowledgeStop() {
    const int company = companyInProgress.load();
    if (company <= 0) {
        writeFromHandler("\r\nInterruzione richiesta: mi fermo prima della prossima azienda\n");
        return;
    }
    char number[12];
    int at = sizeof number - 1;
    number[at] = '\0';
    for (int n = company; n > 0 && at > 0; n /= 10)
        number[--at] = static_cast<char>('0' + n % 10);
    writeFromHandler("\r\nInterruzione richiesta: termino l'azienda ");
    writeFromHandler(number + at);
    writeFromHandler(", poi mi fermo\n");
}

// The first Ctrl+C or SIGTERM asks the run to stop at its next safe point; the handler then
// gives both signals back their default action, so that a second one ends the program at once
// (a run killed at any point leaves the installation for the next run to finish). Only
// async-signal-safe calls here.
void askRunToStop(int signal) {
    stopSignal.store(signal);
    acknowledgeStop();
    // A confirmation about to wait for its answer finds none at once (one already waiting is
    // woken by the signal itself): standard input becomes /dev/null.
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nothing >= 0) {
        ::dup2(nothing, STDIN_FILENO);
        ::close(nothing);
    }
    struct sigaction fallBack {};
    fallBack.sa_handler = SIG_DFL;
    ::sigemptyset(&fallBack.sa_mask);
    ::sigaction(SIGINT, &fallBack, nullptr);
    ::sigaction(SIGTERM, &fallBack, nullptr);
}

// Without SA_RESTART: a confirmation waiting for its answer ends as if none came.
void catchStopSignals() {
    struct sigaction action {};
    action.sa_handler = askRunToStop;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

// `--report -` names standard output.
const QString kStandardOutput = QStringLiteral("-");

struct RunArguments {
    bool assumeYes = false;
    int sourcePosition = 0; // 0 LOCAL, 1 SERVER
    bool legacyFolder = false;
    bool dryRun = false;
    bool details = false; // the lines about each article on the console too
    QString reportFile;   // where the JSON report is written too
    QList<int> reopen;    // companies whose open new year is opened again
    QList<int> companies; // the companies to open; empty: all
    bool check = false;   // update --check: only reads
};

// A company's number given to `option`, 1 to 10.
int companyNumber(const QString& option, const QString& text) {
    bool ok = false;
    const int n = text.trimmed().toInt(&ok);
    if (!ok || n < 1 || n > layout::kCompanySlots)
        throw UsageError(QStringLiteral("--%1 vuole il numero di un'azienda, da 1 a %2: '%3'")
                             .arg(option)
                             .arg(layout::kCompanySlots)
                             .arg(text));
    return n;
}

// A report file whose folder is missing is known before anything runs.
void checkReportFile(const QString& file) {
    if (file.isEmpty())
        throw UsageError(QStringLiteral("--report vuole un nome di file (o - per lo standard output)"));
    if (file == kStandardOutput)
        return;
    const fs::path path = hostPathFromText(file);
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        throw UsageError(QStringLiteral("--report: la cartella %1 non esiste").arg(hostPathText(folder)));
    if (fs::is_directory(path, ec))
        throw UsageError(QStringLiteral("--report: %1 è una cartella, non un file").arg(file));
}

RunArguments readArguments(const Arguments& args, bool updating) {
    RunArguments options;
    options.assumeYes = args.isSet(QStringLiteral("yes"));
    options.legacyFolder = legacyFolder(args);
    options.dryRun = args.isSet(QStringLiteral("dry-run"));
    options.details = args.isSet(QStringLiteral("dettagli"));
    options.check = updating && args.isSet(QStringLiteral("check"));
    if (options.check && options.dryRun)
        throw UsageError(QStringLiteral("--check e --dry-run non vanno insieme: --check legge soltanto"));
    options.sourcePosition = sourcePosition(args);
    chooseYearOption(args);
    if (!updating)
        for (const QString& company : args.values(QStringLiteral("riapri")))
            options.reopen << companyNumber(QStringLiteral("riapri"), company);
    for (const QString& company : args.values(QStringLiteral("azienda")))
        options.companies << companyNumber(QStringLiteral("azienda"), company);
    if (args.isSet(QStringLiteral("report"))) {
        options.reportFile = args.value(QStringLiteral("report"));
        checkReportFile(options.reportFile);
    }
    return options;
}

// A report file as the shell reads it back (between single quotes, a quote inside written '\''),
// and as a file:// address that terminals and browsers open.
QString reportLines(const QString& label, const fs::path& file) {
    const QString path = hostPathText(file);
    QString quoted = path;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return QStringLiteral("%1: '%2'\n    %3\n").arg(label, quoted, QString::fromLatin1(fileUri(file)));
}

// After the run: the summary table on `lines`, where the report is, and the JSON copy
// asked for. False when the copy could not be written.
bool showReport(const report::RunReport& r, const RunArguments& options,
                const std::optional<DryRunLeftovers>& left, std::FILE* lines, const Console& console) {
    QString text = u'\n' + report::summaryTable(r);
    if (!r.htmlFile.empty())
        text += reportLines(QStringLiteral("Rapporto"), r.htmlFile) +
                reportLines(QStringLiteral("Rapporto JSON"), r.jsonFile);
    else
        text += QStringLiteral("Rapporto non scritto accanto al log: %1\n").arg(r.notWritten);
    if (left)
        text += dryRunEndLines(*left) + u'\n';
    putText(lines, text);
    if (options.reportFile.isEmpty())
        return true;
    const QByteArray json = report::toJson(r);
    if (options.reportFile == kStandardOutput) {
        std::fwrite(json.constData(), 1, static_cast<size_t>(json.size()), console.out);
        return std::fflush(console.out) == 0 && !std::ferror(console.out);
    }
    try {
        report::writeReportFile(hostPathFromText(options.reportFile), json);
        putText(lines, QStringLiteral("Rapporto JSON scritto in %1\n").arg(options.reportFile));
        return true;
    } catch (const Error& e) {
        putText(console.err, QStringLiteral("%1 run: %2\n").arg(kProgram, e.description()));
        return false;
    }
}

// How to try the program when it finds no installation (a first start, most often).
QString sampleHint() {
    return QStringLiteral("Per provare il programma su un'installazione di esempio:\n"
                          "  %1 sample /tmp/riapertura-esempio\n"
                          "  RIAPERTURA_CONFIG=/tmp/riapertura-esempio/riapertura.ini %1 run\n")
        .arg(kProgram);
}

int yearOpeningCommand(const Arguments& args, const Console& console, bool updating) {
    const RunArguments options = readArguments(args, updating);
    // Output read by a program that stops early (`| head`) must not kill the run half-way:
    // the lines are lost, the run goes on and leaves its log and report.
    std::signal(SIGPIPE, SIG_IGN);

    // With `--report -` the JSON has standard output to itself; the run's lines go to standard error.
    std::FILE* lines = options.reportFile == kStandardOutput ? console.err : console.out;
    ConsoleWindow window({console.in, lines, console.err}, options.assumeYes, drawsOnTerminal(console.err));
    window.showItems(options.details);
    window.followCompany(&companyInProgress);
    Form form(window);
    form.start();
    // A rehearsal changes nothing, so it may run on any day: in December for the coming year too;
    // so may a check, which only reads.
    if (!window.isEnabled(Control::cmd) && !options.dryRun && !options.check) {
        putText(console.err,
                QStringLiteral("%1 run: %2. L'esercizio da aprire si sceglie con --anno AAAA o con "
                               "[esercizio] nuovo=AAAA nel file delle impostazioni (%3); una prova "
                               "senza modifiche (--dry-run) si può fare in ogni giorno\n")
                    .arg(kProgram, Form::outsideNewYear(), Settings::configPath()));
        return exitStatusOf(RunOutcome::NotStarted);
    }
    // The choices a user would make in the window before pressing the run button.
    window.selectSource(options.sourcePosition);
    window.setValue(Control::chkUlmo, options.legacyFolder ? 1 : 0);

    // A dry run works on a copy of every folder the installation maps; the installation is only read.
    std::optional<DryRunCopy> copy;
    RunOptions run;
    run.reopen = options.reopen;
    run.companies = options.companies;
    run.stopRequest = &stopSignal;
    run.updateOnly = updating;
    run.checkOnly = options.check;
    if (options.dryRun) {
        try {
            copy = prepareDryRun(settings(), hostPathFromText(QDir::tempPath()));
        } catch (const Error& e) {
            putText(console.err, QStringLiteral("%1 run: la prova non può copiare l'installazione: %2\n")
                                     .arg(kProgram, e.description()));
            return e.number() == err::BadSetting ? exit_status::Settings : exit_status::Failure;
        }
        setSettings(copy->settings);
        run.reportNote = dryRunNote(*copy);
        putText(lines, dryRunStartLine(*copy) + u'\n');
        for (const fs::path& p : copy->skipped)
            putText(
                lines,
                QStringLiteral("Prova: non copiato (dispositivo, FIFO o socket): %1\n").arg(hostPathText(p)));
    }

    catchStopSignals();
    RunResult result = runYearOpening(form, run);
    window.finish();
    form.log.close();
    // A rehearsal keeps its reports and log; the copy of the installation goes.
    const std::optional<DryRunLeftovers> left = copy ? finishDryRun(*copy, result) : std::nullopt;

    // The installation cannot be used: said before any question, on standard error.
    if (!result.unusable.isEmpty()) {
        putText(console.err, QStringLiteral("%1 run: %2\n").arg(kProgram, result.unusable));
        if (result.installationNotFound)
            putText(console.err, sampleHint());
        return exit_status::Settings;
    }
    int status = exitStatusOf(result.outcome);
    // Stopped at the user's request, or asked while the confirmation waited: as a shell reports it.
    const int signal = stopSignal.load();
    if (signal != 0 &&
        (result.outcome == RunOutcome::Interrupted || result.outcome == RunOutcome::NotStarted)) {
        status = 128 + signal;
        if (result.outcome == RunOutcome::NotStarted)
            putText(console.err, QStringLiteral("%1 run: interrotto prima di iniziare\n").arg(kProgram));
    }
    if (result.outcome == RunOutcome::Stopped && result.stopError == err::BadSetting)
        status = exit_status::Settings;
    if (result.report) {
        const bool written = showReport(*result.report, options, left, lines, console);
        // A discrepancy between the control totals, or a report that was asked for and
        // not written, turns a clean run into one with errors.
        if ((result.report->discrepancies() > 0 || !written) && status == 0)
            status = exitStatusOf(RunOutcome::CompletedWithErrors);
    }
    if (result.installationNotFound)
        putText(lines, sampleHint());
    // A check says whether an update would change anything.
    if (options.check && status == 0 && result.updateFoundChanges)
        status = exitStatusOf(RunOutcome::CompletedWithErrors);
    return status;
}

int runYearOpeningCommand(const Arguments& args, const Console& console) {
    return yearOpeningCommand(args, console, false);
}

} // namespace

int updateOpeningsCommand(const Arguments& args, const Console& console) {
    return yearOpeningCommand(args, console, true);
}

Command runCommand() {
    Command c;
    c.name = QStringLiteral("run");
    c.summary = QStringLiteral("la riapertura del nuovo esercizio in un terminale");
    c.description = QStringLiteral(
        "Esegue la riapertura del nuovo esercizio come il pulsante ESEGUI della finestra: mostra "
        "che cosa farà (l'installazione, le aziende con i loro archivi di chiusura, quelle già "
        "aperte, la cartella della copia di sicurezza, lo spazio necessario e quello libero) e "
        "chiede conferma; se lo spazio libero non basta non inizia. Mostra le righe di avanzamento "
        "(quelle di ogni articolo solo con --dettagli) e "
        "ogni messaggio come [titolo] testo, su un "
        "terminale una barra di avanzamento, e finisce con i totali di controllo letti dagli "
        "archivi. Il rapporto (HTML e JSON) è scritto accanto al log, nella cartella dati\\tmp "
        "dell'installazione.\n\nCtrl+C (o SIGTERM) durante la riapertura: l'azienda in corso viene "
        "conclusa e la riapertura si ferma prima della successiva, lo dice nell'elenco, nel log e nel "
        "rapporto e mostra i totali fin lì; la prossima riapertura apre le aziende rimaste. Un secondo "
        "Ctrl+C chiude subito il programma: anche così la prossima riapertura rifà l'azienda lasciata "
        "a metà.");
    c.options = {
        {{QStringLiteral("yes")}, QString(), QStringLiteral("risponde sì alla conferma senza chiederla")},
        {{QStringLiteral("dettagli")},
         QString(),
         QStringLiteral(
             "mostra anche una riga per ogni articolo ricostruito (\"Ripristino in corso articolo: "
             "...\"); senza, la barra di avanzamento ne mostra l'ultimo, e il log e l'elenco "
             "eventi della finestra le hanno comunque tutte")},
        {{QStringLiteral("dry-run")},
         QString(),
         QStringLiteral(
             "prova: copia l'installazione in una cartella nuova sotto $TMPDIR "
             "(riapertura-prova-XXXXXX) ed esegue lì la riapertura; l'installazione è solo letta")},
        {{QStringLiteral("azienda")},
         QStringLiteral("N"),
         QStringLiteral("apre solo l'azienda N (ripetibile); le altre restano come sono, indicate come "
                        "\"non scelta\", e non contano come errore")},
        {{QStringLiteral("riapri")},
         QStringLiteral("N"),
         QStringLiteral("riapre l'azienda N anche se il suo nuovo esercizio è già aperto: la cartella e "
                        "il nuovo archivio sono sostituiti dalla copia dell'anno di chiusura (la copia "
                        "di sicurezza li conserva); ripetibile, una volta per azienda")},
        {{QStringLiteral("report")},
         QStringLiteral("FILE"),
         QStringLiteral("scrive anche il rapporto JSON in FILE; con - lo scrive sullo standard output e le "
                        "righe della riapertura vanno sullo standard error")},
    };
    const std::vector<Option> installation = installationOptions();
    c.options.insert(c.options.begin() + 1, installation.begin(), installation.end());
    c.exitStatuses = {
        {0, QStringLiteral("ogni passo è riuscito e i totali di controllo concordano; un'azienda già aperta "
                           "per intero da questo programma è lasciata com'è senza errore, e una riapertura "
                           "che non ha aziende da aprire non fa la copia di sicurezza")},
        {1,
         QStringLiteral("la riapertura è finita, ma un passo ha segnalato un errore, un'azienda non è stata "
                        "elaborata (esercizio aperto in altro modo o in uso, cartella del nuovo esercizio "
                        "non preparata, "
                        "nuovo archivio non svuotato, dati raggiunti attraverso un collegamento che porta "
                        "fuori dalla cartella dati), i totali di controllo mostrano una discrepanza, o un "
                        "rapporto (accanto al log o quello di --report) non è stato scritto")},
        {2, QStringLiteral("la riapertura si è interrotta per un errore generale, lo spazio libero non "
                           "basta (detto prima della domanda), o --dry-run non ha potuto copiare "
                           "l'installazione")},
        {3, QStringLiteral("non iniziata: risposta no (o nessuna risposta), oppure oggi è fuori "
                           "dal nuovo esercizio (una prova con --dry-run si può fare in ogni giorno)")},
        {4, QStringLiteral("il programma è stato chiuso perché il nuovo archivio contiene già i movimenti di "
                           "apertura del nuovo esercizio")},
        {78, QStringLiteral("impostazioni o installazione non utilizzabili (file delle impostazioni, accesso "
                            "con utente e password, database di sistema), detto prima della domanda")},
        {130, QStringLiteral("interrotta con Ctrl+C (143 con SIGTERM): l'azienda in corso è stata conclusa, "
                             "le successive saranno aperte dalla prossima riapertura")},
    };
    c.environment = {
        {QStringLiteral("RIAPERTURA_TODAY"),
         QStringLiteral("aaaa-mm-gg: la data da usare come oggi (per prove in un altro anno)")},
        {QStringLiteral("TMPDIR"), QStringLiteral("dove --dry-run crea la copia di prova (se manca: /tmp)")},
        {QStringLiteral("TERM"),
         QStringLiteral("con dumb (o vuota) nessuna barra di avanzamento né codici di controllo; la barra "
                        "compare solo quando lo standard error è un terminale")},
    };
    c.readsSettings = true;
    c.run = runYearOpeningCommand;
    return c;
}

} // namespace rp::cli
