/*
 * Lets the user enter the drive C: folder, logon and year, and writes them to the settings file
 * only after checkInstallation has passed on them. Verifica and Salva both build their values
 * through the same snapshot of the fields, laid over a stored copy of the settings, so what the
 * dialog does not show is carried along. A passing check enables Salva, and editing a text field
 * or picking a folder disables it again. The startup function at the end opens the dialog only
 * when needed and then puts the saved settings into effect.
 */
#include "window/settings_dialog.h"

#include "installation/installation_check.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/host_path_text.h"
#include "platform/years.h"
#include "window/qt_window_port.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <filesystem>

namespace rp {

namespace {

const QString kTitle = QStringLiteral("Impostazioni di Riapertura");

// Holds the one hook shared by every dialog, created on first use. It is empty until setHook()
// fills it, and ask() tests for that.
SettingsDialog::Hook& hookSlot() {
    static SettingsDialog::Hook hook;
    return hook;
}

// The error_code overload does not throw: a path that cannot be examined counts as absent, which
// leads ensureUsableSettings() to open the dialog.
bool fileExists(const QString& file) {
    std::error_code ec;
    return std::filesystem::exists(hostPathFromText(file), ec);
}

} // namespace

// Keeps a full copy of `current` in candidate_, which valuesShown() later uses as its base.
// Nothing is checked here, so Salva starts disabled.
SettingsDialog::SettingsDialog(const QString& file, const Settings& current, QWidget* parent)
    : QDialog(parent)
    , file_(file)
    , candidate_(current) {
    setWindowTitle(kTitle);
    setObjectName(QStringLiteral("dlgImpostazioni"));

    auto* intro = new QLabel(
        QStringLiteral("Il programma non trova un'installazione utilizzabile. Indicare la cartella di questo "
                       "computer che fa da unità C: e l'utente con cui accedere agli archivi, poi premere "
                       "Verifica. Le impostazioni sono scritte in %1, leggibile solo dal proprietario.")
            .arg(file),
        this);
    // The text contains a file path, which must not be interpreted as rich text.
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);

    driveC_ = new QLineEdit(current.drives.value(u'C'), this);
    driveC_->setObjectName(QStringLiteral("txtUnitaC"));
    driveC_->setMinimumWidth(360);
    auto* browse = new QPushButton(QStringLiteral("&Sfoglia..."), this);
    browse->setObjectName(QStringLiteral("cmdSfoglia"));
    browse->setAccessibleDescription(QStringLiteral("Sceglie la cartella che fa da unità C:"));
    auto* driveRow = new QHBoxLayout;
    driveRow->addWidget(driveC_, 1);
    driveRow->addWidget(browse);

    user_ = new QLineEdit(current.user, this);
    user_->setObjectName(QStringLiteral("txtUtente"));
    password_ = new QLineEdit(current.password, this);
    password_->setObjectName(QStringLiteral("txtPassword"));
    password_->setEchoMode(QLineEdit::Password);

    // Today's year unless the file chooses another. Left at today's, nothing is written, so that
    // next year the program opens next year's without an edit.
    year_ = new QSpinBox(this);
    year_->setObjectName(QStringLiteral("txtEsercizio"));
    // The range has to come before the value: a new QSpinBox stops at 99, so a year such as 2025
    // set first would be cut to 99. A year outside the range is likewise moved to the nearest
    // limit.
    year_->setRange(kFirstChoosableYear, kLastChoosableYear);
    year_->setValue(current.newYear != 0 ? current.newYear : Clock::today().year());
    year_->setAccessibleName(QStringLiteral("Esercizio da aprire"));
    year_->setAccessibleDescription(
        QStringLiteral("L'anno del nuovo esercizio; quello di oggi se non se ne sceglie un altro"));
    auto* yearHint =
        new QLabel(QStringLiteral("(l'anno di oggi, %1, se non si cambia)").arg(Clock::today().year()), this);
    auto* yearRow = new QHBoxLayout;
    yearRow->addWidget(year_);
    yearRow->addWidget(yearHint, 1);

    auto* form = new QFormLayout;
    auto* driveLabel = new QLabel(QStringLiteral("Cartella per l'unità &C:"), this);
    // The buddy makes the label's Alt shortcut move the focus to its field; a label whose row
    // holds a layout needs this said explicitly.
    driveLabel->setBuddy(driveC_);
    form->addRow(driveLabel, driveRow);
    auto* userLabel = new QLabel(QStringLiteral("&Utente:"), this);
    userLabel->setBuddy(user_);
    form->addRow(userLabel, user_);
    auto* passwordLabel = new QLabel(QStringLiteral("&Password:"), this);
    passwordLabel->setBuddy(password_);
    form->addRow(passwordLabel, password_);
    auto* yearLabel = new QLabel(QStringLiteral("&Esercizio da aprire:"), this);
    yearLabel->setBuddy(year_);
    form->addRow(yearLabel, yearRow);
    driveC_->setAccessibleName(QStringLiteral("Cartella per l'unità C:"));
    driveC_->setAccessibleDescription(
        QStringLiteral("La cartella di questo computer che contiene i file dell'unità C: del gestionale"));
    user_->setAccessibleName(QStringLiteral("Utente"));
    user_->setAccessibleDescription(
        QStringLiteral("L'utente del gruppo di lavoro con cui si aprono gli archivi"));
    password_->setAccessibleName(QStringLiteral("Password"));
    password_->setAccessibleDescription(
        QStringLiteral("La password di quell'utente; non viene mai mostrata"));

