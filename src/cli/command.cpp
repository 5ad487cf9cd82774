/*
 * Turns the words after the program's name into one command's run and its exit status, and writes
 * the help texts. dispatch answers the program-wide options itself and hands the remaining words
 * to runCommand, which parses them against the chosen command's own options, loads the settings if
 * it reads them and calls its handler. Wrong words end in usageError whether the parser, the
 * argument count or a handler's UsageError finds them. The help texts are built from the same
 * Command records that drive the parsing, so a new option or argument reaches both from one
 * registration.
 */
#include "cli/command.h"

#include "cli/console_window.h"
#include "platform/error.h"
#include "platform/help_text.h"
#include "platform/settings.h"
#include "platform/version.h"
#include "platform/years.h"

#include <QCommandLineOption>
#include <algorithm>

namespace rp::cli {

namespace {

using help::Row;

// Shared by the parser in runCommand and by the help texts. The empty value name makes it a
// switch.
Option helpOption() {
    return {{QStringLiteral("h"), QStringLiteral("help")}, QString(), QStringLiteral("mostra questa guida")};
}

// {"h", "help"} gives "-h, --help", and {"yes"} gives "--yes" after four spaces. An option needs
// at least one name, because front() is read unconditionally.
QString optionLabel(const Option& o) {
    QStringList names;
    for (const QString& n : o.names)
        names << (n.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + n;
    QString label = names.join(QStringLiteral(", "));
    if (o.names.front().size() != 1)
        label = QStringLiteral("    ") + label; // long options line up after "-h, "
    if (!o.valueName.isEmpty())
        label += u' ' + o.valueName;
    return label;
}

QString optionsText(const std::vector<Option>& options, int width = help::kWidth) {
    std::vector<Row> rows;
    for (const Option& o : options)
        rows.push_back({optionLabel(o), o.description});
    return help::table(QStringLiteral("Opzioni"), rows, 24, width);
}

QString statusText(const std::vector<ExitStatus>& statuses, int width = help::kWidth) {
    std::vector<Row> rows;
    for (const ExitStatus& s : statuses)
        rows.push_back({QString::number(s.status), s.meaning});
    return help::table(QStringLiteral("Stato di uscita"), rows, 7, width);
}

// The command's own statuses plus those the scheme can return for it: wrong arguments for every
// command, unusable settings only when it reads them.
std::vector<ExitStatus> statusesOf(const Command& c) {
    std::vector<ExitStatus> all = c.exitStatuses;
    all.push_back({exit_status::Usage, QStringLiteral("argomenti errati (la guida con --help)")});
    if (c.readsSettings)
        all.push_back(
            {exit_status::Settings, QStringLiteral("impostazioni non utilizzabili (il messaggio dice "
                                                   "quale file e quale riga)")});
    // Stable, so if a command describes one of the added statuses itself, its own row stays ahead
    // of the general one.
    std::stable_sort(all.begin(), all.end(),
                     [](const ExitStatus& a, const ExitStatus& b) { return a.status < b.status; });
    return all;
}

// A required FILE followed by an optional ANNO gives "[opzioni] FILE [ANNO]" after the command's
// name.
QString usageLine(const Command& c) {
    QString line = kProgram + u' ' + c.name + QStringLiteral(" [opzioni]");
    for (const Positional& p : c.positionals)
        line += p.required ? QString(u' ' + p.name) : QString(QStringLiteral(" [") + p.name + u']');
    return line;
}

int usageError(const QString& where, const QString& message, std::FILE* err) {
    // Both values go in through one arg call, which fills the markers in a single pass: a "%1"
    // inside the message, which may quote the user's words, is left as it is.
    putText(err, QStringLiteral("%1: %2\nPer l'uso: %1 --help\n").arg(where, message));
    return exit_status::Usage;
}

// Loads the settings in effect; a message and false when they cannot be used.
bool loadSettings(const Command& c, const Console& console) {
    const QString path = Settings::configPath();
    try {
        setSettings(Settings::load(path));
    } catch (const Error& e) {
        putText(console.err, QStringLiteral("%1 %2: impostazioni non utilizzabili: %3\n")
                                 .arg(kProgram, c.name, e.description()));
        return false;
    }
    // Must follow setSettings, since it works from the settings now in effect.
    chooseNewYearOf(settings());
    const QString warning = passwordExposureWarning(settings(), path);
    // Only a warning: the command still runs. It goes to standard error, which keeps the command's
    // own output apart.
    if (!warning.isEmpty())
        putText(console.err, QStringLiteral("%1: attenzione: %2\n").arg(kProgram, warning));
    return true;
}

// The order of the checks matters: --help is answered before arguments are counted or settings
// loaded, so it works with arguments missing or a broken settings file.
int runCommand(const Command& c, const QStringList& words, const Console& console) {
    const QString where = kProgram + u' ' + c.name;
    QCommandLineParser parser;
    std::vector<Option> options = c.options;
    options.insert(options.begin(), helpOption());
    for (const Option& o : options) {
        QCommandLineOption option(o.names, o.description);
        // The value name is what makes QCommandLineParser expect a value; without one the option
        // is a switch and refuses "--name=value".
        if (!o.valueName.isEmpty())
            option.setValueName(o.valueName);
        parser.addOption(option);
    }
    // parse skips the first word as the program's name, hence the extra element in front. Unlike
    // process, it reports failure by returning false instead of ending the program, so the exit
    // status stays ours.
    if (!parser.parse(QStringList{where} + words))
        return usageError(where, parser.errorText(), console.err);
    if (parser.isSet(QStringLiteral("help"))) {
        putText(console.out, commandHelp(c));
        return exit_status::Ok;
    }

    const QStringList positional = parser.positionalArguments();
    const auto required = std::count_if(c.positionals.begin(), c.positionals.end(),
                                        [](const Positional& p) { return p.required; });
    // Names the first argument not given: with two required and one word present, positionals[1].
    // This relies on commands declaring their required arguments before the optional ones.
    if (positional.size() < required)
        return usageError(where, QStringLiteral("manca %1").arg(c.positionals[positional.size()].name),
                          console.err);
    // Quotes the first word too many: with two arguments declared and three given, positional[2].
    if (positional.size() > static_cast<qsizetype>(c.positionals.size()))
        return usageError(where,
                          QStringLiteral("argomento in più: '%1'").arg(positional[c.positionals.size()]),
                          console.err);

    // Loaded only once the words are accepted, so a wrong command line gives 64 even when the
    // settings are unusable too. loadSettings has already printed the reason.
    if (c.readsSettings && !loadSettings(c, console))
        return exit_status::Settings;
    try {
        // Arguments keeps a reference to the local parser, so a handler must not hold on to it
        // after returning. Only UsageError is caught here; other exceptions leave this function
        // unless the handler wraps its work in guardedCommand.
        return c.run(Arguments(parser, positional), console);
    } catch (const UsageError& e) {
        return usageError(where, e.message(), console.err);
    }
}

// The usage line, the description, the arguments, the options and the exit statuses of a
// command, wrapped at `width` columns.
QString commandUsage(const Command& c, int width = help::kWidth) {
    QString h = QStringLiteral("Uso: ") + usageLine(c) + QStringLiteral("\n\n") +
                help::paragraphs(c.description, width);
    if (!c.positionals.empty()) {
        std::vector<Row> rows;
        for (const Positional& p : c.positionals)
            rows.push_back({p.name, p.description});
        h += u'\n' + help::table(QStringLiteral("Argomenti"), rows, 24, width);
    }
    std::vector<Option> options = c.options;
    // Put first, as in runCommand, so that the help lists the option the parser adds.
    options.insert(options.begin(), helpOption());
    h += u'\n' + optionsText(options, width) + u'\n' + statusText(statusesOf(c), width);
    return h;
}

// Empty lines get no trailing spaces. Each piece is given a line break and the last one is
// chopped, so the text ends as it began: "a\n\nb\n" becomes "  a\n\n  b\n".
QString indented(const QString& text) {
    QString out;
    for (const QString& line : text.split(u'\n'))
        out += (line.isEmpty() ? QString() : QStringLiteral("  ") + line) + u'\n';
    out.chop(1);
    return out;
}

} // namespace

// Both bounds are inclusive. The fallback is returned without being checked against them.
qint64 Arguments::number(const QString& option, qint64 lo, qint64 hi, qint64 fallback) const {
    if (!isSet(option))
        return fallback;
    const QString text = value(option);
    bool ok = false;
    const qint64 n = text.toLongLong(&ok, 10);
    // A number too large for qint64 clears ok as letters do. toLongLong accepts a leading plus, so
    // that is refused separately: from 1 to 12, "13" and "+5" both throw. The user's text is
    // inserted last, so a percent marker in it cannot be filled by a later arg.
    if (!ok || n < lo || n > hi || text.startsWith(u'+'))
        throw UsageError(QStringLiteral("--%1 vuole un numero intero da %2 a %3, non '%4'")
                             .arg(option)
                             .arg(lo)
                             .arg(hi)
                             .arg(text));
    return n;
}

QString commandHelp(const Command& c) {
    QString h = commandUsage(c);
    std::vector<Row> environment = c.readsSettings ? help::settingsEnvironment() : std::vector<Row>{};
    environment.insert(environment.end(), c.environment.begin(), c.environment.end());
    if (!environment.empty())
        h += u'\n' + help::table(QStringLiteral("Variabili d'ambiente"), environment);
    if (c.readsSettings)
        h += u'\n' + help::settingsFileSection();
    return h;
}

QString programHelp(const std::vector<Command>& commands, bool everyCommand) {
    QString h = QStringLiteral("Uso: %1 COMANDO [opzioni] [argomenti]\n").arg(kProgram);
    h += help::paragraphs(
        QStringLiteral("Apre il nuovo esercizio delle aziende di un gestionale (e chiude quello prima): la "
                       "riapertura in un terminale e gli strumenti che la accompagnano. La "
                       "stessa riapertura in una finestra: riapertura. Il nuovo esercizio è l'anno di "
                       "oggi, se [esercizio] nuovo nel file delle impostazioni o --anno non ne scelgono "
                       "un altro; --version dice quale."));
    std::vector<Row> rows;
    for (const Command& c : commands)
        rows.push_back({c.name, c.summary});
    h += u'\n' + help::table(QStringLiteral("Comandi"), rows, 12);
    h += QStringLiteral("La guida di un comando: %1 COMANDO --help\n\n").arg(kProgram);
    // Keep these in step with the options dispatch registers: the two lists are written
    // separately.
    h += optionsText(
        {helpOption(),
         {{QStringLiteral("help-all")}, QString(), QStringLiteral("mostra la guida di ogni comando")},
         {{QStringLiteral("version")},
          QString(),
          QStringLiteral("mostra la versione e l'esercizio che il programma apre")}});
    // Every status any command uses, with its general meaning.
    h += u'\n' + statusText({
                     {0, QStringLiteral("riuscito")},
                     {1, QStringLiteral("concluso, ma con errori o discrepanze (il comando dice quali)")},
                     {2, QStringLiteral("interrotto da un errore generale")},
                     {3, QStringLiteral("non iniziato (risposta no, o oggi fuori dal nuovo esercizio)")},
                     {4, QStringLiteral("il programma è stato chiuso da un passo della riapertura")},
                     {exit_status::Usage, QStringLiteral("argomenti errati")},
                     {exit_status::Settings, QStringLiteral("impostazioni non utilizzabili")},
                 });
    if (everyCommand) {
        // Wrapped two columns narrower to leave room for the two spaces indented adds.
        for (const Command& c : commands)
            h += QStringLiteral("\nComando %1:\n").arg(c.name) + indented(commandUsage(c, help::kWidth - 2));
    }
    // Merges the variables of all commands by name. The first row wins, so the settings'
    // description is kept over a command's own, and a variable shared by two commands appears
    // once.
    std::vector<Row> environment = help::settingsEnvironment();
    for (const Command& c : commands)
        for (const Row& v : c.environment)
            if (std::none_of(environment.begin(), environment.end(),
                             [&](const Row& e) { return e.name == v.name; }))
                environment.push_back(v);
    h += u'\n' + help::table(QStringLiteral("Variabili d'ambiente"), environment) + u'\n' +
         help::settingsFileSection();
    return h;
}

QString versionText() {
    return QStringLiteral("%1 %2\nApre l'esercizio %3 (chiude il %4): %5.\n")
        .arg(kProgram, programVersion(), newYearText(), closingYearText(), newYearSourceText());
}

int guardedCommand(const QString& where, const Console& console, const std::function<int()>& work) {
    try {
        return work();
    } catch (const UsageError&) {
        // UsageError is a std::runtime_error, so without this earlier handler the std::exception
        // one below would swallow it and return 2 instead of letting runCommand answer with 64.
        throw;
    } catch (const Error& e) {
        putText(console.err, QStringLiteral("%1: %2\n").arg(where, e.description()));
    } catch (const std::exception& e) {
        putText(console.err, QStringLiteral("%1: %2\n").arg(where, QString::fromLocal8Bit(e.what())));
    }
    // Reached only after an error was printed; a normal return leaves from inside the try.
    return exit_status::Failure;
}

int dispatch(const std::vector<Command>& commands, const QStringList& words, const Console& console) {
    // The program's own options come before the command; everything from the command on is its own.
    QCommandLineParser parser;
    // Without this mode, "COMANDO --help" would show the program's help, and a command's own
    // options would be rejected here as unknown.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    // No descriptions are needed, since programHelp writes the help text rather than the parser.
    parser.addOption(QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}));
    parser.addOption(QCommandLineOption(QStringLiteral("help-all")));
    parser.addOption(QCommandLineOption(QStringLiteral("version")));
    if (!parser.parse(QStringList{kProgram} + words))
        return usageError(kProgram, parser.errorText(), console.err);
    // Help takes precedence over --version when both are given, and --help-all over --help.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        putText(console.out, programHelp(commands, parser.isSet(QStringLiteral("help-all"))));
        return exit_status::Ok;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        putText(console.out, versionText());
        return exit_status::Ok;
    }
    const QStringList rest = parser.positionalArguments();
    if (rest.isEmpty())
        return usageError(kProgram, QStringLiteral("manca il COMANDO"), console.err);
    for (const Command& c : commands) {
        // The name must match exactly, case included. The command's name is dropped from the words
        // passed on.
        if (rest.front() == c.name)
            return runCommand(c, rest.mid(1), console);
    }
    return usageError(kProgram, QStringLiteral("comando sconosciuto '%1'").arg(rest.front()), console.err);
}

} // namespace rp::cli
