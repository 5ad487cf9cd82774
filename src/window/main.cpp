/*
 * Starts the windowed program and gives the process its exit status. Help and version requests are
 * answered on the terminal before any QApplication exists; every other start creates it, loads the
 * settings, fixes the year to open and only then builds the main window. The order matters,
 * because each step leans on the one before: message boxes need the application, the year comes
 * from the settings, and the window shows the year as it is built. Once the event loop runs, the
 * window ends the program through its programEnded signal, whose number becomes the exit status.
 */
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/help_text.h"
#include "platform/settings.h"
#include "platform/version.h"
#include "platform/years.h"
#include "window/main_window.h"
#include "window/qt_window_port.h"
#include "window/settings_dialog.h"

#include <QApplication>
#include <cstdio>
#include <cstring>

namespace {

// These numbers are repeated as text in the exit status table of helpText(); a change to one has
// to be made in both places.
constexpr int kStartFailed = 2;
constexpr int kUsage = 64;    // EX_USAGE
constexpr int kSettings = 78; // EX_CONFIG

QString helpText() {
    using rp::help::Row;
    QString h = QStringLiteral("Uso: riapertura [opzioni]\n");
    h += rp::help::paragraphs(
        QStringLiteral("La finestra che apre il nuovo esercizio delle aziende di un gestionale (l'anno di "
                       "oggi, se le impostazioni non ne scelgono un altro; chiude quello prima): "
                       "copia gli archivi dell'esercizio di chiusura, ricostruisce le giacenze, scrive i "
                       "movimenti di apertura e riporta i movimenti contabili, mostrando ogni passo. Alla "
                       "fine il messaggio riporta i totali di controllo e il rapporto è scritto accanto "
                       "al log. Se il file delle impostazioni manca o non porta a un'installazione "
                       "utilizzabile, la finestra le chiede prima di ogni altra cosa e le verifica. "
                       "La stessa riapertura in un terminale: riapertura-cli run."));
    h += u'\n' + rp::help::table(QStringLiteral("Opzioni"),
                                 {{QStringLiteral("-h, --help"), QStringLiteral("mostra questa guida")},
                                  {QStringLiteral("    --version"), QStringLiteral("mostra la versione")}},
                                 24);
    h += u'\n' + rp::help::table(
                     QStringLiteral("Stato di uscita"),
                     {{QStringLiteral("0"), QStringLiteral("la finestra è stata chiusa")},
                      {QStringLiteral("2"), QStringLiteral("la finestra non si è potuta aprire")},
                      {QStringLiteral("4"), QStringLiteral("il programma è stato chiuso perché il "
                                                           "nuovo archivio contiene già i movimenti "
                                                           "di apertura")},
                      {QStringLiteral("64"), QStringLiteral("argomenti errati")},
                      {QStringLiteral("78"), QStringLiteral("impostazioni non utilizzabili, o non scritte "
                                                            "(Annulla nella finestra delle impostazioni)")}},
                     7);
    std::vector<Row> environment = rp::help::settingsEnvironment();
    // This one is read by Qt itself, so it is added by hand after the rows that describe the
    // program's own settings.
    environment.push_back({QStringLiteral("QT_QPA_PLATFORM"),
                           QStringLiteral("la piattaforma grafica di Qt (offscreen: senza schermo)")});
    h += u'\n' + rp::help::table(QStringLiteral("Variabili d'ambiente"), environment);
    h += u'\n' + rp::help::settingsFileSection();
    return h;
}

void print(std::FILE* f, const QString& text) {
    // The text goes out by length and not through a format string, so a '%' in a path or an
    // argument is printed as it stands.
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), f);
}

void showBox(const QString& text, rp::MessageIcon icon) {
    // There is no parent because these boxes appear before the main window exists, or after
    // building it has failed.
    rp::QtWindowPort::showMessageBox(
        nullptr, {text, rp::MessageButtons::Ok, icon, rp::kApplicationTitle, {}, {}, nullptr, {}, {}});
}

} // namespace

int main(int argc, char* argv[]) {
    // Answered before Qt looks for a display, with the year the settings file chooses when it can
    // be read (a file that cannot is reported when the window starts).
    for (int i = 1; i < argc; ++i) {
        // The loop looks at the whole command line, so a help request wins over an unknown
        // argument in front of it: "riapertura x --help" prints the help and returns 0, not 64. Of
        // --help and --version, the first one given is answered.
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            rp::chooseNewYearOfSettingsFile();
            print(stdout, helpText());
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            rp::chooseNewYearOfSettingsFile();
            print(stdout, QStringLiteral("riapertura %1\nApre l'esercizio %2 (chiude il %3): %4.\n")
                              .arg(rp::programVersion(), rp::newYearText(), rp::closingYearText(),
                                   rp::newYearSourceText()));
            return 0;
        }
    }

    rp::Clock::cacheLocalTimeZone();
    QApplication app(argc, argv);
    rp::prepareApplication(app);
    // Qt has taken its own options (-platform and the like); nothing else is expected.
    const QStringList rest = QApplication::arguments().mid(1);
    // Only the first leftover is named: with "a b" the message speaks of 'a'.
    if (!rest.isEmpty()) {
        print(stderr, QStringLiteral("riapertura: argomento sconosciuto '%1'\nPer l'uso: riapertura --help\n")
                          .arg(rest.front()));
        return kUsage;
    }

    const QString settingsFile = rp::Settings::configPath();
    try {
        // Loading comes first, since the year is chosen from the settings just read; an Error from
        // either step ends in the same box and status.
        rp::reloadSettings();
        rp::chooseNewYearOf(rp::settings());
    } catch (const rp::Error& e) {
        showBox(QStringLiteral("Impostazioni non valide (%1):\n%2").arg(settingsFile, e.description()),
                rp::MessageIcon::Critical);
        return kSettings;
    }
    // A first start, or settings that lead nowhere: the settings dialog comes before anything else.
    if (!rp::ensureUsableSettings(settingsFile)) {
        print(stderr, QStringLiteral("riapertura: impostazioni non scritte; il file delle impostazioni è %1 "
                                     "(vedere riapertura --help)\n")
                          .arg(settingsFile));
        return kSettings;
    }
    // Today's year, unless the settings choose another, held while the window is open: a run that
    // crosses midnight of 31 December keeps its year.
    rp::holdTodaysYear();
    // A warning does not stop the start: the window opens once the box is closed.
    const QString warning = rp::passwordExposureWarning(rp::settings(), settingsFile);
    if (!warning.isEmpty())
        showBox(QStringLiteral("Attenzione: ") + warning, rp::MessageIcon::Exclamation);

    try {
        rp::MainWindow window;
        // Queued, so that exit() is called from the event loop after the window's handler has
        // returned. A direct call made before exec() had started would have no effect, and the
        // loop would go on running.
        QObject::connect(
            &window, &rp::MainWindow::programEnded, &app, [](int status) { QCoreApplication::exit(status); },
            Qt::QueuedConnection);
        window.show();
        // Returns the status that programEnded carried: 0 when the user closes the window, another
        // value when a run has ended the program.
        return QApplication::exec();
    } catch (const rp::Error& e) {
        showBox(QStringLiteral("Error %1 (%2)").arg(QString::number(e.number()), e.description()),
                rp::MessageIcon::Critical);
        return kStartFailed;
    }
}