    auto* verify = new QPushButton(QStringLiteral("&Verifica"), this);
    verify->setObjectName(QStringLiteral("cmdVerifica"));
    verify->setAccessibleDescription(
        QStringLiteral("Cerca nella cartella la radice dell'installazione, il database di sistema e i file "
                       "del gruppo di lavoro, e prova l'accesso"));
    outcome_ = new QPlainTextEdit(this);
    outcome_->setObjectName(QStringLiteral("txtEsito"));
    outcome_->setReadOnly(true);
    outcome_->setAccessibleName(QStringLiteral("Esito della verifica"));
    outcome_->setPlaceholderText(QStringLiteral("Premere Verifica"));
    outcome_->setMinimumHeight(220);
    outcome_->setLineWrapMode(QPlainTextEdit::NoWrap);
    setMinimumWidth(760);

    auto* buttons = new QDialogButtonBox(this);
    save_ = buttons->addButton(QStringLiteral("Salva"), QDialogButtonBox::AcceptRole);
    save_->setObjectName(QStringLiteral("cmdSalva"));
    save_->setEnabled(false);
    save_->setAccessibleDescription(
        QStringLiteral("Scrive il file delle impostazioni; possibile solo dopo una verifica riuscita"));
    QPushButton* cancel = buttons->addButton(QStringLiteral("Annulla"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cmdAnnulla"));
    cancel->setAccessibleDescription(QStringLiteral("Chiude il programma senza scrivere le impostazioni"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(form);
    layout->addWidget(verify, 0, Qt::AlignLeft);
    layout->addWidget(outcome_, 1);
    layout->addWidget(buttons);

    // The button box's own accepted and rejected signals are not connected. Salva therefore closes
    // the dialog only through save(), which calls accept() itself after a successful write.
    connect(browse, &QPushButton::clicked, this, &SettingsDialog::browse);
    connect(verify, &QPushButton::clicked, this, &SettingsDialog::verify);
    connect(save_, &QPushButton::clicked, this, &SettingsDialog::save);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // textEdited fires for the user's typing but not for setText(), so browse() has to call
    // valuesChanged() on its own.
    for (QLineEdit* edit : {driveC_, user_, password_})
        connect(edit, &QLineEdit::textEdited, this, &SettingsDialog::valuesChanged);
    verify->setDefault(true);
}

// With a hook set, exec() is never reached and the hook must finish the dialog itself. One that
// returns without accept() yields false, because the result of a new dialog is Rejected.
bool SettingsDialog::ask() {
    if (hookSlot()) {
        const Hook hook = hookSlot(); // a copy: the hook may replace itself
        hook(*this);
        return result() == QDialog::Accepted;
    }
    return exec() == QDialog::Accepted;
}

void SettingsDialog::setHook(Hook hook) {
    hookSlot() = std::move(hook);
}

// Starts from candidate_ so that other drives and settings not shown survive, then overlays the
// fields. The year is stored as 0 when it equals today's: if today is in 2025, 2025 becomes 0
// while 2024 stays 2024. The constructor reverses this by showing today's year for 0.
Settings SettingsDialog::valuesShown() const {
    Settings s = candidate_;
    // Only the folder is trimmed; spaces in the user name and password may be significant and are
    // kept.
    s.drives[u'C'] = driveC_->text().trimmed();
    s.user = user_->text();
    s.password = password_->text();
    s.passwordInFile = true;
    s.newYear = year_->value() == Clock::today().year() ? 0 : year_->value();
    return s;
}

void SettingsDialog::browse() {
    const QString folder =
        QFileDialog::getExistingDirectory(this, QStringLiteral("Cartella per l'unità C:"), driveC_->text());
    // An empty result means the folder choice was cancelled: the field and any passed check stay
    // as they were.
    if (folder.isEmpty())
        return;
    driveC_->setText(folder);
    valuesChanged();
}

// What a run would find with the values shown; Salva only when it would find everything.
void SettingsDialog::verify() {
    const InstallationCheck check = checkInstallation(valuesShown());
    outcome_->setPlainText(check.text());
    // Set on both outcomes, so a failed check also withdraws a Salva enabled by an earlier one.
    save_->setEnabled(check.passed());
    if (check.passed())
        save_->setDefault(true);
}

// Drops the last report together with the permission to save, since both describe values that are
// no longer shown.
void SettingsDialog::valuesChanged() {
    save_->setEnabled(false);
    outcome_->clear();
}

// Checks, writes and keeps one and the same snapshot. If the check or the write fails, the dialog
// stays open and candidate_ is unchanged.
void SettingsDialog::save() {
    // The values may have changed since the check: it is made again on what is written.
    const Settings values = valuesShown();
    const InstallationCheck check = checkInstallation(values);
    if (!check.passed()) {
        outcome_->setPlainText(check.text());
        save_->setEnabled(false);
        return;
    }
    try {
        values.save(file_);
    } catch (const Error& e) {
        // The last nullptr is the company list, which marks this as a plain message; the remaining
        // fields take their defaults. Salva stays enabled afterwards, so the user can try the
        // write again.
        QtWindowPort::showMessageBox(
            this, {e.description(), MessageButtons::Ok, MessageIcon::Critical, kTitle, {}, {}, nullptr});
        return;
    }
    // Assigned only after the write succeeded, so saved() returns exactly what is in the file once
    // ask() is true.
    candidate_ = values;
    accept();
}

// A missing file opens the dialog even if the settings in memory would pass, and the check is then
// skipped. When both conditions hold, the settings in effect are left untouched.
bool ensureUsableSettings(const QString& file) {
    if (fileExists(file) && checkInstallation(settings()).passed())
        return true;
    SettingsDialog dialog(file, settings());
    // Annulla and Escape both end here, before anything in effect has been changed.
    if (!dialog.ask())
        return false;
    // The new settings were just checked by save(), so no further check is made before they and
    // their year take effect.
    setSettings(dialog.saved());
    chooseNewYearOf(dialog.saved());
    return true;
}

} // namespace rp
