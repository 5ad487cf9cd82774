#pragma once

#include "run_state/window_port.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace rp::test {

// A window that records what the run does to it and answers message boxes
// from a script (Yes/OK when the script is empty).
class RecordingWindow : public WindowPort {
public:
    struct Box {
        QString text;
        MessageButtons buttons;
        MessageIcon icon;
        QString title;
        QString detail;
        QString informative;
    };

    void setCaption(Control c, const QString& text) override;
    void setValue(Control c, int value) override;
    void setEnabled(Control c, bool on) override;
    void setLocked(Control c, bool locked) override;
    int selectedPosition(Control c) override;
    int value(Control c) override;
    void appendEvent(const QString& line) override;
    MessageAnswer messageBox(const QString& text, MessageButtons buttons, MessageIcon icon,
                             const QString& title, const QString& detail,
                             const QString& informative) override;
    // The confirmation is a message box as any other; `choose` may first untick or tick companies
    // as a user of the window would.
    MessageAnswer confirmRun(const QString& text, const QString& title, const QString& informative,
                             std::vector<CompanyChoice>& companies, bool* unattended) override {
        if (choose)
            choose(companies);
        offered = companies;
        if (unattended && chooseUnattended)
            *unattended = *chooseUnattended;
        return WindowPort::confirmRun(text, title, informative, companies, unattended);
    }
    // When set, the answer to "Non fermarti dopo ogni azienda" where a run offers it.
    std::optional<bool> chooseUnattended;
    void showProgress(const RunProgress& p) override { progress.push_back(p); }
    void setBusyPointer(bool busy) override { busy_ = busy; }
    void yield() override { ++yields; }

    // State as the window would show it.
    QMap<Control, QString> captions;
    QMap<Control, int> values{{Control::chklog, 1}};
    QMap<Control, bool> enabled;
    QMap<Control, bool> locked;
    int sourcePosition = 0;
    QStringList events;
    std::vector<Box> boxes;
    std::deque<MessageAnswer> answers;     // scripted answers, used in order
    std::function<void(const Box&)> onBox; // called when a box is shown (before it is answered)
    std::function<void(std::vector<CompanyChoice>&)> choose;
    std::vector<CompanyChoice> offered; // the companies of the confirmation, as answered
    std::vector<RunProgress> progress;  // every progress the run showed
    bool busy_ = false;
    long yields = 0;

    // Texts of the boxes shown, in order.
    QStringList boxTexts() const;
};

} // namespace rp::test
