/*
 * Runs the real main window, its message boxes and its settings dialog on an offscreen Qt platform
 * and checks them against sample installations written to temporary folders. One QApplication is
 * created for the whole program. The WindowTest fixture gives a test its own C: drive and a fixed
 * clock. A test clicks a button by its object name, then pumps the event loop through waitUntil
 * until the outcome reported by a window signal arrives. Meanwhile ScriptedBoxes answers the
 * message boxes and lets the test act in the middle of a run. Settings, clock, chosen year, hooks
 * and environment variables are shared by the whole process, so what a test changes has to be put
 * back before the next one.
 */
#include "installation/layout.h"
#include "platform/clock.h"
#include "platform/host_path_text.h"
#include "platform/path_mapper.h"
#include "platform/settings.h"
#include "platform/years.h"
#include "sample/sample_installation.h"
#include "support/sample_scope.h"
#include "support/scoped_settings.h"
#include "support/temp_dir.h"
#include "window/event_list_model.h"
#include "window/main_window.h"
#include "window/qt_window_port.h"
#include "window/settings_dialog.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace rp {
namespace {

// One QApplication for the whole test program, on the offscreen platform
// unless the environment names another.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The platform has to be in the environment before QApplication is built, because Qt picks
        // its platform plugin in that constructor. A value that is already set wins, so the tests
        // can also be watched on a real screen.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc_, argv_);
        prepareApplication(*app_);
    }
    // Destroys the application while main is still running. Left to static destruction, it could
    // go after Qt objects it depends on.
    void TearDown() override { app_.reset(); }

private:
    // QApplication keeps a reference to argc and the argv pointer for its whole life, so both are
    // members declared before app_. The name has 23 characters and with its terminator exactly
    // fills the 24 bytes; a longer one needs a larger array.
    int argc_ = 1;
    char name_[24] = "riapertura_window_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

