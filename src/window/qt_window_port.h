#pragma once

#include "run_state/window_port.h"

#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QWaitCondition>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QDialog;
class QWidget;

namespace rp {

class MainWindow;

inline constexpr int kControlCount = static_cast<int>(Control::chkCreazioneMovimContabili) + 1;

// One modal message box as the run asks for it.
struct MessageBoxRequest {
    QString text;
    MessageButtons buttons = MessageButtons::Ok;
    MessageIcon icon = MessageIcon::None;
    QString title;
    QString detail;
    QString informative;
    // The run's confirmation: the companies found, which the user may untick. The answer leaves
    // in them the companies still chosen.
    std::shared_ptr<std::vector<CompanyChoice>> companies;
    // With the confirmation: "Non fermarti dopo ogni azienda", as last chosen and as the user leaves it.
    std::shared_ptr<bool> unattended = nullptr;
    // A question answered by one of these buttons (the first the default, Escape the second): the
    // answer is the index of the button pressed, left in `chosen`.
    QStringList choices = {};
    std::shared_ptr<int> chosen = nullptr;
};

// The dialog a request is shown in: a message box, or for the run's confirmation a box with the
// list of companies to tick. A question whose yes destroys or replaces data has No as its default
// button, and every question of the run is one: Enter answers No.
std::unique_ptr<QDialog> makeMessageDialog(QWidget* parent, const MessageBoxRequest& request);

// The window side of the run's interface. The run executes on a worker thread;
// every call that changes the window is recorded here and applied on the GUI
// thread in batches (the latest caption, value, enabled and locked state of
// each control, and all new event lines in order), so a run that sets
// thousands of progress lines costs the event loop one update per batch.
// Message boxes block the calling thread until the user has answered.
// Values of check boxes and the data-source choice are mirrored here, so
// reading them never waits for the GUI thread.
// Calls made on the GUI thread itself (window start) take effect at once.
class QtWindowPort : public QObject, public WindowPort {
    Q_OBJECT

public:
    explicit QtWindowPort(MainWindow& window);
    ~QtWindowPort() override;

    void setCaption(Control control, const QString& text) override;
    void setValue(Control control, int value) override;
    void setEnabled(Control control, bool enabled) override;
    void setLocked(Control control, bool locked) override;
    int selectedPosition(Control control) override;
    int value(Control control) override;
    void appendEvent(const QString& line) override;
    MessageAnswer messageBox(const QString& text, MessageButtons buttons, MessageIcon icon,
                             const QString& title, const QString& detail = {},
                             const QString& informative = {}) override;
    OpenYearChoice askAboutOpenYear(const QString& text, const QString& informative,
                                    const QString& title) override;
    MessageAnswer confirmRun(const QString& text, const QString& title, const QString& informative,
                             std::vector<CompanyChoice>& companies, bool* unattended) override;
    void showProgress(const RunProgress& progress) override;
    void setBusyPointer(bool busy) override;
    void yield() override;

    // GUI thread: the user changed a check box or the data-source choice.
    void noteUserValue(Control control, int value);
    // GUI thread: applies every change that the window does not show yet.
    void flush();
    // GUI thread: the window is going away; a box asked from now on is answered
    // with its default (No, or OK) without being shown, and nothing more is applied.
    void shutdown();

    // Shows a modal box (GUI thread) and returns the answer. While a test hook
    // is set, the hook answers instead and nothing is shown.
    static MessageAnswer showMessageBox(QWidget* parent, const MessageBoxRequest& request);
    using MessageHook = std::function<MessageAnswer(const MessageBoxRequest&)>;
    static void setMessageHook(MessageHook hook);

private:
    struct Pending {
        std::array<std::optional<QString>, kControlCount> captions;
        std::array<std::optional<int>, kControlCount> values;
        std::array<std::optional<bool>, kControlCount> enabled;
        std::array<std::optional<bool>, kControlCount> locked;
        std::optional<bool> busy;
        std::optional<RunProgress> progress;
        QStringList events;
    };

    bool onGuiThread() const;
    // Shows a request on the GUI thread (this one, or the run's waiting for it) and returns the answer.
    MessageAnswer ask(const MessageBoxRequest& request);
    // Records a change made off the GUI thread and makes sure a flush follows.
    template <typename Change> void record(Change&& change);
    void startFlushTimer();
    void applyBusy(bool busy);

    MainWindow& window_;
    std::array<std::atomic<int>, kControlCount> values_{};

    QMutex mutex_;
    QWaitCondition answered_;
    Pending pending_;
    bool flushPosted_ = false;
    bool shutdown_ = false;

    QTimer flushTimer_;
    bool busyShown_ = false;
};

} // namespace rp
