/*
 * Lets code on a worker thread change a window's controls and question its user, while the widgets
 * themselves are touched on the GUI thread. Changes from the worker gather under a mutex, and
 * flush() applies them as one batch; a call already on the GUI thread flushes that batch first,
 * then acts at once. A question is queued to the GUI thread and the asking thread sleeps until an
 * answer or shutdown(). The one mutex guards the batch, the shutdown flag and the answers, and is
 * released before the window is touched or a dialog is shown.
 */
#include "window/qt_window_port.h"

#include "window/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <memory>
#include <utility>

namespace rp {

namespace {

// The width a box with an informative text (the confirmation's preview) takes at least.
constexpr int kInformativeWidth = 640;

// How long changes from the run gather before the window shows them: short
// enough to look live, long enough that a burst of lines becomes one update.
constexpr int kFlushIntervalMs = 30;

std::size_t indexOf(Control c) {
    return static_cast<std::size_t>(c);
}

// One hook for the whole process, shared by all ports and created at first use. While it is empty,
// real dialogs are shown.
QtWindowPort::MessageHook& hookSlot() {
    static QtWindowPort::MessageHook hook;
    return hook;
}

QMessageBox::Icon qtIcon(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::Critical:
        return QMessageBox::Critical;
    case MessageIcon::Question:
        return QMessageBox::Question;
    case MessageIcon::Exclamation:
        return QMessageBox::Warning;
    case MessageIcon::Information:
        return QMessageBox::Information;
    // Listed without a default label, so that a compiler can warn when an enumerator is added and
    // not handled here.
    case MessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

// The answer when nobody can be asked, as after shutdown(): a yes/no question counts as refused,
// so silence never starts anything.
MessageAnswer defaultAnswer(MessageButtons buttons) {
    return buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
}

} // namespace

QtWindowPort::QtWindowPort(MainWindow& window)
    : window_(window) {
    // Single-shot: a batch gets one flush, and the timer stays idle until another change is
    // recorded.
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(kFlushIntervalMs);
    connect(&flushTimer_, &QTimer::timeout, this, &QtWindowPort::flush);
}

QtWindowPort::~QtWindowPort() {
    // Qt keeps override cursors on a stack for the whole application, so a wait cursor still
    // pushed here would outlive the port.
    if (busyShown_)
        QGuiApplication::restoreOverrideCursor();
}

bool QtWindowPort::onGuiThread() const {
    // Compares with the thread this object lives in, so the port has to be created on the GUI
    // thread and stay there.
    return QThread::currentThread() == thread();
}

// Runs `change` on the pending batch before returning, which is why callers may capture their
// arguments by reference. After shutdown() the change is dropped.
template <typename Change> void QtWindowPort::record(Change&& change) {
    bool post = false;
    {
        QMutexLocker lock(&mutex_);
        if (shutdown_)
            return;
        std::forward<Change>(change)(pending_);
        // Only the first change of a batch posts an event. A hundred lines logged in a burst cost
        // one queued call, not a hundred; flush() clears the flag for the next batch.
        if (!flushPosted_) {
            flushPosted_ = true;
            post = true;
        }
    }
    if (post)
        QMetaObject::invokeMethod(
            this, [this] { startFlushTimer(); }, Qt::QueuedConnection);
}

// Reached through the event queue because a QTimer can be started only from its own thread. A call
// left over from a batch already flushed may have started the timer; a second call then keeps the
// earlier deadline instead of pushing it back.
void QtWindowPort::startFlushTimer() {
    if (!flushTimer_.isActive())
        flushTimer_.start();
}

// GUI thread only. May be called at any time, also with nothing pending.
void QtWindowPort::flush() {
    Pending batch;
    {
        QMutexLocker lock(&mutex_);
        if (shutdown_)
            return;
        // The swap keeps the lock short, so the worker can go on recording while the widgets
        // update. The flag must be cleared under the same lock: cleared later, it could hide a
        // change that had just entered the new batch, and nothing would be posted to show it.
        std::swap(batch, pending_);
        flushPosted_ = false;
    }
    // Cannot cancel a newer batch's flush: that batch starts the timer through a queued call,
    // which this thread handles only after returning to its event loop.
    flushTimer_.stop();
    // Within a batch only the last change of each kind per control survives: values 10, 20 and 30
    // set within one interval lead to a single applyValue(30). The order between kinds is fixed
    // here, not the order of the calls.
    for (int i = 0; i < kControlCount; ++i) {
        const auto c = static_cast<Control>(i);
        const auto at = static_cast<std::size_t>(i);
        if (batch.captions[at])
            window_.applyCaption(c, *batch.captions[at]);
        if (batch.values[at])
            window_.applyValue(c, *batch.values[at]);
        if (batch.enabled[at])
            window_.applyEnabled(c, *batch.enabled[at]);
        if (batch.locked[at])
            window_.applyLocked(c, *batch.locked[at]);
    }
    if (batch.busy)
        applyBusy(*batch.busy);
    if (batch.progress)
        window_.applyProgress(*batch.progress);
    if (!batch.events.isEmpty())
        window_.appendEvents(batch.events);
}

// Releases a worker blocked in ask(), which then gets the default answer, and discards changes not
// yet shown. The flag is never cleared, so later changes from the worker vanish; direct calls on
// the GUI thread still reach the window.
void QtWindowPort::shutdown() {
    QMutexLocker lock(&mutex_);
    shutdown_ = true;
    pending_ = Pending{};
    answered_.wakeAll();
}

void QtWindowPort::setCaption(Control control, const QString& text) {
    if (onGuiThread()) {
        // Older changes go first; otherwise a caption recorded earlier by the worker would later
        // overwrite this newer one. The other setters flush for the same reason.
        flush();
        window_.applyCaption(control, text);
        return;
    }
    record([&](Pending& p) { p.captions[indexOf(control)] = text; });
}

void QtWindowPort::setValue(Control control, int value) {
    // Stored at once, ahead of the batch, so that value() called straight after on the worker
    // returns the new number although the control does not show it yet.
    values_[indexOf(control)] = value;
    if (onGuiThread()) {
        flush();
        window_.applyValue(control, value);
        return;
    }
    record([&](Pending& p) { p.values[indexOf(control)] = value; });
}

void QtWindowPort::setEnabled(Control control, bool enabled) {
    if (onGuiThread()) {
        flush();
        window_.applyEnabled(control, enabled);
        return;
    }
    record([&](Pending& p) { p.enabled[indexOf(control)] = enabled; });
}

void QtWindowPort::setLocked(Control control, bool locked) {
    if (onGuiThread()) {
        flush();
        window_.applyLocked(control, locked);
        return;
    }
    record([&](Pending& p) { p.locked[indexOf(control)] = locked; });
}

int QtWindowPort::selectedPosition(Control control) {
    return values_[indexOf(control)];
}

int QtWindowPort::value(Control control) {
    return values_[indexOf(control)];
}

// Stores what the user set in the control, for value() and selectedPosition() to return. Nothing
// is applied back to the window.
void QtWindowPort::noteUserValue(Control control, int value) {
    values_[indexOf(control)] = value;
}

void QtWindowPort::appendEvent(const QString& line) {
    if (onGuiThread()) {
        flush();
        window_.appendEvents(QStringList{line});
        return;
    }
    // Lines are added to the batch, not replaced, so all of them arrive and in order, unlike
    // captions or values.
    record([&](Pending& p) { p.events.append(line); });
}

void QtWindowPort::setBusyPointer(bool busy) {
    if (onGuiThread()) {
        flush();
        applyBusy(busy);
        return;
    }
    record([&](Pending& p) { p.busy = busy; });
}

void QtWindowPort::applyBusy(bool busy) {
    // Keeps at most one wait cursor of this port on Qt's stack: busy set twice and cleared once
    // still restores the normal pointer.
    if (busy == busyShown_)
        return;
    if (busy)
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QGuiApplication::restoreOverrideCursor();
    busyShown_ = busy;
}

void QtWindowPort::yield() {
    // On the worker there is nothing to do: the GUI thread runs its own loop.
    if (onGuiThread()) {
        flush();
        // Handles clicks and other waiting events before it returns, so the caller must be ready
        // for slots to run in the middle of its work.
        QCoreApplication::processEvents();
    }
}

void QtWindowPort::showProgress(const RunProgress& progress) {
    if (onGuiThread()) {
        flush();
        window_.applyProgress(progress);
        return;
    }
    record([&](Pending& p) { p.progress = progress; });
}

MessageAnswer QtWindowPort::messageBox(const QString& text, MessageButtons buttons, MessageIcon icon,
                                       const QString& title, const QString& detail,
                                       const QString& informative) {
    return ask({text, buttons, icon, title, detail, informative, nullptr});
}

OpenYearChoice QtWindowPort::askAboutOpenYear(const QString& text, const QString& informative,
                                              const QString& title) {
    MessageBoxRequest request{text,   MessageButtons::Ok, MessageIcon::Question, title, {}, informative,
                              nullptr};
    // A button reports its position in this list, which is compared below with the enumerators'
    // numbers: the order here and the values of OpenYearChoice must agree.
    request.choices = {QStringLiteral("Aggiorna l'apertura"), QStringLiteral("Lascia com'è"),
                       QStringLiteral("Riapri da capo")};
    // Closed without a choice: left as it is.
    request.chosen = std::make_shared<int>(static_cast<int>(OpenYearChoice::Leave));
    // The returned answer is of no use here; the choice comes back through `chosen`, which the
    // copies of the request share. It keeps its initial value when the window shuts down first.
    ask(request);
    const int chosen = *request.chosen;
    if (chosen == static_cast<int>(OpenYearChoice::Update))
        return OpenYearChoice::Update;
    if (chosen == static_cast<int>(OpenYearChoice::Reopen))
        return OpenYearChoice::Reopen;
    return OpenYearChoice::Leave;
}

// The ticks travel in shared copies, since the request itself is copied to the GUI thread. They
// are written back whatever the answer, so after a No `companies` may also have changed. With a
// null `unattended` the dialog has no such check box.
MessageAnswer QtWindowPort::confirmRun(const QString& text, const QString& title, const QString& informative,
                                       std::vector<CompanyChoice>& companies, bool* unattended) {
    MessageBoxRequest request{text,
                              MessageButtons::YesNo,
                              MessageIcon::Exclamation,
                              title,
                              {},
                              informative,
                              std::make_shared<std::vector<CompanyChoice>>(companies),
                              unattended ? std::make_shared<bool>(*unattended) : nullptr};
    const MessageAnswer answer = ask(request);
    companies = *request.companies;
    if (unattended)
        *unattended = *request.unattended;
    return answer;
}

MessageAnswer QtWindowPort::ask(const MessageBoxRequest& request) {
    const MessageButtons buttons = request.buttons;
    // The GUI thread must not wait as the worker does below: it would block the very event loop
    // that has to show the box.
    if (onGuiThread()) {
        flush();
        return showMessageBox(&window_, request);
    }

    // Shown on the GUI thread; this thread waits for the answer, or for the
    // window to go away.
    struct Call {
        std::optional<MessageAnswer> answer;
    };
    // Shared with the queued call, because after a shutdown this function can return while the box
    // is still open; the late answer then needs somewhere valid to go.
    auto call = std::make_shared<Call>();
    {
        QMutexLocker lock(&mutex_);
        if (shutdown_)
            return defaultAnswer(buttons);
    }
    QMetaObject::invokeMethod(
        this,
        [this, call, request] {
            {
                QMutexLocker lock(&mutex_);
                // Checked again, as the window may have shut down between the posting and this
                // call.
                if (shutdown_)
                    return;
            }
            flush(); // the window shows every change made before the box
            const MessageAnswer answer = showMessageBox(&window_, request);
            QMutexLocker lock(&mutex_);
            call->answer = answer;
            answered_.wakeAll();
        },
        Qt::QueuedConnection);

    QMutexLocker lock(&mutex_);
    // The condition is tested under the mutex, so an answer given before the wait begins is not
    // missed, and a wake-up meant for another waiter or without cause leads back to waiting.
    // wait() releases the mutex meanwhile, which lets the GUI thread store the answer.
    while (!call->answer && !shutdown_)
        answered_.wait(&mutex_);
    return call->answer.value_or(defaultAnswer(buttons));
}

void QtWindowPort::setMessageHook(MessageHook hook) {
    hookSlot() = std::move(hook);
}

namespace {

// The run's confirmation: the question, what the run will do, and a list of the companies found,
// each to tick or untick (those the run cannot open are greyed, their reason in the line).
std::unique_ptr<QDialog> makeConfirmation(QWidget* parent, const MessageBoxRequest& request) {
    auto dialog = std::make_unique<QDialog>(parent);
    dialog->setObjectName(QStringLiteral("dlgConferma"));
    dialog->setWindowTitle(request.title);
    auto* layout = new QVBoxLayout(dialog.get());
    auto* text = new QLabel(QString(request.text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    text->setTextFormat(Qt::PlainText);
    text->setObjectName(QStringLiteral("lblDomanda"));
    layout->addWidget(text);
    auto* informative = new QLabel(request.informative);
    informative->setObjectName(QStringLiteral("lblRiepilogo"));
    informative->setTextFormat(Qt::PlainText);
    informative->setMinimumWidth(kInformativeWidth);
    informative->setWordWrap(true);
    layout->addWidget(informative);
    auto* caption =
        new QLabel(QStringLiteral("&Aziende da aprire (togliere la spunta per lasciarne una com'è):"));
    layout->addWidget(caption);
    auto* list = new QListWidget;
    list->setObjectName(QStringLiteral("lstAziende"));
    list->setAccessibleName(QStringLiteral("Aziende da aprire"));
    list->setAccessibleDescription(
        QStringLiteral("Le aziende trovate: quelle spuntate sono aperte, le altre restano come sono"));
    caption->setBuddy(list);
    for (const CompanyChoice& c : *request.companies) {
        auto* item = new QListWidgetItem(c.label, list);
        // The number ties the row to its company when readChoices() collects the ticks.
        item->setData(Qt::UserRole, c.number);
        // Rows can be ticked but not selected. A company that cannot be opened gets no flags at
        // all: greyed, with its tick fixed.
        item->setFlags(c.selectable ? Qt::ItemIsEnabled | Qt::ItemIsUserCheckable : Qt::NoItemFlags);
        item->setCheckState(c.chosen ? Qt::Checked : Qt::Unchecked);
    }
    list->setWordWrap(true);
    list->setResizeMode(QListView::Adjust);
    list->setMinimumHeight(120);
    // The stretch gives the list any extra height when the dialog is enlarged.
    layout->addWidget(list, 1);
    if (request.unattended) {
        auto* unattended = new QCheckBox(QStringLiteral("Non &fermarti dopo ogni azienda"));
        unattended->setObjectName(QStringLiteral("chkNonFermarti"));
        unattended->setAccessibleDescription(
            QStringLiteral("Il messaggio di ogni azienda va nell'elenco degli eventi, senza attendere una "
                           "risposta; alla fine un riepilogo elenca tutte le aziende"));
        unattended->setChecked(*request.unattended);
        layout->addWidget(unattended);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No);
    QPushButton* yes = buttons->button(QDialogButtonBox::Yes);
    QPushButton* no = buttons->button(QDialogButtonBox::No);
    yes->setText(QStringLiteral("&Sì"));
    no->setText(QStringLiteral("&No"));
    // In a QDialog a focused auto-default button takes Enter. Without that property on Yes, Enter
    // goes to No even when Yes has the focus, so agreeing takes a click, Space or the mnemonic.
    yes->setAutoDefault(false);
    no->setDefault(true);
    // Ends with QMessageBox's codes, so that showMessageBox() reads this plain dialog as it reads
    // a message box. Escape gives QDialog's own rejected code instead, which it turns into No.
    QObject::connect(yes, &QPushButton::clicked, dialog.get(),
                     [d = dialog.get()] { d->done(QMessageBox::Yes); });
    QObject::connect(no, &QPushButton::clicked, dialog.get(),
                     [d = dialog.get()] { d->done(QMessageBox::No); });
    layout->addWidget(buttons);
    return dialog;
}

// The ticks of the confirmation's list, back into the request.
void readChoices(const QDialog& dialog, const MessageBoxRequest& request) {
    // The request is const, but its pointers lead to objects shared with the asking caller, and
    // that is how the ticks get back to it.
    if (const auto* unattended = dialog.findChild<QCheckBox*>(QStringLiteral("chkNonFermarti"));
        unattended && request.unattended)
        *request.unattended = unattended->isChecked();
    const auto* list = dialog.findChild<QListWidget*>(QStringLiteral("lstAziende"));
    if (!list)
        return;
    for (int i = 0; i < list->count(); ++i) {
        const QListWidgetItem* item = list->item(i);
        // Matched by number, not by row, and a company that is not selectable keeps its `chosen`
        // as it came. Numbers should be unique: entries sharing one would all take the tick of the
        // last such row.
        for (CompanyChoice& c : *request.companies)
            if (c.number == item->data(Qt::UserRole).toInt() && c.selectable)
                c.chosen = item->checkState() == Qt::Checked;
    }
}

} // namespace

// Builds the dialog without showing it. A list of companies takes precedence over choices, and
// choices over `buttons`, so the Ok that askAboutOpenYear() passes never appears as a button.
std::unique_ptr<QDialog> makeMessageDialog(QWidget* parent, const MessageBoxRequest& request) {
    if (request.companies)
        return makeConfirmation(parent, request);
    auto box = std::make_unique<QMessageBox>(parent);
    box->setWindowTitle(request.title);
    box->setTextFormat(Qt::PlainText);
    box->setText(QString(request.text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    box->setIcon(qtIcon(request.icon));
    if (!request.choices.isEmpty()) {
        // The answer is the button's index; the first is the default, the second answers Escape.
        for (qsizetype i = 0; i < request.choices.size(); ++i) {
            QPushButton* button = box->addButton(request.choices[i], i == 0   ? QMessageBox::AcceptRole
                                                                     : i == 1 ? QMessageBox::RejectRole
                                                                              : QMessageBox::DestructiveRole);
            button->setObjectName(QStringLiteral("btnScelta%1").arg(i));
            QObject::connect(button, &QPushButton::clicked, box.get(), [chosen = request.chosen, i] {
                if (chosen)
                    *chosen = static_cast<int>(i);
            });
            if (i == 0)
                box->setDefaultButton(button);
            if (i == 1)
                box->setEscapeButton(button);
        }
    } else if (request.buttons == MessageButtons::YesNo) {
        box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box->setDefaultButton(QMessageBox::No);
        box->setEscapeButton(QMessageBox::No);
    } else {
        box->setStandardButtons(QMessageBox::Ok);
        box->setDefaultButton(QMessageBox::Ok);
    }
    if (!request.informative.isEmpty()) {
        // Must come before the search below: QMessageBox creates that label only when it is given
        // an informative text. The name is internal to Qt, so the label may not be found, and the
        // box then keeps Qt's own format and width.
        box->setInformativeText(request.informative);
        // Paths and names from the installation are text, never markup; the box is wide enough
        // for a path on one line.
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
            label->setTextFormat(Qt::PlainText);
            label->setMinimumWidth(kInformativeWidth);
        }
    }
    if (!request.detail.isEmpty())
        box->setDetailedText(request.detail);
    return box;
}

// GUI thread only, as it creates widgets. With a hook set no dialog exists, so the hook itself has
// to fill in companies, `unattended` or `chosen` through the request's pointers.
MessageAnswer QtWindowPort::showMessageBox(QWidget* parent, const MessageBoxRequest& request) {
    if (hookSlot()) {
        const MessageHook hook = hookSlot(); // a copy: the hook may replace itself
        return hook(request);
    }

    const std::unique_ptr<QDialog> box = makeMessageDialog(parent, request);
    // The busy pointer of a step must not cover the box the user has to answer.
    const bool busy = QGuiApplication::overrideCursor() != nullptr;
    // Pushed on top of the wait cursor and popped after the box, so the busy pointer returns by
    // itself.
    if (busy)
        QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    const int result = box->exec();
    if (busy)
        QGuiApplication::restoreOverrideCursor();
    // Read while the dialog still exists, and after a No or an Escape as well.
    if (request.companies)
        readChoices(*box, request);

    switch (result) {
    case QMessageBox::Yes:
        return MessageAnswer::Yes;
    case QMessageBox::No:
        return MessageAnswer::No;
    // Covers Ok, a box closed without an answer and the boxes with custom choices, whose result is
    // in `chosen` and not in this code.
    default:
        return request.buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
    }
}

} // namespace rp
