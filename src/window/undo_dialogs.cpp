/*
 * Builds the dialogs for picking a safety copy to restore and for reading the history; showing
 * them is left to the caller, and nothing on disk is changed here. The restore dialog stores each
 * copy's name in its list row, and chosenCopy() reads it back from the current row. The two are
 * tied only by the list's object name and the data role, so both sides must change together. The
 * history view is read-only and gives nothing back.
 */
#include "window/undo_dialogs.h"

#include "installation/history_table.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace rp {

namespace {
// The row's text mixes title and details, so the bare name travels under this role.
constexpr int kCopyName = Qt::UserRole;
}

std::unique_ptr<QDialog> makeRestoreChoice(QWidget* parent, const QString& root,
                                           const std::vector<restore::DescribedCopy>& copies) {
    // Qt deletes a parent's children, so with a parent given the returned pointer must be
    // destroyed before that parent.
    auto dialog = std::make_unique<QDialog>(parent);
    dialog->setObjectName(QStringLiteral("dlgRipristina"));
    dialog->setWindowTitle(QStringLiteral("Ripristina una copia di sicurezza"));
    auto* layout = new QVBoxLayout(dialog.get());
    // The index is usable only when there are copies. With none, the proposed name is blank, no
    // row is added and the restore button stays disabled.
    const restore::DefaultCopy choice = restore::chooseDefaultCopy(copies);
    auto* intro = new QLabel(
        QStringLiteral(
            "Le copie di sicurezza in %1, dalla più recente. Il ripristino rimette la copia scelta al "
            "posto della cartella dati, che resta accanto con un nuovo nome.\nProposta: %2, perché %3.")
            .arg(root, copies.empty() ? QString() : copies[choice.index].copy.name, choice.why));
    // A folder name containing markup must appear literally, not be rendered as rich text.
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);
    intro->setMinimumWidth(640);
    layout->addWidget(intro);
    auto* caption = new QLabel(QStringLiteral("&Copie di sicurezza:"));
    layout->addWidget(caption);
    auto* list = new QListWidget;
    list->setObjectName(QStringLiteral("lstCopie"));
    list->setAccessibleName(QStringLiteral("Copie di sicurezza"));
    list->setAccessibleDescription(
        QStringLiteral("Ogni copia con quando è stata presa, prima di quale riapertura e che cosa ha fatto"));
    caption->setBuddy(list);
    list->setWordWrap(true);
    list->setAlternatingRowColors(true);
    for (size_t i = 0; i < copies.size(); ++i) {
        const restore::DescribedCopy& c = copies[i];
        // Passing the list to the constructor appends the row and gives the list ownership. A
        // title "A" with details "b" and "c" becomes three lines, the last two indented by four
        // spaces.
        auto* item = new QListWidgetItem(
            c.title + QStringLiteral("\n    ") + c.details.join(QStringLiteral("\n    ")), list);
        item->setData(kCopyName, c.copy.name);
        if (i == choice.index)
            list->setCurrentItem(item);
    }
    list->setMinimumHeight(260);
    layout->addWidget(list, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QPushButton* restore = buttons->button(QDialogButtonBox::Ok);
    restore->setText(QStringLiteral("&Ripristina..."));
    restore->setObjectName(QStringLiteral("cmdRipristinaCopia"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("&Annulla"));
    // Nothing is changed before the restore's own question, which defaults to No.
    restore->setEnabled(list->currentItem() != nullptr);
    // The default row was made current before this connection, so its signal is not heard here;
    // the explicit setEnabled above covers that first state.
    QObject::connect(list, &QListWidget::currentItemChanged, restore,
                     [restore](QListWidgetItem* now) { restore->setEnabled(now != nullptr); });
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog.get(), &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog.get(), &QDialog::reject);
    layout->addWidget(buttons);
    return dialog;
}

// Reads the current row whatever the dialog's result, so a cancelled dialog still yields a name:
// check for Accepted first. Without a list or a current row the string is null.
QString chosenCopy(const QDialog& dialog) {
    const auto* list = dialog.findChild<QListWidget*>(QStringLiteral("lstCopie"));
    const QListWidgetItem* item = list ? list->currentItem() : nullptr;
    return item ? item->data(kCopyName).toString() : QString();
}

std::unique_ptr<QDialog> makeHistoryView(QWidget* parent, const QString& root,
                                         const std::vector<history::Entry>& entries) {
    auto dialog = std::make_unique<QDialog>(parent);
    dialog->setObjectName(QStringLiteral("dlgStorico"));
    dialog->setWindowTitle(QStringLiteral("Storico delle riaperture"));
    auto* layout = new QVBoxLayout(dialog.get());
    auto* intro =
        new QLabel(QStringLiteral("Le riaperture, gli aggiornamenti e i ripristini di %1 (%2), dal più "
                                  "vecchio:")
                       .arg(root, root + history::kFileName));
    intro->setTextFormat(Qt::PlainText);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* table = new QPlainTextEdit(history::tableText(entries));
    table->setObjectName(QStringLiteral("txtStorico"));
    table->setAccessibleName(QStringLiteral("Storico delle riaperture"));
    table->setReadOnly(true);
    // Unwrapped lines in a fixed-pitch font keep text aligned with spaces in its columns.
    table->setLineWrapMode(QPlainTextEdit::NoWrap);
    table->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    table->setMinimumSize(860, 260);
    layout->addWidget(table, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("&Chiudi"));
    // Close has the reject role, so this box never emits accepted.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog.get(), &QDialog::reject);
    layout->addWidget(buttons);
    return dialog;
}

} // namespace rp
