// Runs the year opening through the real window and measures how long its event
// loop went without running. A timer ticks every few milliseconds on the GUI
// thread; the longest gap between two ticks, less the time spent inside message
// boxes (answered at once by the message hook: Yes to the confirmation, OK to
// every other box), is the longest stall the user would have seen.
//
//   QT_QPA_PLATFORM=offscreen RIAPERTURA_CONFIG=... RIAPERTURA_TODAY=yyyy-mm-dd window_stall_bench
//
// Prints one line: "window_seconds=S stall_ms=M stall_at=T outcome=N lines=L boxes=B last_box=...".
// Exit status: the console's status for the run's outcome.

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/settings.h"
#include "window/event_list_model.h"
#include "window/main_window.h"
#include "window/qt_window_port.h"
#include "year_opening/year_opening_run.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

namespace {

constexpr int kTickMs = 5;

struct Stalls {
    QElapsedTimer clock;
    qint64 lastTick = -1; // ns
    qint64 modal = 0;     // ns spent in boxes since the last tick
    qint64 longest = 0;   // ns
    qint64 longestAt = 0; // ns since the click, at the end of the longest gap
    qint64 started = 0;   // ns, the click
    bool running = false;

    void tick() {
        const qint64 now = clock.nsecsElapsed();
        if (running && lastTick >= 0) {
            const qint64 gap = now - lastTick - modal;
            if (gap > longest) {
                longest = gap;
                longestAt = now - started;
            }
        }
        lastTick = now;
        modal = 0;
    }
};

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    rp::Clock::cacheLocalTimeZone();
    QApplication app(argc, argv);

    try {
        rp::reloadSettings();
    } catch (const rp::Error& e) {
        std::fprintf(stderr, "window_stall_bench: settings: %s\n", e.description().toUtf8().constData());
        return 2;
    }
    const QString today = qEnvironmentVariable("RIAPERTURA_TODAY");
    if (!today.isEmpty()) {
        const QDate date = QDate::fromString(today, Qt::ISODate);
        if (!date.isValid()) {
            std::fprintf(stderr, "window_stall_bench: RIAPERTURA_TODAY is not yyyy-mm-dd\n");
            return 2;
        }
        rp::Clock::setFixed(QDateTime(date, QTime::currentTime()));
    }

    Stalls stalls;
    stalls.clock.start();
    int boxes = 0;
    QString lastBox;
    rp::QtWindowPort::setMessageHook([&](const rp::MessageBoxRequest& r) {
        const qint64 from = stalls.clock.nsecsElapsed();
        ++boxes;
        lastBox = r.text;
        const rp::MessageAnswer answer =
            r.buttons == rp::MessageButtons::YesNo ? rp::MessageAnswer::Yes : rp::MessageAnswer::Ok;
        stalls.modal += stalls.clock.nsecsElapsed() - from;
        return answer;
    });

    rp::MainWindow window;
    window.show();

    rp::RunOutcome outcome = rp::RunOutcome::NotStarted;
    qint64 finished = 0;
    QObject::connect(&window, &rp::MainWindow::runFinished, [&](rp::RunOutcome o) {
        stalls.tick();
        stalls.running = false;
        outcome = o;
        finished = stalls.clock.nsecsElapsed();
        QCoreApplication::quit();
    });
    QObject::connect(&window, &rp::MainWindow::programEnded, [&](int) { QCoreApplication::quit(); });

    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] { stalls.tick(); });
    ticker.start(kTickMs);

    QTimer::singleShot(0, [&] {
        auto* cmd = window.findChild<QPushButton*>(QStringLiteral("cmd"));
        if (!cmd || !cmd->isEnabled()) {
            std::fprintf(stderr,
                         "window_stall_bench: the run button is not enabled (today outside the year?)\n");
            QCoreApplication::exit(3);
            return;
        }
        stalls.started = stalls.clock.nsecsElapsed();
        stalls.lastTick = stalls.started;
        stalls.modal = 0;
        stalls.running = true;
        cmd->click();
    });

    const int loop = QApplication::exec();
    if (loop != 0 && outcome == rp::RunOutcome::NotStarted)
        return loop;
    std::printf("window_seconds=%.3f stall_ms=%.1f stall_at=%.3f outcome=%d lines=%zu boxes=%d last_box=%s\n",
                static_cast<double>(finished - stalls.started) / 1e9,
                static_cast<double>(stalls.longest) / 1e6, static_cast<double>(stalls.longestAt) / 1e9,
                rp::exitStatusOf(outcome), window.events().lines().size(), boxes,
                lastBox.toUtf8().constData());
    return rp::exitStatusOf(outcome);
}