// The registration happens as a side effect of initialising this constant, before main calls into
// googletest; nothing reads the pointer afterwards. Googletest takes ownership of the environment,
// so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Runs the event loop until the condition holds (or a generous limit passes).
bool waitUntil(const std::function<bool()>& condition, int limitMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds returns without
    // processing a single event, and one that becomes true during the last pass still counts even
    // if the limit has gone by.
    while (!condition()) {
        if (timer.elapsed() > limitMs)
            return false;
        // A short nested loop instead of a sleep: the window, its timers and signals queued from
        // other threads are served by this same thread, so sleeping here would keep the awaited
        // condition from ever coming true. The single shot ends the loop after about 5 ms so that
        // the condition is looked at again.
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// Answers every message box from a script and records what was asked.
class ScriptedBoxes {
public:
    ScriptedBoxes() {
        // The hook is static and captures this object, which is why copying is deleted and the
        // destructor installs an empty hook. Two of these objects alive at once would replace each
        // other's hook.
        QtWindowPort::setMessageHook([this](const MessageBoxRequest& r) {
            // Recorded before onBox runs, so a box raised from inside onBox lands after the one
            // that caused it. The confirmation is therefore asked[0] and a refusal provoked during
            // it is asked[1].
            asked.push_back(r);
            if (onBox)
                onBox(r);
            // answerYesNo is read after onBox has returned, so onBox can still change the answer
            // for the box it is looking at. Boxes without Yes and No get Ok; a box with its own
            // choices is answered by onBox through the pointer in the request.
            return r.buttons == MessageButtons::YesNo ? answerYesNo : MessageAnswer::Ok;
        });
    }
    ~ScriptedBoxes() { QtWindowPort::setMessageHook({}); }
    ScriptedBoxes(const ScriptedBoxes&) = delete;
    ScriptedBoxes& operator=(const ScriptedBoxes&) = delete;

    std::vector<MessageBoxRequest> asked;
    MessageAnswer answerYesNo = MessageAnswer::Yes;
    // May be left empty. It runs inside the hook while the asker waits for its answer, so it can
    // click buttons, close the window or write through the request's pointers. If it raises
    // another box it is entered again, and it must be written to cope with that.
    std::function<void(const MessageBoxRequest&)> onBox;
};

// Settings that point C: at a fresh folder and a clock fixed on a given day.
class WindowTest : public ::testing::Test {
protected:
    WindowTest()
        : settings_(makeSettings(drive_)) {
        // Puts today inside the new year, where a run may start: for 2026 the clock stands at 15
        // March 2026, 9:30. Tests that need another day fix the clock again themselves.
        Clock::setFixed(QDateTime(QDate(newYear(), 3, 15), QTime(9, 30)));
    }
    // Runs before the members are destroyed. After it settings_ brings back the previous settings,
    // and last of all drive_ removes its folder, so the settings in effect do not outlive the
    // folder they name.
    ~WindowTest() override { Clock::useSystem(); }

    // Static because it is called from the constructor's initialiser list; it works on the folder
    // passed in and on nothing else of the fixture.
    static Settings makeSettings(const test::TempDir& drive) {
        Settings s;
        s.drives[QChar('C')] = QString::fromStdString(drive.path().string());
        return s;
    }

    // Looks through the whole widget tree, so nesting in frames does not matter. A missing control
    // is recorded as a failure and null is returned, since a function with a result cannot use
    // googletest's ASSERT macros. Callers that dereference the result depend on the name being
    // right.
    template <typename T> static T* child(MainWindow& w, const char* name) {
        auto* found = w.findChild<T*>(QLatin1String(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // drive_ has to stay declared before settings_: the constructor builds settings_ from the path
    // of drive_, and members are initialised in the order of their declaration.
    test::TempDir drive_;
    test::ScopedSettings settings_;
};

TEST_F(WindowTest, RunButtonIsEnabledOnlyInsideTheNewYear) {
    struct Case {
        int year; // the year chosen at start-up
        QDate today;
        bool enabled;
    };
    const int built = 2026;
    // The first and last day of the year are inside, the days just before and after it are
    // outside. The last two rows show that the chosen year decides and not the calendar: 30 June
    // 2026 is refused when the year chosen is 2031.
    const Case cases[] = {
        {built, QDate(built, 1, 1), true},        {built, QDate(built, 12, 31), true},
        {built, QDate(built - 1, 12, 31), false}, {built, QDate(built + 1, 1, 1), false},
        {2031, QDate(2031, 6, 30), true},         {2031, QDate(built, 6, 30), false},
    };
    for (const Case& c : cases) {
        // The year and the clock are both set before the window is built, and each case gets a new
        // window, so no state from the previous case can decide whether the button is enabled.
        const test::ScopedNewYear chosen(c.year);
        // The last second of the day, so that 31 December has to count to its very end. This
        // replaces the fixture's clock, whose destructor still returns to the system's.
        Clock::setFixed(QDateTime(c.today, QTime(23, 59, 59)));
        MainWindow w;
        SCOPED_TRACE(c.today.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(child<QPushButton>(w, "cmd")->isEnabled(), c.enabled);
        // Greyed out, the button and the status line say why and which setting chooses the year.
        const QString why = child<QPushButton>(w, "cmd")->toolTip();
        // The tooltip of the button carries the reason for the refusal, so it has to be empty
        // exactly when the button is enabled.
        EXPECT_EQ(why.isEmpty(), c.enabled);
        // The years say where they come from; the status line too while the run may start.
        const QString source = child<QLineEdit>(w, "txtDbNew")->toolTip();
        // The first argument is the year opened and the second the year closed. For 2031 the text
        // reads "Esercizio 2031 (chiude il 2030): opzione --anno", because ScopedNewYear chooses
        // the year without naming a source and that counts as the command-line option.
        EXPECT_TRUE(source.contains(
            QStringLiteral("Esercizio %1 (chiude il %2): opzione --anno").arg(c.year).arg(c.year - 1)))
            << source.toStdString();
        EXPECT_EQ(child<QLabel>(w, "lblArt")->text(), c.enabled ? source : why);
        if (!c.enabled) {
            for (const QString& part : {QStringLiteral("fuori dall'esercizio %1").arg(c.year),
                                        QStringLiteral("[esercizio] nuovo=AAAA"), Settings::configPath()})
                EXPECT_TRUE(why.contains(part)) << why.toStdString();
        }
        EXPECT_EQ(child<QLineEdit>(w, "txtDbOld")->text(), QString::number(c.year - 1));
        EXPECT_EQ(child<QLineEdit>(w, "txtDbNew")->text(), QString::number(c.year));
        EXPECT_TRUE(child<QPushButton>(w, "cmdChiudi")->isEnabled());
        EXPECT_EQ(w.windowTitle(), QStringLiteral("Creazione nuovo anno Contabile e Magazzino by Tavrel"));
        EXPECT_EQ(child<QComboBox>(w, "cmbSorgente")->currentText(), QStringLiteral("LOCAL"));
        EXPECT_EQ(w.port().selectedPosition(Control::cmbSorgente), 0);
    }
}

TEST_F(WindowTest, ControlsHaveTheirNamesCaptionsAndPlaces) {
    MainWindow w;
    EXPECT_EQ(w.objectName(), QStringLiteral("frmRiapri"));
    EXPECT_EQ(w.size(), QSize(817, 631));        // 12255 x 9465 twips
    EXPECT_EQ(w.maximumSize(), QSize(817, 631)); // smaller only where the screen is

    struct Case {
        const char* name;
        const char* parent;
        QString caption;
        QRect geometry; // logical pixels: twips / 15
    };
    // Positions are relative to the parent widget, not to the form. lblArt at (0, 80) lies in
    // Picture1 at (8, 16), which lies in Frame1 at (16, 488), so on the form it appears at (24,
    // 584). The caption of lblArt ends in "anno di oggi", which holds as long as no earlier test
    // has left a chosen year behind; ScopedNewYear goes back to today's year for this reason.
    const Case cases[] = {
        {"cmd", "Form", QStringLiteral("&ESEGUI"), QRect(456, 32, 161, 41)},
        {"cmdChiudi", "Form", QStringLiteral("&Chiudi"), QRect(688, 592, 113, 33)},
        {"Label1", "Form", QStringLiteral("ESERCIZIO IN CORSO"), QRect(272, 8, 241, 17)},
        {"Label8", "Form", QStringLiteral("Powered By"), QRect(640, 16, 81, 21)},
        {"Frame1", "Form", QStringLiteral("STATO RIAPERTURA:"), QRect(16, 488, 657, 137)},
        {"Picture1", "Frame1", QString(), QRect(8, 16, 641, 113)},
        {"lblArt", "Picture1",
         QStringLiteral("Esercizio %1 (chiude il %2): anno di oggi").arg(newYear()).arg(closingYear()),
         QRect(0, 80, 337, 33)},
        {"prgAvanzamento", "Picture1", QString(), QRect(0, 60, 337, 17)},
        {"cmdProva", "Form", QStringLiteral("&Prova (senza modifiche)"), QRect(456, 76, 161, 25)},
        {"cmdInterrompi", "Form", QStringLiteral("&Interrompi"), QRect(688, 512, 113, 33)},
        {"lblAziendaLavorata", "Picture1", QStringLiteral("1"), QRect(232, 40, 41, 17)},
        {"chkInizializzazione", "Picture1", QStringLiteral("&Inizializzazione Nuovo Archivio..."),
         QRect(352, 40, 281, 17)},
        {"lstEventi", "Form", QString(), QRect(16, 104, 785, 355)},
        {"Image1", "Form", QString(), QRect(720, 0, 49, 54)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* widget = child<QWidget>(w, c.name);
        // child() has merely noted a missing control, so this assertion stops the test before the
        // null pointer is used below.
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->parentWidget()->objectName(), QLatin1String(c.parent));
        EXPECT_EQ(widget->geometry(), c.geometry);
        // Buttons, labels and group boxes keep their caption in different properties. For any
        // other widget this stays a null string, which compares equal to the empty caption in the
        // table.
        QString caption;
        if (auto* b = qobject_cast<QAbstractButton*>(widget))
            caption = b->text();
        else if (auto* l = qobject_cast<QLabel*>(widget))
            caption = l->text();
        else if (auto* g = qobject_cast<QGroupBox*>(widget))
            caption = g->title();
        EXPECT_EQ(caption, c.caption);
    }

    auto* chklog = child<QCheckBox>(w, "chklog");
    EXPECT_TRUE(chklog->isHidden());
    EXPECT_TRUE(chklog->isChecked());
    // The box is hidden from the user but stays ticked, and code that asks through the port must
    // read it as 1.
    EXPECT_EQ(w.port().value(Control::chklog), 1);

    auto* source = child<QComboBox>(w, "cmbSorgente");
    EXPECT_FALSE(source->isEditable());
    ASSERT_EQ(source->count(), 2);
    EXPECT_EQ(source->itemText(0), QStringLiteral("LOCAL"));
    EXPECT_EQ(source->itemText(1), QStringLiteral("SERVER"));
    EXPECT_TRUE(child<QLineEdit>(w, "txtDbOld")->isReadOnly());
    EXPECT_TRUE(child<QLineEdit>(w, "txtDbNew")->isReadOnly());

    // Keyboard order of the controls that take focus.
    QStringList order;
    QWidget* at = child<QWidget>(w, "txtDbOld");
    // The focus chain is a closed ring, so the walk ends on coming back to its start; testing at
    // the bottom lets the starting control be recorded once. The ring also holds hidden and
    // disabled widgets, which is why the hidden chklog appears in the expected order.
    do {
        // Keeps the widgets that accept focus by Tab. Labels and frames without that policy are in
        // the ring as well and would otherwise fill the list.
        if (at->focusPolicy() & Qt::TabFocus)
            order << at->objectName();
        at = at->nextInFocusChain();
    } while (at != child<QWidget>(w, "txtDbOld"));
    const QStringList expected = {QStringLiteral("txtDbOld"),
                                  QStringLiteral("txtDbNew"),
                                  QStringLiteral("cmd"),
                                  QStringLiteral("cmdProva"),
                                  QStringLiteral("lstEventi"),
                                  QStringLiteral("cmdInterrompi"),
                                  QStringLiteral("cmdChiudi"),
                                  QStringLiteral("chklog"),
                                  QStringLiteral("cmbSorgente"),
                                  QStringLiteral("chkCreazioneMovimContabili"),
                                  QStringLiteral("chkCreazioneMagazzino"),
                                  QStringLiteral("chkRipristinoMagazzino"),
                                  QStringLiteral("chkInizializzazione"),
                                  QStringLiteral("chkCopia"),
                                  QStringLiteral("chkUlmo"),
                                  QStringLiteral("cmdRipristina"),
                                  QStringLiteral("cmdStorico"),
                                  QStringLiteral("cmdRapporto")};
    EXPECT_EQ(order, expected);

    w.show();
    ASSERT_TRUE(w.grab().save(QStringLiteral("/tmp/frmRiapri-start.png")));
}

TEST_F(WindowTest, ProgressLinesFromTheRunThreadReachListLabelAndLog) {
    MainWindow w;
    w.show();
    // The path is a Windows one and goes through the drive mapping of the fixture's settings, so
    // the log ends up in the temporary folder, where the test reads it back as drive_ /
    // "riapertura.log".
    w.form().log.open(QStringLiteral("C:\\riapertura.log"));

    std::thread run([&w] {
        Form& form = w.form();
        form.setProgressLine(QStringLiteral("RIPRISTINO MAGAZZINO AZIENDA N. 10 IN CORSO..."));
        form.tick(Control::chkCopia);
        form.setCaption(Control::lblAzienda, QStringLiteral("Città <b>& Figli</b>"));
        form.setProgressLine(QString());
        form.setProgressLine(QStringLiteral("Articolo \"PERÒ\" RIAPERTURA ARCHIVI CONCLUSA CON SUCCESSO!"));
    });
    // Joining blocks the window's own thread without serving events. The form's calls in the other
    // thread must therefore post their work and return; one that waited for the window's thread
    // would hang here for good.
    run.join();

    // The empty progress line counts as a row of its own, hence three. The rows appear once the
    // event loop has delivered what the other thread posted.
    ASSERT_TRUE(waitUntil([&] { return w.events().rowCount() == 3; }));
    // The list shows the lines in lower case, accented capitals included ("PERÒ" becomes "però"),
    // while the label checked below keeps the text as it was given.
    EXPECT_EQ(w.events().lines(),
              (std::vector<QString>{
                  QStringLiteral("ripristino magazzino azienda n. 10 in corso..."),
                  QString(),
                  QStringLiteral("articolo \"però\" riapertura archivi conclusa con successo!"),
              }));
    EXPECT_EQ(child<QLabel>(w, "lblArt")->text(),
              QStringLiteral("Articolo \"PERÒ\" RIAPERTURA ARCHIVI CONCLUSA CON SUCCESSO!"));
    EXPECT_EQ(child<QLabel>(w, "lblAzienda")->text(), QStringLiteral("Città <b>& Figli</b>"));
    EXPECT_TRUE(child<QCheckBox>(w, "chkCopia")->isChecked());

    w.form().log.close();
    // Read after the log is closed, so that everything written has reached the file. A line is put
    // in quotes and ends in CR LF, quotes inside it are not doubled, and an empty line leaves a
    // bare pair of quotes. The ò is the single byte F2, as in Windows-1252, not the two bytes of
    // UTF-8.
    EXPECT_EQ(test::readFile(drive_ / "riapertura.log"),
              "\"ripristino magazzino azienda n. 10 in corso...\"\r\n"
              "\"\"\r\n"
              "\"articolo \"per\xf2\" riapertura archivi conclusa con successo!\"\r\n");

    // The window with a few lines and ticks, to look at.
    ASSERT_TRUE(w.grab().save(QStringLiteral("/tmp/frmRiapri-progress.png")));
}

TEST_F(WindowTest, ProgressCheckBoxesCannotBeChangedByTheUser) {
    MainWindow w;
    w.show();
    // Ticks one box through the port, the way a run does, so that the loop meets one ticked box
    // among unticked ones and would notice a change in either direction.
    w.port().setValue(Control::chkRipristinoMagazzino, 1);
    for (const char* name : {"chkCopia", "chkRipristinoMagazzino", "chkInizializzazione",
                             "chkCreazioneMagazzino", "chkCreazioneMovimContabili"}) {
        SCOPED_TRACE(name);
        auto* box = child<QCheckBox>(w, name);
        const bool before = box->isChecked();
        // A mouse event carries its position in the widget and on the screen, and the two have to
        // agree for the click to count as one on this box.
        const QPointF centre = QRectF(box->rect()).center();
        const QPointF global = box->mapToGlobal(centre);
        QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        // sendEvent delivers at once, so the state can be compared straight after the release
        // without running the event loop. The space bar is tried as well because it is the
        // keyboard's way of toggling a check box.
        QApplication::sendEvent(box, &press);
        QApplication::sendEvent(box, &release);
        QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QKeyEvent spaceUp(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QApplication::sendEvent(box, &space);
        QApplication::sendEvent(box, &spaceUp);
        EXPECT_EQ(box->isChecked(), before);
    }
    EXPECT_TRUE(child<QCheckBox>(w, "chkRipristinoMagazzino")->isChecked());

    // The user's own check box does reach the run.
    auto* ulmo = child<QCheckBox>(w, "chkUlmo");
    ulmo->click();
    // One click takes the box from unticked to ticked, and the port must read the user's choice as
    // 1.
    EXPECT_EQ(w.port().value(Control::chkUlmo), 1);
}

TEST_F(WindowTest, CloseIsRefusedAndRunButtonIgnoredWhileARunIsInProgress) {
    // An installation to ask about: without one the run stops before its question.
    // The fixture's clock stays.
    test::TempDir dir;
    const test::SampleInstallationScope installed(
        dir.path(), {.companies = 1, .articles = 2, .stockMovements = 4, .accountingMovements = 2},
        std::nullopt);
    ScriptedBoxes boxes;
    boxes.answerYesNo = MessageAnswer::No; // the run asks first and stops at No
    MainWindow w;
    w.show();
    int ended = 0;
    QObject::connect(&w, &MainWindow::programEnded, [&ended] { ++ended; });
    std::vector<RunOutcome> outcomes;
    QObject::connect(&w, &MainWindow::runFinished, [&outcomes](RunOutcome o) { outcomes.push_back(o); });

    // Starts as true so that the test fails if the question never appears and close() is never
    // tried.
    bool closedDuringRun = true;
    // Closing the window raises a second box while the first is still waiting, and that box comes
    // back into this function. Having no Yes and No it returns at once; without that test the
    // click and the close would repeat endlessly.
    boxes.onBox = [&](const MessageBoxRequest& r) {
        if (r.buttons != MessageButtons::YesNo)
            return;
        // The run is waiting for this answer.
        EXPECT_TRUE(w.runInProgress());
        // A second press in the middle of a run has to do nothing. Had it begun another run, a
        // further question would show up and the count of two boxes below would no longer hold.
        child<QPushButton>(w, "cmd")->click();
        // QWidget::close returns false when the widget refuses its close event, which is how the
        // refusal shows here.
        closedDuringRun = w.close();
    };

    child<QPushButton>(w, "cmd")->click();
    ASSERT_TRUE(waitUntil([&] { return !outcomes.empty(); }));

    EXPECT_FALSE(closedDuringRun);
    // The answer No ends the run before any work is done, and that is reported as NotStarted
    // through the same signal as a finished run.
    EXPECT_EQ(outcomes, std::vector<RunOutcome>{RunOutcome::NotStarted});
    ASSERT_EQ(boxes.asked.size(), 2u); // the one confirmation, then the refusal
    EXPECT_EQ(boxes.asked[1].text, QStringLiteral("La riapertura degli archivi è in corso.\n"
                                                  "La finestra potrà essere chiusa quando sarà terminata "
                                                  "(Interrompi la ferma dopo l'azienda in corso)."));
    EXPECT_EQ(boxes.asked[1].buttons, MessageButtons::Ok);
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(w.isVisible());

    // Once the run has ended the window closes, and the program ends with it.
    EXPECT_TRUE(w.close());
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(boxes.asked.size(), 2u);
}

TEST_F(WindowTest, CloseButtonEndsTheProgramAtOnceClosingTheLog) {
    MainWindow w;
    w.show();
    w.form().log.open(QStringLiteral("C:\\riapertura.log"));
    std::vector<int> statuses;
    QObject::connect(&w, &MainWindow::programEnded, [&statuses](int s) { statuses.push_back(s); });

    // No waiting follows, so the signal, the closing of the log and the hiding of the window all
    // have to happen inside this click.
    child<QPushButton>(w, "cmdChiudi")->click();

    EXPECT_EQ(statuses, std::vector<int>{0});
    EXPECT_FALSE(w.form().log.isOpen());
    EXPECT_FALSE(w.isVisible());
}

TEST_F(WindowTest, WholeRunOnASampleInstallation) {
    test::TempDir dir;
    // The fixture's clock stays.
    const test::SampleInstallationScope installed(
        dir.path(), {.companies = 2, .articles = 20, .stockMovements = 100, .accountingMovements = 30},
        std::nullopt);

    ScriptedBoxes boxes;
    MainWindow w;
    w.show();
    std::vector<RunOutcome> outcomes;
    QObject::connect(&w, &MainWindow::runFinished, [&outcomes](RunOutcome o) { outcomes.push_back(o); });

    EXPECT_TRUE(child<QPushButton>(w, "cmdRapporto")->isHidden()); // no report before a run
    child<QPushButton>(w, "cmd")->click();
    ASSERT_TRUE(waitUntil([&] { return !outcomes.empty(); }, 120000));
    // Waited for on its own, so that the test does not assume that the first row of the list is
    // there as soon as the run's end is signalled.
    ASSERT_TRUE(waitUntil([&] { return w.events().rowCount() > 0; }));

    // "Apri il rapporto" hands the HTML report's file:// address to the desktop (here, to the test).
    std::vector<QUrl> opened;
    // Puts the test's function in place of the one that hands addresses to the desktop and keeps
    // the old one. The replacement refers to the local vector, so the old one is put back right
    // after the click, before the first assertion that could leave the test early.
    const auto desktop = std::exchange(MainWindow::urlOpener(), [&opened](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    auto* openReport = child<QPushButton>(w, "cmdRapporto");
    EXPECT_TRUE(openReport->isVisible());
    EXPECT_EQ(openReport->text(), QStringLiteral("Apri il &rapporto"));
    openReport->click();
    MainWindow::urlOpener() = desktop;
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].isLocalFile() && opened[0].toLocalFile().endsWith(QLatin1String(".html")) &&
                QFileInfo(opened[0].toLocalFile()).isFile())
        << opened[0].toString().toStdString();

    EXPECT_EQ(outcomes, std::vector<RunOutcome>{RunOutcome::Completed});
    ASSERT_FALSE(boxes.asked.empty());
    EXPECT_EQ(boxes.asked.back().text, QStringLiteral("APERTURA NUOVO ESERCIZIO ESEGUITA CORRETTAMENTE"));
    // The control totals come with the final message, under its details.
    const QString detail = boxes.asked.back().detail;
    EXPECT_TRUE(detail.contains(QLatin1String("Totali di controllo"))) << detail.toStdString();
    // One "nessuna discrepanza" for each of the two companies of the sample.
    EXPECT_EQ(detail.count(QLatin1String("nessuna discrepanza")), 2) << detail.toStdString();
    EXPECT_EQ(w.events().lines().back(), QStringLiteral("riapertura archivi conclusa con successo!"));
    EXPECT_EQ(child<QLabel>(w, "lblArt")->text(),
              QStringLiteral("RIAPERTURA ARCHIVI CONCLUSA CON SUCCESSO!"));
    // The label keeps the number of the last company worked on, here the second of two.
    EXPECT_EQ(child<QLabel>(w, "lblAziendaLavorata")->text(), QStringLiteral("2"));
    EXPECT_TRUE(child<QCheckBox>(w, "chkCopia")->isChecked());
    EXPECT_TRUE(child<QPushButton>(w, "cmdChiudi")->isEnabled());
    EXPECT_TRUE(child<QLineEdit>(w, "txtDbOld")->isReadOnly());
    EXPECT_FALSE(w.runInProgress());

    ASSERT_TRUE(w.grab().save(QStringLiteral("/tmp/frmRiapri-after-run.png")));
}

// A first start: the settings dialog comes up, its check says what a folder lacks and lets
// nothing be written until it passes; Salva writes the file for its owner only, and the window
// then runs on the installation it names. Annulla writes nothing.
TEST_F(WindowTest, SettingsDialogWritesOnlySettingsThatPassTheCheck) {
    test::TempDir dir;
    archive::SampleOptions options;
    options.companies = 1;
    options.articles = 5;
    options.stockMovements = 20;
    options.accountingMovements = 5;
    // Writes the installation without putting it in use, unlike SampleInstallationScope: here it
    // has to be the dialog that brings its settings into effect.
    const archive::SampleInstallation sample = archive::writeSampleInstallation(dir.path(), options);
    const Settings good = Settings::load(QString::fromStdString(sample.settingsFile.string()));
    // Neither the file nor its folders config/riapertura exist yet, so saving has to create them
    // as well.
    const QString file =
        QString::fromStdString((dir.path() / "config" / "riapertura" / "riapertura.ini").string());
    const test::TempDir empty;
    const QString goodFolder = QString::fromStdString(sample.driveC.string());

    struct Step {
        QString folder;
        QString password;
        QString says; // in the check's outcome
        bool passes;
    };
    // The passing step has to stay last. The dialog keeps its values after the loop, and the
    // checks that follow, as well as the saving, build on a folder and password that are accepted.
    const std::vector<Step> steps = {
        {QString::fromStdString((dir.path() / "manca").string()), good.password, QStringLiteral("non esiste"),
         false},
        {QString::fromStdString(empty.path().string()), good.password,
         QStringLiteral("Database di sistema: ASSENTE"), false},
        {goodFolder, QStringLiteral("sbagliata; e lunga"), QStringLiteral("Accesso non riuscito"), false},
        {goodFolder, good.password, QStringLiteral("Database di sistema: presente"), true},
    };
    // Annulla goes first because it must leave no file behind. After the pass with Salva the file
    // exists, and the same check could no longer tell who wrote it.
    for (const bool saving : {false, true}) {
        SCOPED_TRACE(saving ? "Salva" : "Annulla");
        int shown = 0;
        // Plays the part of the user on the dialog it is given. It refers to variables of this
        // pass, such as shown and saving, so it must not be called once the pass is over; the next
        // pass installs its own and the test ends by clearing it.
        SettingsDialog::setHook([&](SettingsDialog& d) {
            ++shown;
            auto* driveC = d.findChild<QLineEdit*>(QStringLiteral("txtUnitaC"));
            auto* password = d.findChild<QLineEdit*>(QStringLiteral("txtPassword"));
            auto* outcome = d.findChild<QPlainTextEdit*>(QStringLiteral("txtEsito"));
            auto* save = d.findChild<QPushButton*>(QStringLiteral("cmdSalva"));
            // Inside a function object a failed assertion leaves just that function, so the test
            // itself goes on and the dialog is left without a button pressed.
            ASSERT_TRUE(driveC && password && outcome && save);
            EXPECT_EQ(password->echoMode(), QLineEdit::Password);
            for (const Step& step : steps) {
                // insert adds at the cursor, so the field is emptied first; otherwise the folder
                // of the previous step would stay in front of the new one.
                driveC->clear();
                driveC->insert(step.folder);
                password->clear();
                password->insert(step.password);
                EXPECT_FALSE(save->isEnabled()) << "a change asks for a new check";
                // The check runs within the click, so its text and the state of cmdSalva can be
                // read immediately afterwards.
                d.findChild<QPushButton*>(QStringLiteral("cmdVerifica"))->click();
                const QString text = outcome->toPlainText();
                EXPECT_TRUE(text.contains(step.says)) << text.toStdString();
                EXPECT_FALSE(text.contains(step.password)) << "the password is never shown";
                EXPECT_EQ(save->isEnabled(), step.passes) << text.toStdString();
            }
            // A check holds for the values it saw: any change asks for a new one.
            driveC->insert(QStringLiteral("x"));
            EXPECT_FALSE(save->isEnabled());
            // Takes the x away again, so the field holds the very text that passed. The earlier
            // outcome is still gone and cmdSalva stays off until cmdVerifica is pressed once more:
            // any edit cancels a check, even one that was undone.
            driveC->backspace();
            EXPECT_TRUE(outcome->toPlainText().isEmpty());
            d.findChild<QPushButton*>(QStringLiteral("cmdVerifica"))->click();
            EXPECT_TRUE(save->isEnabled()) << outcome->toPlainText().toStdString();
            d.findChild<QPushButton*>(saving ? QStringLiteral("cmdSalva") : QStringLiteral("cmdAnnulla"))
                ->click();
        });
        // The settings in effect name a folder that does not exist, which makes
        // ensureUsableSettings bring up the dialog. ScopedSettings also undoes, at the end of the
        // pass, the settings that a successful save puts in effect.
        Settings nowhere = good;
        nowhere.drives[u'C'] = QString::fromStdString((dir.path() / "manca").string());
        const test::ScopedSettings inEffect(nowhere);

        // The result is true when usable settings were saved and false when the dialog was
        // cancelled.
        EXPECT_EQ(ensureUsableSettings(file), saving);
        EXPECT_EQ(shown, 1);
        const fs::path written = hostPathFromText(file);
        ASSERT_EQ(fs::exists(written), saving);
        if (!saving)
            continue;
        // The file holds the password, so its permission bits must come to exactly 0600: read and
        // write for the owner and nothing for group or others.
        EXPECT_EQ(fs::status(written).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(Settings::load(file).drives.value(u'C'), goodFolder);
        EXPECT_EQ(Settings::load(file).password, good.password);
        EXPECT_EQ(settings().drives.value(u'C'), goodFolder);
        // Usable now: no dialog at the next start, and the window runs on that installation.
        EXPECT_TRUE(ensureUsableSettings(file));
        EXPECT_EQ(shown, 1);
        SettingsDialog::setHook({});

        ScriptedBoxes boxes;
        MainWindow w;
        w.show();
        std::vector<RunOutcome> outcomes;
        QObject::connect(&w, &MainWindow::runFinished, [&outcomes](RunOutcome o) { outcomes.push_back(o); });
        child<QPushButton>(w, "cmd")->click();
        ASSERT_TRUE(waitUntil([&] { return !outcomes.empty(); }, 120000));
        EXPECT_EQ(outcomes, std::vector<RunOutcome>{RunOutcome::Completed});
    }
    SettingsDialog::setHook({});
}

TEST_F(WindowTest, MessageBoxesSpeakItalian) {
    test::TempDir dir;
    // The fixture's clock stays.
    const test::SampleInstallationScope installed(
        dir.path(), {.companies = 1, .articles = 5, .stockMovements = 20, .accountingMovements = 5},
        std::nullopt);

    MainWindow w;
    w.show();
    std::vector<RunOutcome> outcomes;
    QObject::connect(&w, &MainWindow::runFinished, [&outcomes](RunOutcome o) { outcomes.push_back(o); });

    // Every box as the user sees it: its buttons' texts (access keys left out). Yes, else OK, answers it.
    std::vector<QStringList> buttons;
    // No ScriptedBoxes here, so real dialogs open and run their own event loop inside the run. The
    // timer keeps firing in that loop and is what reads and answers them.
    QTimer answering;
    QObject::connect(&answering, &QTimer::timeout, [&] {
        // Between two boxes there is no active modal widget, and a dialog may already be modal
        // before it is visible; in both cases the next tick tries again.
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        QStringList texts;
        QAbstractButton* yes = nullptr;
        QAbstractButton* ok = nullptr;
        for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>()) {
            // Leaves out buttons of other kinds and those that are not visible, so that the texts
            // are those a user could press.
            if (!qobject_cast<QPushButton*>(b) || !b->isVisible())
                continue;
            // Drops the access-key marks, so that "&No" is compared as "No".
            const QString text = b->text().remove(u'&');
            texts << text;
            if (text == QStringLiteral("Sì"))
                yes = b;
            if (text == QStringLiteral("OK"))
                ok = b;
        }
        // Sorted because the order of the buttons in a dialog depends on the platform's layout.
        texts.sort();
        buttons.push_back(texts);
        dialog->grab().save(QStringLiteral("/tmp/frmRiapri-box-%1.png").arg(buttons.size()));
        (yes ? yes : ok)->click();
    });
    answering.start(20);

    child<QPushButton>(w, "cmd")->click();
    ASSERT_TRUE(waitUntil([&] { return !outcomes.empty(); }, 120000));
    // The timer's function refers to the local lists and would click on any later modal dialog, so
    // it is stopped as soon as the run is over.
    answering.stop();

    EXPECT_EQ(outcomes, std::vector<RunOutcome>{RunOutcome::Completed});
    ASSERT_EQ(buttons.size(), 3u); // the confirmation, the company's message, the final message
    // The confirmation, with its list of companies.
    EXPECT_EQ(buttons.front(), (QStringList{QStringLiteral("No"), QStringLiteral("Sì")}));
    EXPECT_EQ(buttons.back(), (QStringList{QStringLiteral("Mostra dettagli..."), QStringLiteral("OK")}));
}

TEST(WindowPlacement, TheTitleBarStaysOnTheScreen) {
    const QSize window(817, 631 + 30); // the fixed client area and a title bar
    struct Case {
        const char* screen;
        QRect area; // available area in logical pixels
        QPoint expected;
    };
    // A window that fits is centred: (1920 - 817) / 2 is 551.5 and gives 551, (1040 - 661) / 2 is
    // 189.5 and gives 189. On an axis where it does not fit it starts at the edge of the area, as
    // with the height of 661 in 587 pixels, which gives 27. On the left-hand screen -1280 + 231.5
    // is -1048.5 and -1048 is expected.
    const Case cases[] = {
        {"1920x1080 at 100%", QRect(0, 0, 1920, 1040), QPoint(551, 189)},
        {"1366x768 at 125%, panel at the top", QRect(0, 27, 1093, 587), QPoint(138, 27)},
        {"1280x1024 at 200%", QRect(0, 0, 640, 512), QPoint(0, 0)},
        {"a second screen to the left", QRect(-1280, 0, 1280, 1024), QPoint(-1048, 181)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        const QPoint at = placeOnScreen(c.area, window);
        EXPECT_EQ(at, c.expected);
        // The right and bottom edges may run off the screen, but the left and top may not, or the
        // title bar could no longer be grabbed.
        EXPECT_GE(at.x(), c.area.left());
        EXPECT_GE(at.y(), c.area.top());
    }

    // The offscreen screen is smaller than the form: the window fits it and the form scrolls.
    MainWindow w;
    w.show();
    // The available area leaves out panels, and frameGeometry includes the title bar and borders,
    // so what is compared is the whole window as the user sees it.
    const QRect area = w.screen()->availableGeometry();
    EXPECT_GE(w.frameGeometry().top(), area.top());
    EXPECT_GE(w.frameGeometry().left(), area.left());
    EXPECT_LE(w.frameGeometry().bottom(), area.bottom());
    EXPECT_LE(w.frameGeometry().right(), area.right());
    EXPECT_LE(w.width(), 817);
    EXPECT_LE(w.height(), 631);
}

TEST(WindowPlacement, TheWindowFitsTheAvailableAreaAtAnyScale) {
    const QSize form(817, 631);
    const QSize frame(0, 30); // a title bar
    struct Case {
        const char* screen;
        QSize area; // available area in logical pixels
        QSize expected;
    };
    // The frame is taken off the available area first, then the form's size is the upper limit:
    // 960 x 520 leaves 490 in height, and the width stops at 817. In the last row 20 - 30 is
    // negative, and the height is held at 1 so that the size stays valid.
    const Case cases[] = {
        {"1920x1080 at 100%", QSize(1920, 1040), form},
        {"1366x768 at 100%", QSize(1366, 728), form},
        {"1366x768 at 200%", QSize(683, 364), QSize(683, 334)},
        {"1920x1080 at 200%", QSize(960, 520), QSize(817, 490)},
        {"a panel taller than the screen", QSize(640, 20), QSize(640, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        EXPECT_EQ(fitOnScreen(c.area, frame, form), c.expected);
    }
}

// Every control tells a screen reader its name and what it is for, in Italian; the labels
// name the fields beside them; the keyboard reaches the controls that can be used, the form
// scrolling each into view, and a frame shows which one has the focus.
TEST_F(WindowTest, EveryControlIsDescribedAndReachableByKeyboard) {
    MainWindow w;
    w.show();
    w.resize(400, 300); // a small screen: the form scrolls
    w.activateWindow();
    // Lets the showing, resizing and activation take effect; the focus checks further down need a
    // window that is active.
    QCoreApplication::processEvents();

    int described = 0;
    // A std::function because it calls itself for the children, which a lambda held in an auto
    // variable could not do by its own name. It walks the accessibility tree that a screen reader
    // sees, not the widget tree.
    std::function<void(QAccessibleInterface*)> visit = [&](QAccessibleInterface* node) {
        if (!node)
            return;
        const QObject* object = node->object();
        const QString name = object ? object->objectName() : QString();
        // Leaves out unnamed objects, the focus frame, the scrolling containers and the widgets
        // that Qt creates for itself, whose names begin with "qt_". A new named widget is included
        // by default and so must have a name and a description for the screen reader.
        const bool control = object && object->isWidgetType() && !name.isEmpty() && name != u"FocusRing" &&
                             name != u"FormArea" && name != u"Form" && !name.startsWith(u"qt_");
        if (control) {
            SCOPED_TRACE(name.toStdString());
            EXPECT_FALSE(node->text(QAccessible::Name).isEmpty());
            EXPECT_FALSE(node->text(QAccessible::Description).isEmpty());
            ++described;
        }
        for (int i = 0; i < node->childCount(); ++i)
            visit(node->child(i));
    };
    visit(QAccessible::queryAccessibleInterface(&w));
    // Guards against a walk that finds nothing: without a minimum, a tree cut off near its root
    // would pass with no control checked.
    EXPECT_GE(described, kControlCount + 8);

    const std::pair<const char*, const char*> buddies[] = {
        {"Label1", "txtDbOld"}, {"Label2", "txtDbNew"}, {"Label5", "cmbSorgente"}, {"Label3", "lstEventi"}};
    for (const auto& [label, field] : buddies) {
        SCOPED_TRACE(label);
        EXPECT_EQ(child<QLabel>(w, label)->buddy(), child<QWidget>(w, field));
        // Asks the label for the objects it labels. Setting the buddy is what makes Qt report this
        // relation, so both ends are checked: the widget's property and what a screen reader gets.
        const auto relations =
            QAccessible::queryAccessibleInterface(child<QLabel>(w, label))->relations(QAccessible::Labelled);
        ASSERT_FALSE(relations.isEmpty());
        EXPECT_EQ(relations.front().first->object(), child<QWidget>(w, field));
    }

    auto* ring = w.findChild<QWidget*>(QStringLiteral("FocusRing"));
    ASSERT_NE(ring, nullptr);
    auto* area = w.findChild<QWidget*>(QStringLiteral("FormArea"));
    child<QWidget>(w, "txtDbOld")->setFocus();
    QCoreApplication::processEvents();
    QStringList reached;
    // Notes the focused control, checks it, then presses Tab; the eight rounds therefore cover the
    // starting field and the seven controls after it. Disabled controls are passed over by Tab, so
    // the names demanded afterwards are some of those that can be used before a run.
    for (int i = 0; i < 8; ++i) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        reached << focus->objectName();
        EXPECT_TRUE(ring->isVisible());
        // The geometry of the frame is in its parent's coordinates, so the focused control is
        // mapped to that same parent before the two are compared.
        EXPECT_TRUE(ring->geometry().contains(
            QRect(focus->mapTo(ring->parentWidget(), QPoint(0, 0)), focus->size())));
        // The focused control is inside the visible part of the scrolling form.
        const QRect shown(focus->mapTo(area, QPoint(0, 0)), focus->size());
        // Overlap is enough and full containment is not asked: lstEventi is 785 pixels wide and
        // cannot fit in a window 400 wide.
        EXPECT_TRUE(area->rect().intersects(shown)) << focus->objectName().toStdString();
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(focus, &tab);
        // Gives the form time to scroll and the frame to move to the new control before the next
        // round looks at them.
        QCoreApplication::processEvents();
    }
    for (const char* name : {"txtDbOld", "txtDbNew", "cmd", "lstEventi", "cmdChiudi", "cmbSorgente"})
        EXPECT_TRUE(reached.contains(QLatin1String(name)))
            << name << " in " << reached.join(u' ').toStdString();
}

} // namespace
} // namespace rp

namespace rp {
namespace {

// Every question whose yes replaces or destroys data answers No to Enter: a message box, and the
// run's confirmation with its list of companies (those that cannot be opened greyed, unticked).
TEST_F(WindowTest, QuestionsDefaultToNo) {
    const MessageBoxRequest question{QStringLiteral("Riaprire l'esercizio 2026 dell'azienda N. 1?"),
                                     MessageButtons::YesNo,
                                     MessageIcon::Exclamation,
                                     kRunTitle,
                                     {},
                                     {},
                                     nullptr};
    // Without a list of companies the factory returns a QMessageBox, so its default button can be
    // asked for directly.
    const std::unique_ptr<QDialog> box = makeMessageDialog(nullptr, question);
    auto* messageBox = qobject_cast<QMessageBox*>(box.get());
    ASSERT_NE(messageBox, nullptr);
    EXPECT_EQ(messageBox->defaultButton(), messageBox->button(QMessageBox::No));

    MessageBoxRequest confirmation = question;
    confirmation.text = QStringLiteral("Continuare?");
    // With companies attached the same request gives a dialog with a check list. The first company
    // can be opened and is ticked; the second cannot be opened, so it has to appear unticked and
    // disabled, beyond the user's reach.
    confirmation.companies = std::make_shared<std::vector<CompanyChoice>>(std::vector<CompanyChoice>{
        {1, QStringLiteral("Azienda N. 1 Uno: da aprire"), true, true},
        {2, QStringLiteral("Azienda N. 2 Due: non apribile: cartella non accessibile"), false, false}});
    const std::unique_ptr<QDialog> dialog = makeMessageDialog(nullptr, confirmation);
    QPushButton* defaultButton = nullptr;
    // This dialog is not looked at as a QMessageBox, so its default button has to be found among
    // its children.
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->isDefault())
            defaultButton = b;
    ASSERT_NE(defaultButton, nullptr);
    EXPECT_EQ(defaultButton->text(), QStringLiteral("&No"));
    auto* list = dialog->findChild<QListWidget*>(QStringLiteral("lstAziende"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->checkState(), Qt::Checked);
    EXPECT_TRUE(list->item(0)->flags() & Qt::ItemIsUserCheckable);
    EXPECT_EQ(list->item(1)->checkState(), Qt::Unchecked);
    EXPECT_FALSE(list->item(1)->flags() & Qt::ItemIsEnabled);
}

// Interrompi during a run: asked (No by default), then the run finishes the company in progress and
// stops, saying so as Ctrl+C does in the console; a company not ticked is left as it is.
TEST_F(WindowTest, InterrompiFinishesTheCompanyAndStops) {
    test::TempDir dir;
    const test::SampleInstallationScope installed(
        dir.path(), {.companies = 3, .articles = 3, .stockMovements = 9, .accountingMovements = 3},
        std::nullopt);
    ScriptedBoxes boxes;
    MainWindow w;
    w.show();
    std::vector<RunOutcome> outcomes;
    QObject::connect(&w, &MainWindow::runFinished, [&outcomes](RunOutcome o) { outcomes.push_back(o); });
    bool stopAsked = false;
    boxes.onBox = [&](const MessageBoxRequest& r) {
        // The vector is shared with the run, so changing it through the request has the same
        // effect as the user's ticks. Index 2 is the third company.
        if (r.companies) {
            EXPECT_EQ(r.companies->size(), 3u);
            (*r.companies)[2].chosen = false; // company 3 is left as it is
        }
        EXPECT_TRUE(child<QPushButton>(w, "cmdInterrompi")->isEnabled() || stopAsked);
        // The first company's message is the moment to press the button. stopAsked is set before
        // the click because the click raises its own question, which comes back into this
        // function; that question is then answered with the default Yes.
        if (!stopAsked && r.text.startsWith(QStringLiteral("Riapertura nuovo esercizio per L'azienda: "))) {
            stopAsked = true;
            child<QPushButton>(w, "cmdInterrompi")->click();
        }
    };

    child<QPushButton>(w, "cmd")->click();
    ASSERT_TRUE(waitUntil([&] { return !outcomes.empty(); }, 60000));

    EXPECT_EQ(outcomes, std::vector<RunOutcome>{RunOutcome::Interrupted});
    const auto question =
        std::find_if(boxes.asked.begin(), boxes.asked.end(), [](const MessageBoxRequest& r) {
            return r.text.startsWith(QStringLiteral("Interrompere la riapertura?"));
        });
    ASSERT_NE(question, boxes.asked.end());
    EXPECT_EQ(question->buttons, MessageButtons::YesNo);
    QStringList events;
    for (const QString& line : w.events().lines())
        events << line;
    EXPECT_TRUE(events.contains(QStringLiteral("Interruzione richiesta: termino l'azienda 1, poi mi fermo")))
        << events.join(u'\n').toStdString();
    EXPECT_TRUE(events.contains(QStringLiteral("Riapertura interrotta dall'utente")))
        << events.join(u'\n').toStdString();
    const archive::SampleInstallation& sample = installed.sample();
    // The three companies end in three ways: the first is finished although the stop came during
    // its turn, the second was ticked but is never begun, and the third was unticked and does not
    // even get a folder for the new year.
    EXPECT_TRUE(fs::exists(toHostPath(layout::companyArchivePath(sample.root, 1, newYear()))));
    EXPECT_FALSE(events.contains(QStringLiteral("ripristino magazzino azienda n. 2 in corso...")));
    EXPECT_FALSE(fs::exists(toHostPath(layout::companyYearFolder(sample.root, 3, newYear()))));
    EXPECT_FALSE(child<QPushButton>(w, "cmdInterrompi")->isEnabled());
    EXPECT_TRUE(child<QLabel>(w, "lblTempo")->text().contains(QStringLiteral("trascorsi")));
}

} // namespace
} // namespace rp

namespace rp {
namespace {

// "Prova (senza modifiche)" on any day: the run works on a scratch copy, the installation is left
// as it was, only the rehearsal's reports and log stay, and a real run afterwards writes its own log.
TEST_F(WindowTest, TheRehearsalChangesNothingAndKeepsOnlyItsReports) {
    test::TempDir dir;
    test::TempDir temporary;
    // A null array means that the variable was not set, an empty one that it was set to nothing.
    // The difference decides below whether it is removed or put back.
    const QByteArray previousTmp = qgetenv("TMPDIR");
    // The scratch copy goes into a folder of the test's own, where whatever the rehearsal leaves
    // behind can be listed.
    qputenv("TMPDIR", QByteArray::fromStdString(temporary.path().string()));
    const test::SampleInstallationScope installed(
        dir.path(), {.companies = 1, .articles = 3, .stockMovements = 9, .accountingMovements = 3},
        std::nullopt);
    // December of the year before: the real run may not start, the rehearsal may.
    const test::ScopedNewYear coming(newYear());
    Clock::setFixed(QDateTime(QDate(newYear() - 1, 12, 28), QTime(10, 0)));
    ScriptedBoxes boxes;
    MainWindow w;
    w.show();
    EXPECT_FALSE(child<QPushButton>(w, "cmd")->isEnabled());
    EXPECT_TRUE(child<QPushButton>(w, "cmdProva")->isEnabled());
    std::vector<RunOutcome> outcomes;
    QObject::connect(&w, &MainWindow::runFinished, [&outcomes](RunOutcome o) { outcomes.push_back(o); });
    const archive::SampleInstallation& sample = installed.sample();
    const fs::path data = toHostPath(sample.root) / "Dati";
    // The paths below the data folder, taken before and after the rehearsal; a file or folder
    // added or removed in the installation makes the two lists differ.
    std::vector<std::string> before;
    for (const auto& e : fs::recursive_directory_iterator(data))
        before.push_back(e.path().string());

    child<QPushButton>(w, "cmdProva")->click();
    ASSERT_TRUE(waitUntil([&] { return !outcomes.empty(); }, 60000));
    // An empty TMPDIR is no folder: put back exactly what was there.
    if (previousTmp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", previousTmp);

    EXPECT_EQ(outcomes, std::vector<RunOutcome>{RunOutcome::Completed});
    std::vector<std::string> after;
    for (const auto& e : fs::recursive_directory_iterator(data))
        after.push_back(e.path().string());
    EXPECT_EQ(after, before);
    EXPECT_FALSE(w.form().log.isOpen()) << "the rehearsal's log must not stay open for the next run";
    ASSERT_FALSE(w.lastReport().empty());
    // The reports lie in a folder of their own directly under TMPDIR, hence two steps up from the
    // report to the temporary folder.
    EXPECT_EQ(w.lastReport().parent_path().parent_path(), temporary.path());
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(w.lastReport().parent_path()))
        left.push_back(e.path().extension().string());
    // A directory is listed in no particular order, so the extensions are sorted before comparing.
    // The exact match also shows that the scratch copy has gone: one file of each kind stays and
    // nothing else.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".html", ".json", ".txt"}));
    // During the rehearsal C: has to mean the scratch copy; afterwards it must name the real
    // installation again, or the next run would work in the wrong place.
    EXPECT_EQ(settings().drives.value(QChar('C')), QString::fromStdString((dir.path() / "drive_c").string()))
        << "the installation's settings are back";
    QStringList events;
    for (const QString& line : w.events().lines())
        events << line;
    EXPECT_TRUE(events.join(u'\n').contains(QStringLiteral("PROVA CONCLUSA")))
        << events.join(u'\n').toStdString();
}

// Points RIAPERTURA_CONFIG at a file for the life of the object: what the window saves goes there.
class ScopedConfigFile {
public:
    // The initialiser list reads the old value before the body overwrites it. Create this object
    // before the window, so that nothing is read from or saved to another settings file first.
    explicit ScopedConfigFile(const fs::path& file)
        : previous_(qgetenv("RIAPERTURA_CONFIG")) {
        qputenv("RIAPERTURA_CONFIG", QByteArray::fromStdString(file.string()));
    }
    ~ScopedConfigFile() { qputenv("RIAPERTURA_CONFIG", previous_); }
    ScopedConfigFile(const ScopedConfigFile&) = delete;
    ScopedConfigFile& operator=(const ScopedConfigFile&) = delete;

private:
    QByteArray previous_;
};

// "Non fermarti dopo ogni azienda": no box per company, each company's end in the event list, one
// summary at the end listing every company; the choice is remembered in the settings file and offered
// ticked next time, where a retry finds nothing to open.
TEST_F(WindowTest, AnUnattendedRunStopsOnlyOnceAtTheEndAndIsRemembered) {
    test::TempDir dir;
    const test::SampleInstallationScope installed(dir.path(), test::smallCompanies(3), std::nullopt);
    const ScopedConfigFile config(installed.sample().settingsFile);
    ScriptedBoxes boxes;
    std::vector<bool> offered;
    boxes.onBox = [&](const MessageBoxRequest& r) {
        // The pointer is set where the choice is offered and null in the other boxes. The value
        // offered is noted before it is set to true, so that the second run can show that the
        // choice was remembered.
        if (r.unattended) {
            offered.push_back(*r.unattended);
            *r.unattended = true;
        }
    };
    MainWindow w;
    w.show();
    std::vector<RunOutcome> outcomes;
    QObject::connect(&w, &MainWindow::runFinished, [&outcomes](RunOutcome o) { outcomes.push_back(o); });

    child<QPushButton>(w, "cmd")->click();
    ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 1; }, 120000));
    EXPECT_EQ(outcomes.back(), RunOutcome::Completed);
    EXPECT_EQ(offered, std::vector<bool>{false});
    ASSERT_EQ(boxes.asked.size(), 2u) << "the confirmation and the summary, nothing per company";
    const MessageBoxRequest& summary = boxes.asked.back();
    EXPECT_EQ(summary.text, QStringLiteral("APERTURA NUOVO ESERCIZIO ESEGUITA CORRETTAMENTE"));
    for (int n = 1; n <= 3; ++n)
        EXPECT_TRUE(summary.informative.contains(QStringLiteral("Azienda N. %1 (").arg(n)))
            << summary.informative.toStdString();
    EXPECT_TRUE(summary.informative.startsWith(QStringLiteral("Esito di ogni azienda:")));
    int told = 0;
    // Counts the lines that start with the company's message and end in "eseguita": with no box
    // per company, this is where the end of each one is told.
    for (const QString& line : w.events().lines())
        told += line.startsWith(QStringLiteral("Riapertura nuovo esercizio per L'azienda: ")) &&
                        line.endsWith(QStringLiteral(" eseguita"))
                    ? 1
                    : 0;
    EXPECT_EQ(told, 3);
    EXPECT_TRUE(settings().unattended);
    // The choice has to be in the file as well as in the settings in memory, since the next start
    // reads the file.
    EXPECT_NE(test::readFile(installed.sample().settingsFile).find("[finestra]\nnon_fermarti=1"),
              std::string::npos);

    // The retry: offered ticked; nothing to open, no copy, no error.
    boxes.asked.clear();
    child<QPushButton>(w, "cmd")->click();
    ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 2; }, 120000));
    EXPECT_EQ(outcomes.back(), RunOutcome::Completed);
    EXPECT_EQ(offered, (std::vector<bool>{false, true}));
    ASSERT_FALSE(boxes.asked.empty());
    EXPECT_TRUE(boxes.asked.back().text.startsWith(QStringLiteral("Nessuna azienda da aprire: ")))
        << boxes.asked.back().text.toStdString();
    EXPECT_TRUE(boxes.asked.back().informative.contains(QStringLiteral("già aperta il ")));
    // The copy's folder is named after the day, so on 15 March 2026 a second copy would be
    // Copia_dati_15032026_2. Its absence shows that a run with nothing to open makes no copy.
    EXPECT_FALSE(fs::exists(toHostPath(installed.sample().root) /
                            ("Copia_dati_1503" + std::to_string(newYear()) + "_2")));
}

// Ripristina...: the copies listed as restore --list lists them, the newest taken before an opening
// chosen; the restore's checks and question (default No) as the console's; its lines in the event list,
// its outcome in a message; the data folder as before the run; Storico... lists the run and the restore.
TEST_F(WindowTest, RipristinaUndoesTheRunAndStoricoListsBoth) {
    test::TempDir dir;
    const test::SampleInstallationScope installed(dir.path(), test::smallCompanies(2), std::nullopt);
    const archive::SampleInstallation& sample = installed.sample();
    const fs::path data = toHostPath(sample.root) / "Dati";
    ScriptedBoxes boxes;
    MainWindow w;
    w.show();
    std::vector<RunOutcome> outcomes;
    QObject::connect(&w, &MainWindow::runFinished, [&outcomes](RunOutcome o) { outcomes.push_back(o); });
    std::vector<bool> restores;
    QObject::connect(&w, &MainWindow::restoreFinished, [&restores](bool done) { restores.push_back(done); });
    child<QPushButton>(w, "cmd")->click();
    ASSERT_TRUE(waitUntil([&] { return !outcomes.empty(); }, 120000));
    ASSERT_TRUE(fs::exists(data / "esercizi" / "Azienda_1" / std::to_string(newYear())));
    // The log of the run is still open at this point, so the restore has to work with it in that
    // state.
    EXPECT_TRUE(w.form().log.isOpen());

    // The list, then the restore answered no first: nothing changes.
    QStringList listed;
    QString proposed;
    // Stands in for showing a dialog. It notes the entries and the one already selected, then
    // accepts without touching the selection, so the copy that gets restored is the one the window
    // proposed. Dialogs without that list are cancelled.
    const auto exec = std::exchange(MainWindow::dialogRunner(), [&](QDialog& dialog) {
        const auto* list = dialog.findChild<QListWidget*>(QStringLiteral("lstCopie"));
        if (!list)
            return int(QDialog::Rejected);
        for (int i = 0; i < list->count(); ++i)
            listed << list->item(i)->text();
        proposed = list->currentItem() ? list->currentItem()->text() : QString();
        return int(QDialog::Accepted);
    });
    auto* restore = child<QPushButton>(w, "cmdRipristina");
    EXPECT_TRUE(restore->isEnabled());
    // This answers the restore's question. Choosing a copy in the list is accepted above, so the
    // refusal comes at the last step before anything is changed.
    boxes.answerYesNo = MessageAnswer::No;
    restore->click();
    ASSERT_TRUE(waitUntil([&] { return restores.size() == 1; }));
    EXPECT_EQ(restores.back(), false);
    EXPECT_TRUE(fs::exists(data / "esercizi" / "Azienda_1" / std::to_string(newYear())));
    // One run has made one copy, so one entry is expected. Its text names the companies opened
    // after it was taken: "aperta 1, 2" for the two of this sample.
    ASSERT_EQ(listed.size(), 1);
    EXPECT_TRUE(proposed.contains(QStringLiteral("presa prima della riapertura"))) << proposed.toStdString();
    EXPECT_TRUE(proposed.contains(QStringLiteral("aperta 1, 2"))) << proposed.toStdString();
    const auto question =
        std::find_if(boxes.asked.begin(), boxes.asked.end(), [](const MessageBoxRequest& r) {
            return r.buttons == MessageButtons::YesNo &&
                   r.text.startsWith(QStringLiteral("Ripristino della copia"));
        });
    ASSERT_NE(question, boxes.asked.end());
    EXPECT_EQ(boxes.asked.back().text, QStringLiteral("Ripristino annullato: nulla è stato cambiato"));

    boxes.answerYesNo = MessageAnswer::Yes;
    restore->click();
    ASSERT_TRUE(waitUntil([&] { return restores.size() == 2; }));
    EXPECT_EQ(restores.back(), true);
    // Put back after both restores, because the replacement refers to the local variables listed
    // and proposed.
    MainWindow::dialogRunner() = exec;
    // The new year's folder did not exist when the copy was taken, so restoring must take it away
    // and not merely overwrite files.
    EXPECT_FALSE(fs::exists(data / "esercizi" / "Azienda_1" / std::to_string(newYear())));
    EXPECT_TRUE(boxes.asked.back().text.startsWith(
        QStringLiteral("Ripristino eseguito dalla copia di sicurezza Copia_dati_")));
    EXPECT_TRUE(boxes.asked.back().informative.contains(QStringLiteral("Dati precedenti conservati in")));
    const QString events = QStringList(w.events().lines().begin(), w.events().lines().end()).join(u'\n');
    EXPECT_TRUE(events.contains(QStringLiteral("Copia di sicurezza scelta: Copia_dati_")))
        << events.toStdString();
    EXPECT_TRUE(events.contains(QStringLiteral("Verifica dei dati copiati..."))) << events.toStdString();
    // Both buttons are on again, so after a restore the year can be opened anew in the same
    // window.
    EXPECT_TRUE(restore->isEnabled());
    EXPECT_TRUE(child<QPushButton>(w, "cmd")->isEnabled());

    QString history;
    // Reads the history while the dialog exists, as its text goes with it, then closes it by
    // rejecting.
    MainWindow::dialogRunner() = [&](QDialog& dialog) {
        if (const auto* text = dialog.findChild<QPlainTextEdit*>(QStringLiteral("txtStorico")))
            history = text->toPlainText();
        return int(QDialog::Rejected);
    };
    child<QPushButton>(w, "cmdStorico")->click();
    MainWindow::dialogRunner() = exec;
    EXPECT_TRUE(history.contains(QStringLiteral("riapertura"))) << history.toStdString();
    EXPECT_EQ(history.count(QStringLiteral("ripristino")), 1)
        << "one answered no changes nothing and leaves no line\n"
        << history.toStdString();
}
} // namespace
} // namespace rp

namespace rp {
namespace {

// A company whose year is open already: ticked again in the confirmation, the question offers
// "Aggiorna l'apertura" (the default, Enter), "Lascia com'è" (Escape) and "Riapri da capo"; the first
// brings the opening up to date and keeps the new year, and with nothing late says there is nothing.
TEST_F(WindowTest, AnOpenYearIsUpdatedLeftOrReopenedAsTheQuestionAnswers) {
    test::TempDir dir;
    const test::SampleInstallationScope installed(
        dir.path(), {.companies = 1, .articles = 5, .stockMovements = 20, .accountingMovements = 5},
        std::nullopt);
    ScriptedBoxes boxes;
    MainWindow w;
    w.show();
    std::vector<RunOutcome> outcomes;
    QObject::connect(&w, &MainWindow::runFinished, [&outcomes](RunOutcome o) { outcomes.push_back(o); });
    child<QPushButton>(w, "cmd")->click();
    ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 1; }, 60000));
    ASSERT_EQ(outcomes.back(), RunOutcome::Completed);

    const archive::SampleInstallation& sample = installed.sample();
    // The record lies in the company's folder for the new year, for example riapertura_2026.txt.
    // The three answers are told apart by what they do to it: a line added, a fresh start, or no
    // change.
    const fs::path record = toHostPath(layout::companyYearFolder(sample.root, 1, newYear())) /
                            ("riapertura_" + std::to_string(newYear()) + ".txt");
    std::optional<MessageBoxRequest> question;
    // Position of the answer among the choices: 0 updates, 1 leaves, 2 reopens. The hook reads it
    // whenever the question comes up, so changing it between runs steers the next run.
    int answer = 0;
    // A company already open comes unticked in the confirmation and has to be ticked again, or its
    // question would not be asked. The index is then written through the request's pointer, and a
    // copy of the request is kept to build the real box further down.
    boxes.onBox = [&](const MessageBoxRequest& r) {
        if (r.companies)
            (*r.companies)[0].chosen = true; // the open year, ticked again
        if (!r.choices.isEmpty()) {
            question = r;
            *r.chosen = answer;
        }
    };
    // Aggiorna l'apertura: the new year stays, the record notes the update.
    child<QPushButton>(w, "cmd")->click();
    ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 2; }, 60000));
    ASSERT_TRUE(question.has_value());
    EXPECT_EQ(question->choices,
              (QStringList{QStringLiteral("Aggiorna l'apertura"), QStringLiteral("Lascia com'è"),
                           QStringLiteral("Riapri da capo")}));
    EXPECT_TRUE(std::any_of(boxes.asked.begin(), boxes.asked.end(), [](const MessageBoxRequest& r) {
        return r.text.endsWith(QStringLiteral("apertura già aggiornata: nessuna modifica"));
    }));
    EXPECT_NE(test::readFile(record).find("aggiornamento=nessuna modifica"), std::string::npos);

    // The box itself: Enter updates, Escape leaves.
    const std::unique_ptr<QDialog> box = makeMessageDialog(nullptr, *question);
    auto* messageBox = qobject_cast<QMessageBox*>(box.get());
    ASSERT_NE(messageBox, nullptr);
    EXPECT_EQ(messageBox->defaultButton()->text(), QStringLiteral("Aggiorna l'apertura"));
    // The button's name carries the position of its choice, so btnScelta1 is "Lascia com'è":
    // Escape changes nothing, while Enter takes the update.
    EXPECT_EQ(messageBox->escapeButton(), messageBox->findChild<QPushButton*>(QStringLiteral("btnScelta1")));

    // Riapri da capo: the reopening's own question with its warning follows (and, answered yes,
    // the year is opened again: its record starts afresh).
    answer = 2;
    // Cleared before the next run so that the search for the warning cannot find a box of an
    // earlier one.
    boxes.asked.clear();
    child<QPushButton>(w, "cmd")->click();
    ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 3; }, 60000));
    EXPECT_TRUE(std::any_of(boxes.asked.begin(), boxes.asked.end(), [](const MessageBoxRequest& r) {
        return r.text.contains(QStringLiteral("resterà solo nella copia di sicurezza"));
    }));
    // The update before this had left an "aggiornamento=" entry; its absence shows that the record
    // was written anew and not added to.
    EXPECT_EQ(test::readFile(record).find("aggiornamento="), std::string::npos);
    // Lascia com'è (last: a run that rebuilds no stock leaves ESEGUI disabled): nothing is asked
    // about reopening and the record is as it was.
    const std::string kept = test::readFile(record);
    answer = 1;
    boxes.asked.clear();
    child<QPushButton>(w, "cmd")->click();
    ASSERT_TRUE(waitUntil([&] { return outcomes.size() == 4; }, 60000));
    // Reopening has its own question, which starts with "L'esercizio" and takes Yes or No. It must
    // not come up once the user has chosen to leave the year as it is.
    EXPECT_FALSE(std::any_of(boxes.asked.begin(), boxes.asked.end(), [](const MessageBoxRequest& r) {
        return r.text.startsWith(QStringLiteral("L'esercizio")) && r.buttons == MessageButtons::YesNo;
    }));
    EXPECT_EQ(test::readFile(record), kept);
}

} // namespace
} // namespace rp
