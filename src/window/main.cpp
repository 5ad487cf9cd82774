#include "platform/clock.h"
#include "platform/error.h"
#include "platform/settings.h"
#include "window/main_window.h"
#include "window/qt_window_port.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    rp::Clock::cacheLocalTimeZone();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("riapertura"));
    rp::applyWindowStyle(app);
    QApplication::setWindowIcon(rp::windowIcon());

    auto fail = [](const QString& text) {
        rp::QtWindowPort::showMessageBox(
            nullptr, {text, rp::MessageButtons::Ok, rp::MessageIcon::Critical, rp::kApplicationTitle, {}});
        return 2;
    };

    try {
        rp::reloadSettings();
    } catch (const rp::Error& e) {
        return fail(QStringLiteral("Impostazioni non valide (%1):\n%2")
                        .arg(rp::Settings::configPath(), e.description()));
    }

    try {
        rp::MainWindow window;
        QObject::connect(
            &window, &rp::MainWindow::programEnded, &app, [](int status) { QCoreApplication::exit(status); },
            Qt::QueuedConnection);
        window.show();
        return QApplication::exec();
    } catch (const rp::Error& e) {
        return fail(QStringLiteral("Error %1 (%2)").arg(QString::number(e.number()), e.description()));
    }
}
