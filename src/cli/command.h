#pragma once

#include "platform/help_text.h"

#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <vector>

// The console front end's argument scheme. A command is one registration: its
// name, what it does, its options and positional arguments, the exit statuses
// it adds and its handler. The scheme parses the words with QCommandLineParser,
// answers --help, loads the settings for the commands that read them and turns
// wrong words into exit status 64 with a pointer to --help.
namespace rp::cli {

inline const QString kProgram = QStringLiteral("riapertura-cli");

// Exit statuses every command shares (sysexits for the command line and the settings).
namespace exit_status {
inline constexpr int Ok = 0;
inline constexpr int Failure = 2;   // a general error
inline constexpr int Usage = 64;    // EX_USAGE: wrong arguments
inline constexpr int Settings = 78; // EX_CONFIG: unusable settings
} // namespace exit_status

// The streams a command reads and writes.
struct Console {
    std::FILE* in = stdin;
    std::FILE* out = stdout;
    std::FILE* err = stderr;
};

// One option: its names without dashes ("yes", or {"h", "help"}), the name of its
// value in the help (empty for a switch) and one line of description.
struct Option {
    QStringList names;
    QString valueName;
    QString description;
};

// A positional argument: its name in the usage line and its description.
struct Positional {
    QString name;
    QString description;
    bool required = true;
};

// An exit status and what it means for the command.
struct ExitStatus {
    int status;
    QString meaning;
};

// A wrong command line found by a handler: the scheme prints the message and a
// pointer to --help, and the command exits with 64.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const QString& message)
        : std::runtime_error(message.toStdString())
        , message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

// The words a command was given, parsed against its options.
class Arguments {
public:
    Arguments(const QCommandLineParser& parser, QStringList positional)
        : parser_(parser)
        , positional_(std::move(positional)) {}

    bool isSet(const QString& option) const { return parser_.isSet(option); }
    // The option's value (the last one when it is given more than once).
    QString value(const QString& option) const { return parser_.value(option); }
    // Every value of an option given more than once, in order.
    QStringList values(const QString& option) const { return parser_.values(option); }
    // The positional arguments, in order (optional ones may be missing).
    const QStringList& positional() const { return positional_; }
    // The option's value as a whole decimal number from lo to hi; `fallback` when it
    // is not given. UsageError for anything else.
    qint64 number(const QString& option, qint64 lo, qint64 hi, qint64 fallback) const;

private:
    const QCommandLineParser& parser_;
    QStringList positional_;
};

struct Command {
    QString name;        // the word after riapertura-cli
    QString summary;     // one line for the list of commands
    QString description; // paragraphs for --help, lines of at most 78 characters
    std::vector<Option> options;
    std::vector<Positional> positionals;
    std::vector<ExitStatus> exitStatuses; // 64, and 78 when it reads the settings, are added
    std::vector<help::Row> environment;   // variables it reads; those of the settings are added
    bool readsSettings = false;           // the settings are loaded before the handler runs
    std::function<int(const Arguments&, const Console&)> run;
};

// Runs a command's work and returns its exit status. An error the work throws is printed
// on standard error as "WHERE: description" and the command fails with exit status 2; a
// UsageError goes on to the scheme, which answers it with 64.
int guardedCommand(const QString& where, const Console& console, const std::function<int()>& work);

// riapertura-cli with `words` (the arguments after the program's name): --help,
// --help-all, --version, or one of `commands`. Returns the exit status.
int dispatch(const std::vector<Command>& commands, const QStringList& words, const Console& console);

// Texts of the scheme, for the manual pages and the tests.
// The program's help; with `everyCommand` (--help-all) each command's usage, options and
// exit statuses come too, indented under "Comando NAME:".
QString programHelp(const std::vector<Command>& commands, bool everyCommand = false);
QString commandHelp(const Command& command);
QString versionText();

} // namespace rp::cli
