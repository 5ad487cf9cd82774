#pragma once

#include "platform/settings.h"

#include <QDialog>
#include <functional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace rp {

// The first thing the window shows when its settings file is missing or names no usable
// installation: the host folder that stands for drive C:, the logon user and password, a check
// of what a run would find there (checkInstallation), and Salva, which writes the settings file
// (owner only) and is possible only once the check of the values shown has passed.
class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    // `file` is where the settings are written; `current` gives the values shown at first and
    // every setting the dialog does not show (they are written back as they are).
    SettingsDialog(const QString& file, const Settings& current, QWidget* parent = nullptr);

    // Modal; true once the settings file has been written. While a test hook is set, the hook
    // drives the dialog instead and nothing is shown.
    bool ask();
    // The settings written (valid once ask() returned true).
    const Settings& saved() const { return candidate_; }

    using Hook = std::function<void(SettingsDialog&)>;
    static void setHook(Hook hook);

private:
    void browse();
    void verify();
    void save();
    void valuesChanged();
    Settings valuesShown() const;

    QString file_;
    Settings candidate_;
    QLineEdit* driveC_ = nullptr;
    QLineEdit* user_ = nullptr;
    QLineEdit* password_ = nullptr;
    QSpinBox* year_ = nullptr;
    QPlainTextEdit* outcome_ = nullptr;
    QPushButton* save_ = nullptr;
};

// At the window's start: true when the settings in effect (read from `file`) lead to a usable
// installation, or once the dialog has written ones that do (they and their year are then in effect); false
// when the user gave up (Annulla), and the program ends.
bool ensureUsableSettings(const QString& file);

} // namespace rp
