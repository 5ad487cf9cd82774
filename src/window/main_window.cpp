/*
 * Builds the main window, carries out on its widgets what the form asks through the port, and runs
 * year openings, rehearsals and restores on a worker. One task at a time is held in worker_; while
 * it is set, a new start returns at once and closing is refused. The task leaves its results in
 * fields of the window and queues a finishing call, which waits for the task, clears worker_ and
 * only then reads those fields and shows messages. Values the user changes are copied into the
 * port, so that a run need not touch the widgets from its own thread.
 */
#include "window/main_window.h"

#include "installation/run_history.h"
#include "platform/error.h"
#include "platform/host_path_text.h"
#include "platform/path_mapper.h"
#include "platform/qt_translation.h"
#include "platform/settings.h"
#include "platform/version.h"
#include "platform/years.h"
#include "restore/installation.h"
#include "window/event_list_model.h"
#include "window/undo_dialogs.h"
#include "year_opening/dry_run.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QVBoxLayout>
#include <algorithm>
#include <csignal>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

// The pictures are compiled into this library; a static library has to ask
// for them to be registered.
static void initWindowResources() {
    // The macro declares a function of the global namespace and cannot be used inside rp, hence
    // this wrapper outside it. Both windowIcon() and the constructor call it, so the pictures are
    // there whichever comes first.
    Q_INIT_RESOURCE(resources);
}

namespace rp {

namespace {

// Positions and sizes of the form are kept in twips, 15 to a logical pixel.
constexpr int kTwipsPerPixel = 15;

// Rounds to the nearest pixel by adding 7 before the integer division: 100 twips give 107 / 15 =
// 7, 97 give 104 / 15 = 6. This holds for values from zero up, as division truncates toward zero.
int px(int twips) {
    return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel;
}

// Each number is rounded by itself, so with values that are not multiples of 15 a right edge can
// differ by a pixel from the rounded sum: left 8 and width 8 give 1 + 1 = 2, while px(16) is 1.
// Multiples of 15 keep neighbouring controls exactly aligned.
QRect twips(int left, int top, int width, int height) {
    return {px(left), px(top), px(width), px(height)};
}

const QColor kOrange(255, 128, 0);
const QColor kWhite(255, 255, 255);
const QColor kYearText(0, 0, 192);
const QColor kBlue(0, 0, 255);
const QColor kPoweredByText(250, 175, 175);
// Text of an inactive title bar in the classic system colours.
const QColor kInactiveTitleText(212, 208, 200);
// The frame round the control that has the focus.
const QColor kFocusDark(0, 0, 96);

const QString kLogo = QStringLiteral(":/riapertura/logo.svg");
const QString kIcon = QStringLiteral(":/riapertura/icon.svg");

const QString kRunInProgress = QStringLiteral("La riapertura degli archivi è in corso.\n"
                                              "La finestra potrà essere chiusa quando sarà terminata "
                                              "(Interrompi la ferma dopo l'azienda in corso).");
const QString kRestoreInProgress = QStringLiteral("Il ripristino della copia di sicurezza è in corso.\n"
                                                  "La finestra potrà essere chiusa quando sarà terminato.");
const QString kStopQuestion = QStringLiteral(
    "Interrompere la riapertura?\nL'azienda in corso sarà conclusa, poi la riapertura si ferma; le aziende "
    "rimaste saranno aperte dalla prossima riapertura.");
// The placeholder takes the company's number as applyProgress() last kept it; the text after this
// one serves when no company has begun.
const QString kStopAsked = QStringLiteral("Interruzione richiesta: termino l'azienda %1, poi mi fermo");
const QString kStopAskedEarly =
    QStringLiteral("Interruzione richiesta: mi fermo prima della prossima azienda");

// The restore's side of the window: its progress lines go to the progress line and, as a run's do, to the
// event list; everything else is the window's own.
class RestorePort final : public WindowPort {
public:
    explicit RestorePort(WindowPort& window)
        : window_(window) {}
    // A caption for lblArt goes two ways, to the label and as a line of the event list; captions
    // of other controls only reach the label. Without the second step a restore would leave no
    // trail of its progress in the list.
    void setCaption(Control c, const QString& text) override {
        window_.setCaption(c, text);
        if (c == Control::lblArt)
            window_.appendEvent(text);
    }
    void setValue(Control c, int value) override { window_.setValue(c, value); }
    void setEnabled(Control c, bool enabled) override { window_.setEnabled(c, enabled); }
    void setLocked(Control c, bool locked) override { window_.setLocked(c, locked); }
    int selectedPosition(Control c) override { return window_.selectedPosition(c); }
    int value(Control c) override { return window_.value(c); }
    void appendEvent(const QString& line) override { window_.appendEvent(line); }
    MessageAnswer messageBox(const QString& text, MessageButtons buttons, MessageIcon icon,
                             const QString& title, const QString& detail,
                             const QString& informative) override {
        return window_.messageBox(text, buttons, icon, title, detail, informative);
    }
    void setBusyPointer(bool busy) override { window_.setBusyPointer(busy); }
    void yield() override { window_.yield(); }

private:
    // Borrowed, not owned: the port wrapped here is the window's port_, while this object lives on
    // the stack of the restore task. The window's destructor drops the task first, so the
    // reference stays valid for as long as it is used.
    WindowPort& window_;
};

// The form's font, with the closest sans-serif faces where it is missing.
QFont formFont(double points, bool bold = false) {
    QFont font;
    // Qt tries the families in this order and falls back on the style hint when none is installed.
    // Since the controls have fixed boxes, a wider face could cut their texts.
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                      QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

void setRole(QPalette& palette, QPalette::ColorRole role, const QColor& colour) {
    // All three groups get the colour, because Qt draws an inactive window from one group and a
    // disabled control from another; with Active alone the colour would change as the window loses
    // the focus.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, role, colour);
}

// Text colour of a label or check box; it stays readable when the control is disabled.
void setTextColour(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    // Labels, buttons and entry fields read their text colour from different roles, so all three
    // are set and one helper serves every kind of widget used here.
    for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        setRole(p, role, colour);
    w->setPalette(p);
}

void setBackground(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    setRole(p, QPalette::Window, colour);
    if (qobject_cast<QAbstractButton*>(w)) // check boxes fill with the button colour
        setRole(p, QPalette::Button, colour);
    w->setPalette(p);
    // A plain child widget does not fill its own background unless told to; without this flag the
    // palette colour would not be painted.
    w->setAutoFillBackground(true);
}

// An image control: the picture stretched to the box.
class StretchedPicture : public QWidget {
public:
    StretchedPicture(const QString& file, QWidget* parent)
        : QWidget(parent)
        , renderer_(file) {}

protected:
    // Drawn from the vector data at the current size on every paint, so it stays sharp at any
    // scale factor. The picture fills the whole rectangle, and its proportions follow the box.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        renderer_.render(&painter, QRectF(rect()));
    }

private:
    QSvgRenderer renderer_;
};

} // namespace

// A frame drawn round the control that has the focus, wide and dark on the orange form and
// light inside, so that it shows on any control; the mouse goes through it.
FocusRing::FocusRing(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("FocusRing"));
    // The ring covers the whole control it surrounds, so without this attribute it would catch the
    // clicks meant for that control. Having no focus of its own, it also cannot take the focus
    // away from it. It stays hidden until showFocus() places it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

void FocusRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Four dark strips, each kWidth - 1 thick, run along the edges, and a white line one pixel
    // wide runs inside them; the middle is left unpainted. Since bottom() is top + height - 1, the
    // lower strip starts at bottom() - kWidth + 2. With a width of 3 and a height of 20 that is 19
    // - 3 + 2 = 18, so it covers rows 18 and 19 and the white line ends on row 17.
    const QRect r = rect();
    painter.fillRect(QRect(r.left(), r.top(), r.width(), kWidth - 1), kFocusDark);
    painter.fillRect(QRect(r.left(), r.bottom() - kWidth + 2, r.width(), kWidth - 1), kFocusDark);
    painter.fillRect(QRect(r.left(), r.top(), kWidth - 1, r.height()), kFocusDark);
    painter.fillRect(QRect(r.right() - kWidth + 2, r.top(), kWidth - 1, r.height()), kFocusDark);
    painter.setPen(QPen(kWhite, 1));
    painter.drawRect(r.adjusted(kWidth - 1, kWidth - 1, -kWidth, -kWidth));
}

// Width and height are limited separately to what the screen leaves once the window's frame is
// taken off. An area of 1024 x 600 with a frame of 2 x 30 leaves 1022 x 570, so a form of 817 x
// 631 becomes 817 x 570. If the frame takes more than the area has, the result stays at 1 x 1
// instead of turning negative.
QSize fitOnScreen(const QSize& area, const QSize& frameExtra, const QSize& form) {
    return form.boundedTo(area - frameExtra).expandedTo(QSize(1, 1));
}

void prepareApplication(QApplication& app) {
    // The parameter only makes the caller show that the application exists; the setters are
    // static. It has to exist, since windowIcon() paints on pixmaps and those need a running
    // QGuiApplication.
    Q_UNUSED(app);
    QApplication::setApplicationName(QStringLiteral("riapertura"));
    QApplication::setApplicationVersion(programVersion());
    QGuiApplication::setDesktopFileName(QStringLiteral("riapertura"));
    QApplication::setWindowIcon(windowIcon());
    installQtTranslation();
    QApplication::setStyle(QStringLiteral("Fusion"));
}

QIcon windowIcon() {
    initWindowResources();
    QSvgRenderer renderer(kIcon);
    QIcon icon;
    // The drawing is rendered once for each size, so that small icons come from the vector data
    // and not from a large bitmap scaled down.
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        // A new pixmap holds undefined pixels, so it is cleared before the drawing, which need not
        // cover all of it, is painted on.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        // Painting has to end before the pixmap is handed to the icon: a pixmap should not be
        // copied while a painter is still active on it.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QPoint placeOnScreen(const QRect& area, const QSize& frame) {
    // On an area of 1920 x 1040 at the origin, a frame of 817 x 660 gets 959 - 408 = 551 and 519 -
    // 330 = 189. When the frame is 900 wide on an area of 800, the far-edge limit gives -100 and
    // the near edge lifts it to 0, so the title bar's left end stays reachable.
    const QPoint centred = area.center() - QPoint(frame.width() / 2, frame.height() / 2);
    // Far edges first, so that the near ones win when the window is the larger.
    const int x = std::max(area.left(), std::min(centred.x(), area.left() + area.width() - frame.width()));
    const int y = std::max(area.top(), std::min(centred.y(), area.top() + area.height() - frame.height()));
    return {x, y};
}

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent) {
    // The order of the steps is fixed by what each one uses: the tab order looks controls up by
    // name, the port works on this window's controls, the form talks to the port, and
    // trackUserChanges() writes the first values into it. The form starts last, when all of them
    // are in place.
    initWindowResources();
    buildControls();
    setTabOrderByIndex();
    port_ = std::make_unique<QtWindowPort>(*this);
    form_ = std::make_unique<Form>(*port_);
    trackUserChanges();
    form_->start();
    // The years say where they come from: today's date, the settings file or a choice.
    const QString source = QStringLiteral("Esercizio %1 (chiude il %2): %3")
                               .arg(newYearText(), closingYearText(), newYearSourceText());
    control(Control::txtDbNew)->setToolTip(source);
    control(Control::txtDbOld)->setToolTip(source);
    // An empty text means that the year can be opened now, and the status line then tells where
    // the year comes from. Otherwise the text is the reason, given a capital letter and followed
    // by the remedy with the path of the settings file.
    const QString outside = Form::outsideNewYear();
    if (outside.isEmpty()) {
        applyCaption(Control::lblArt, source);
    } else {
        // ESEGUI is greyed out: the button and the status line say why and what to do.
        const QString why =
            outside.left(1).toUpper() + outside.mid(1) +
            QStringLiteral(". L'esercizio da aprire si sceglie con [esercizio] nuovo=AAAA nel "
                           "file delle impostazioni %1.")
                .arg(Settings::configPath());
        control(Control::cmd)->setToolTip(why);
        applyCaption(Control::lblArt, why);
    }
}

MainWindow::~MainWindow() {
    // The task uses port_, form_ and the result fields of this object, so it has to be gone before
    // they are destroyed. The port is shut down first: a run waiting for an answer from this
    // thread could otherwise not finish while this thread waits for the run.
    if (worker_) {
        // Only when the program is torn down under a run: the run gets default
        // answers and no longer reaches the window.
        port_->shutdown();
        worker_.reset();
    }
}

// Creates the controls with fixed positions, then registers, describes and connects them. The
// object names are more than labels: describeControls() and setTabOrderByIndex() find the controls
// by them, so a name changed here has to be changed in their tables too.
void MainWindow::buildControls() {
    setObjectName(QStringLiteral("frmRiapri"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(formFont(8.25));
    setBackground(this, kOrange);
    setWindowIcon(windowIcon());

    // The form keeps its fixed layout; on a screen too small for it (a low resolution, a large
    // scale factor) the window is smaller and the form scrolls inside it.
    auto* form = new QWidget;
    form->setObjectName(QStringLiteral("Form"));
    // That is 817 x 631 pixels. The form has no layout of its own, so it has to keep this size
    // whatever the window does.
    form->setFixedSize(px(12255), px(9465));
    setBackground(form, kOrange);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("FormArea"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setFocusPolicy(Qt::NoFocus); // the controls take the focus, and the area follows it
    scroll_->setWidget(form);
    setBackground(scroll_->viewport(), kOrange);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll_);
    // The window may shrink, and then the form scrolls, but it cannot grow past the form.
    // showEvent() reads this maximum back as the form's full size, so the two have to stay equal.
    setMaximumSize(form->size());
    resize(form->size());

    // Enters a control in the table that control() reads, indexed by its Control value. Widgets
    // without such a value, like the event list or the stop button, are kept in members of their
    // own and cannot be named through the port.
    auto place = [this](Control c, QWidget* w) {
        controls_[static_cast<std::size_t>(c)] = w;
    };

    auto label = [](QWidget* in, const char* name, const QString& text, QRect geometry,
                    Qt::Alignment horizontal = Qt::AlignLeft) {
        auto* l = new QLabel(text, in);
        l->setObjectName(QLatin1String(name));
        l->setTextFormat(Qt::PlainText); // company names are shown as they are stored
        l->setGeometry(geometry);
        l->setAlignment(horizontal | Qt::AlignTop);
        setTextColour(l, kWhite);
        return l;
    };
    auto bordered = [](QLabel* l) {
        l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        l->setLineWidth(1);
        // label() aligns to the top; here only the horizontal part is kept and the vertical one
        // replaced, so a centred label stays centred in its sunken frame. It therefore has to be
        // called after the label has its alignment.
        l->setAlignment((l->alignment() & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter);
    };
    auto yearBox = [form](const char* name, QRect geometry) {
        auto* e = new QLineEdit(form);
        e->setObjectName(QLatin1String(name));
        e->setGeometry(geometry);
        e->setReadOnly(true);
        e->setAlignment(Qt::AlignCenter);
        e->setFont(formFont(9.75, true));
        QPalette p = e->palette();
        // The year colour goes into all palette groups, so it does not change when the window is
        // inactive or the box disabled.
        setRole(p, QPalette::Text, kYearText);
        e->setPalette(p);
        return e;
    };
    // Only the background is set here; the text colour is left to the caller, since chkUlmo keeps
    // the default one while the others are made white.
    auto checkBox = [](QWidget* in, const char* name, const QString& text, QRect geometry) {
        auto* b = new QCheckBox(text, in);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(geometry);
        setBackground(b, kOrange);
        return b;
    };
    auto button = [form](const char* name, const QString& text, QRect geometry) {
        auto* b = new QPushButton(text, form);
        b->setObjectName(QLatin1String(name));
        b->setGeometry(geometry);
        b->setAutoDefault(false);
        return b;
    };

    auto* label1 = label(form, "Label1", QStringLiteral("ESERCIZIO IN CORSO"), twips(4080, 120, 3615, 255));
    auto* txtDbOld = yearBox("txtDbOld", twips(4080, 360, 1695, 285));
    auto* label2 = label(form, "Label2", QStringLiteral("ESERCIZIO DA APRIRE"), twips(4080, 720, 3375, 255));
    auto* txtDbNew = yearBox("txtDbNew", twips(4080, 960, 1695, 285));
    auto* label5 = label(form, "Label5", QStringLiteral("SORGENTE DATI"), twips(240, 240, 3135, 255));
    label5->setFont(formFont(9.75, true));

    auto* cmbSorgente = new QComboBox(form);
    cmbSorgente->setObjectName(QStringLiteral("cmbSorgente"));
    cmbSorgente->setGeometry(twips(240, 480, 3135, 315));
    cmbSorgente->setEditable(false);
    // The order counts: LOCAL is position 0 and SERVER position 1, and it is the position, not the
    // text, that installationNow() passes on. Filling an empty combo box also selects its first
    // item, which is why the selection is cleared right after.
    cmbSorgente->addItems({QStringLiteral("LOCAL"), QStringLiteral("SERVER")});
    cmbSorgente->setCurrentIndex(-1); // the window start selects the first item
    cmbSorgente->setFont(formFont(8.25, true));
    {
        QPalette p = cmbSorgente->palette();
        setRole(p, QPalette::Base, kWhite);
        setRole(p, QPalette::Button, kWhite);
        setRole(p, QPalette::Text, kBlue);
        setRole(p, QPalette::ButtonText, kBlue);
        cmbSorgente->setPalette(p);
    }

    auto* cmd = button("cmd", QStringLiteral("&ESEGUI"), twips(6840, 480, 2415, 615));

    auto* label8 =
        label(form, "Label8", QStringLiteral("Powered By"), twips(9600, 240, 1215, 315), Qt::AlignHCenter);
    setBackground(label8, kWhite);
    setTextColour(label8, kPoweredByText);

    auto* image1 = new StretchedPicture(kLogo, form);
    image1->setObjectName(QStringLiteral("Image1"));
    image1->setGeometry(twips(10800, 0, 735, 810));

    auto* label3 = label(form, "Label3", QStringLiteral("LOG Eventi"), twips(240, 1320, 5535, 255));

    auto* chklog = checkBox(form, "chklog", QStringLiteral("Crea file Log"), twips(4560, 1320, 1215, 195));
    setTextColour(chklog, kWhite);
    chklog->setChecked(true);
    // Hidden, but still a working control: trackUserChanges() hands its ticked state to the port
    // as 1.
    chklog->setVisible(false);

    // The window owns the model; the list only looks at it. New lines go to the model through
    // appendEvents(), which also decides whether the list scrolls.
    events_ = new EventListModel(this);
    list_ = new QListView(form);
    list_->setObjectName(QStringLiteral("lstEventi"));
    list_->setGeometry(twips(240, 1560, 11775, 5325));
    list_->setModel(events_);
    list_->setUniformItemSizes(true); // no per-line measuring: the list stays quick when it is long
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    {
        // Lines are written in the selection colour of each palette group, read from the list's
        // own palette, so the text follows the colours in use and not a constant.
        QPalette p = list_->palette();
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            p.setColor(group, QPalette::Text, p.color(group, QPalette::Highlight));
        list_->setPalette(p);
    }

    auto* chkUlmo =
        checkBox(form, "chkUlmo",
                 QStringLiteral("Abilita aggiornamento in cartella Ulmo (Abilitare Solo se comunicato "
                                "dalla Tavrel Soluzioni)"),
                 twips(240, 6960, 6495, 255));
    chkUlmo->setToolTip(chkUlmo->text()); // the caption is longer than the box

    auto* frame1 = new QGroupBox(QStringLiteral("STATO RIAPERTURA:"), form);
    frame1->setObjectName(QStringLiteral("Frame1"));
    frame1->setGeometry(twips(240, 7320, 9855, 2055));
    setBackground(frame1, kOrange);

    auto* picture1 = new QWidget(frame1);
    picture1->setObjectName(QStringLiteral("Picture1"));
    // From here on positions are relative to this panel, not to the form. The company name at
    // (1560, 240) twips is 104, 16 in the panel; with the panel's 8, 16 in the frame and the
    // frame's 16, 488 it lies at 128, 520 on the form.
    picture1->setGeometry(twips(120, 240, 9615, 1695));
    setBackground(picture1, kOrange);

    auto* label4 =
        label(picture1, "Label4", QStringLiteral("Lavorazione Azienda:"), twips(0, 240, 1575, 255));
    auto* lblAzienda =
        label(picture1, "lblAzienda", QString(), twips(1560, 240, 3495, 255), Qt::AlignHCenter);
    bordered(lblAzienda);
    auto* label7 =
        label(picture1, "Label7", QStringLiteral("Azienda"), twips(2280, 600, 1095, 255), Qt::AlignRight);
    auto* lblAziendaLavorata = label(picture1, "lblAziendaLavorata", QStringLiteral("1"),
                                     twips(3480, 600, 615, 255), Qt::AlignHCenter);
    bordered(lblAziendaLavorata);
    auto* label6 =
        label(picture1, "Label6", QStringLiteral("di"), twips(4080, 600, 375, 255), Qt::AlignHCenter);
    auto* lblNumAzienda =
        label(picture1, "lblNumAzienda", QStringLiteral("1"), twips(4440, 600, 615, 255), Qt::AlignHCenter);
    bordered(lblNumAzienda);

    // The whole run's progress, measured against the work counted before it began.
    progressBar_ = new QProgressBar(picture1);
    progressBar_->setObjectName(QStringLiteral("prgAvanzamento"));
    progressBar_->setGeometry(twips(0, 900, 5055, 255));
    // The bar counts in thousandths, so it moves in steps of a tenth of a percent; applyProgress()
    // scales the work done to this range and has to change with it.
    progressBar_->setRange(0, 1000);
    progressBar_->setValue(0);
    progressBar_->setTextVisible(true);
    // An empty format keeps the bar without text until the first progress arrives, although text
    // is switched on.
    progressBar_->setFormat(QString());
    timeLeft_ = label(picture1, "lblTempo", QString(), twips(5280, 1440, 4335, 255));

    auto* lblArt = label(picture1, "lblArt", QString(), twips(0, 1200, 5055, 495));
    // The frame is set here and not through bordered(), which would centre the text vertically:
    // this label is 33 pixels high and wraps, so its text starts at the top.
    lblArt->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    lblArt->setLineWidth(1);
    lblArt->setWordWrap(true);
    setBackground(lblArt, kBlue);
    setTextColour(lblArt, kInactiveTitleText);

    // Progress check boxes: the run ticks them, the user cannot.
    auto progress = [&](const char* name, const QString& text, int top) {
        auto* b = checkBox(picture1, name, text, twips(5280, top, 4215, 255));
        setTextColour(b, kWhite);
        // Disabled, yet as legible as an enabled box: white square, dark tick.
        QPalette p = b->palette();
        setRole(p, QPalette::Base, kWhite);
        setRole(p, QPalette::Text, Qt::black);
        b->setPalette(p);
        // A disabled box can still be ticked by code: applyValue() sets its state directly. That
        // gives no clicked signal, so the tick is not taken for a choice of the user.
        b->setEnabled(false);
        return b;
    };
    auto* chkCopia = progress("chkCopia", QStringLiteral("Copia di salvataggio dati..."), 120);
    auto* chkRipristinoMagazzino =
        progress("chkRipristinoMagazzino", QStringLiteral("Ripristino movimenti di Magazzino..."), 360);
    auto* chkInizializzazione =
        progress("chkInizializzazione", QStringLiteral("&Inizializzazione Nuovo Archivio..."), 600);
    auto* chkCreazioneMagazzino =
        progress("chkCreazioneMagazzino", QStringLiteral("Creazione nuovi Movimenti di magazzino..."), 840);
    auto* chkCreazioneMovimContabili = progress(
        "chkCreazioneMovimContabili", QStringLiteral("Creazione nuovi Movimenti contabili..."), 1080);

    auto* cmdChiudi = button("cmdChiudi", QStringLiteral("&Chiudi"), twips(10320, 8880, 1695, 495));
    // Shown once a run has left its report.
    openReport_ = button("cmdRapporto", QStringLiteral("Apri il &rapporto"), twips(10320, 8280, 1695, 495));
    openReport_->setVisible(false);
    // Asks the run to stop after the company in progress; enabled while a run works.
    stop_ = button("cmdInterrompi", QStringLiteral("&Interrompi"), twips(10320, 7680, 1695, 495));
    stop_->setEnabled(false);
    // The same run on a copy of the installation: on any day, changing nothing.
    dryRun_ = button("cmdProva", QStringLiteral("&Prova (senza modifiche)"), twips(6840, 1140, 2415, 375));
    // The undo of an opening, and the trail of them: enabled while no run works.
    restore_ = button("cmdRipristina", QStringLiteral("Ripristi&na..."), twips(6840, 6945, 2415, 330));
    history_ = button("cmdStorico", QStringLiteral("St&orico..."), twips(9360, 6945, 1695, 330));

    // Labels name the fields beside them, for the keyboard and for screen readers.
    label1->setBuddy(txtDbOld);
    label2->setBuddy(txtDbNew);
    label5->setBuddy(cmbSorgente);
    label3->setBuddy(list_);
    label4->setBuddy(lblAzienda);
    label7->setBuddy(lblAziendaLavorata);
    label6->setBuddy(lblNumAzienda);

    // Each control the port can name by a Control value has to be entered here, or its updates
    // find the wrong widget or none. Control::Caption is absent because it stands for the window's
    // title, which applyCaption() treats before it looks a widget up.
    place(Control::txtDbOld, txtDbOld);
    place(Control::txtDbNew, txtDbNew);
    place(Control::cmbSorgente, cmbSorgente);
    place(Control::cmd, cmd);
    place(Control::cmdChiudi, cmdChiudi);
    place(Control::chklog, chklog);
    place(Control::chkUlmo, chkUlmo);
    place(Control::lblAzienda, lblAzienda);
    place(Control::lblAziendaLavorata, lblAziendaLavorata);
    place(Control::lblNumAzienda, lblNumAzienda);
    place(Control::lblArt, lblArt);
    place(Control::chkCopia, chkCopia);
    place(Control::chkRipristinoMagazzino, chkRipristinoMagazzino);
    place(Control::chkInizializzazione, chkInizializzazione);
    place(Control::chkCreazioneMagazzino, chkCreazioneMagazzino);
    place(Control::chkCreazioneMovimContabili, chkCreazioneMovimContabili);

    // Has to come after the last control is created, as it finds them by name among the window's
    // children.
    describeControls();
    focusRing_ = new FocusRing(form);
    // The signal belongs to the application and also tells of other windows; showFocus() sorts out
    // which widgets concern the form. With `this` as context, the connection ends with the window.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { showFocus(now); });

    connect(cmd, &QPushButton::clicked, this, &MainWindow::startRun);
    connect(dryRun_, &QPushButton::clicked, this, &MainWindow::startDryRun);
    connect(stop_, &QPushButton::clicked, this, &MainWindow::askToStop);
    connect(restore_, &QPushButton::clicked, this, &MainWindow::startRestore);
    connect(history_, &QPushButton::clicked, this, &MainWindow::showHistory);
    connect(cmdChiudi, &QPushButton::clicked, this, &MainWindow::onCloseButton);
    connect(openReport_, &QPushButton::clicked, this, &MainWindow::openReport);
}

// Gives a reference to one function shared by the whole program, so a caller can put another in
// its place, and openReport() then uses that one. It returns true when the address could be handed
// over.
std::function<bool(const QUrl&)>& MainWindow::urlOpener() {
    static std::function<bool(const QUrl&)> opener = [](const QUrl& url) {
        return QDesktopServices::openUrl(url);
    };
    return opener;
}

void MainWindow::openReport() {
    // fromEncoded() takes the address as already percent-encoded, so special characters in the
    // path are not encoded a second time.
    const QUrl url = QUrl::fromEncoded(fileUri(lastReport_));
    // An empty path counts as a failure without calling the opener, and leads to the same box as
    // an opener that returns false.
    if (lastReport_.empty() || !urlOpener()(url))
        QtWindowPort::showMessageBox(
            this, {QStringLiteral("Il rapporto non si è potuto aprire: ") + hostPathText(lastReport_),
                   MessageButtons::Ok,
                   MessageIcon::Exclamation,
                   kApplicationTitle,
                   {},
                   {},
                   nullptr});
}

// What a screen reader says of each control: its name and what it is for.
void MainWindow::describeControls() {
    // `object` is the object name given in buildControls(); the other two are texts for the user
    // with accented letters, hence their conversion from UTF-8 below.
    struct Text {
        const char* object;
        const char* name;
        const char* description;
    };
    static const Text texts[] = {
        {"txtDbOld", "Esercizio in corso", "L'anno dell'esercizio che si chiude"},
        {"txtDbNew", "Esercizio da aprire", "L'anno del nuovo esercizio, che la riapertura crea"},
        {"cmbSorgente", "Sorgente dati",
         "Dove sono gli archivi: LOCAL su questo computer, SERVER nel percorso del database di sistema"},
        {"cmd", "Esegui", "Avvia la riapertura degli archivi di tutte le aziende"},
        {"cmdChiudi", "Chiudi", "Chiude il programma; durante la riapertura non è possibile"},
        {"cmdProva", "Prova senza modifiche",
         "Esegue la riapertura su una copia dell'installazione, in ogni giorno: l'installazione non cambia, "
         "restano il rapporto e il log"},
        {"cmdInterrompi", "Interrompi", "Ferma la riapertura dopo l'azienda in corso, dopo una conferma"},
        {"cmdRipristina", "Ripristina",
         "Annulla una riapertura: rimette una copia di sicurezza al posto della cartella dati, dopo i "
         "controlli "
         "e una conferma"},
        {"cmdStorico", "Storico", "Mostra le riaperture e i ripristini fatti su questa installazione"},
        {"prgAvanzamento", "Avanzamento della riapertura",
         "Quanta parte del lavoro contato prima di iniziare è fatta"},
        {"lblTempo", "Tempo", "Il tempo trascorso dall'inizio e una stima di quello che resta"},
        {"cmdRapporto", "Apri il rapporto",
         "Apre nel browser il rapporto dell'ultima riapertura, con i totali di controllo"},
        {"chklog", "Crea file Log", "Scrive nel file di log ogni riga degli eventi"},
        {"chkUlmo", "Aggiornamento nella cartella del produttore",
         "Da abilitare solo se comunicato dall'assistenza: gli archivi sono cercati nella cartella del "
         "produttore"},
        {"lstEventi", "Eventi", "Le righe di avanzamento della riapertura, la più recente in fondo"},
        {"lblAzienda", "Azienda in lavorazione", "Il nome dell'azienda che si sta riaprendo"},
        {"lblAziendaLavorata", "Numero dell'azienda in lavorazione",
         "L'azienda che si sta riaprendo, contando da 1"},
        {"lblNumAzienda", "Numero di aziende", "Quante aziende sono da riaprire"},
        {"lblArt", "Avanzamento", "L'operazione in corso e l'articolo che si sta elaborando"},
        {"chkCopia", "Copia di salvataggio dati", "Spuntata quando la copia di salvataggio è fatta"},
        {"chkRipristinoMagazzino", "Ripristino movimenti di magazzino",
         "Spuntata quando le giacenze dell'esercizio in corso sono ricostruite"},
        {"chkInizializzazione", "Inizializzazione nuovo archivio",
         "Spuntata quando il nuovo archivio è svuotato dei movimenti dell'anno precedente"},
        {"chkCreazioneMagazzino", "Creazione nuovi movimenti di magazzino",
         "Spuntata quando i movimenti di apertura del magazzino sono scritti"},
        {"chkCreazioneMovimContabili", "Creazione nuovi movimenti contabili",
         "Spuntata quando i movimenti contabili sono riportati nel nuovo esercizio"},
        {"Label1", "Esercizio in corso", "Didascalia dell'anno che si chiude"},
        {"Label2", "Esercizio da aprire", "Didascalia dell'anno che si apre"},
        {"Label5", "Sorgente dati", "Didascalia della scelta della sorgente dati"},
        {"Label3", "LOG Eventi", "Didascalia dell'elenco degli eventi"},
        {"Label4", "Lavorazione azienda", "Didascalia dell'azienda in lavorazione"},
        {"Label7", "Azienda", "Didascalia del numero dell'azienda in lavorazione"},
        {"Label6", "di", "Didascalia del numero di aziende"},
        {"Label8", "Powered By", "Didascalia del marchio"},
        {"Image1", "Marchio", "Il marchio del produttore"},
        {"Frame1", "Stato riapertura", "I passi della riapertura e l'azienda in lavorazione"},
        {"Picture1", "Stato riapertura", "I passi della riapertura e l'azienda in lavorazione"},
    };
    for (const Text& t : texts) {
        // The search goes down through all levels, so it also reaches the controls inside Frame1
        // and Picture1. A name that matches nothing is passed over silently: a renamed control
        // simply keeps no description.
        auto* w = findChild<QWidget*>(QLatin1String(t.object));
        if (!w)
            continue;
        w->setAccessibleName(QString::fromUtf8(t.name));
        w->setAccessibleDescription(QString::fromUtf8(t.description));
    }
    setAccessibleName(QStringLiteral("Riapertura esercizio"));
    setAccessibleDescription(QStringLiteral("Apre il nuovo esercizio per le aziende dell'installazione"));
}

// The ring goes round the control that has the focus, on top of everything in the form; the
// scroll area brings that control into view.
void MainWindow::showFocus(QWidget* now) {
    QWidget* form = scroll_->widget();
    // The ring is hidden when the focus has left the program (null), is on the form itself, on a
    // widget of another window such as a dialog, or on a control that is not visible.
    if (!now || now == form || !form->isAncestorOf(now) || !now->isVisible()) {
        focusRing_->hide();
        return;
    }
    // The margin is twice the ring's width, so that the ring around the control comes into view as
    // well, not just the control.
    scroll_->ensureWidgetVisible(now, FocusRing::kWidth * 2, FocusRing::kWidth * 2);
    // A control may sit inside Picture1 while the ring is a child of the form, so its corner is
    // first translated to form coordinates. The ring is then made larger by its width on all four
    // sides and lies outside the control.
    const QRect r(now->mapTo(form, QPoint(0, 0)), now->size());
    focusRing_->setGeometry(
        r.adjusted(-FocusRing::kWidth, -FocusRing::kWidth, FocusRing::kWidth, FocusRing::kWidth));
    focusRing_->raise();
    focusRing_->show();
}

void MainWindow::setTabOrderByIndex() {
    // Keyboard order of the controls that take focus, by their tab position.
    const std::vector<std::pair<int, const char*>> order = {
        {0, "txtDbOld"},
        {1, "txtDbNew"},
        {2, "cmd"},
        {3, "cmdProva"},
        {5, "lstEventi"},
        {6, "cmdInterrompi"},
        {7, "cmdChiudi"},
        {8, "chklog"},
        {9, "cmbSorgente"},
        {14, "chkCreazioneMovimContabili"},
        {15, "chkCreazioneMagazzino"},
        {16, "chkRipristinoMagazzino"},
        {17, "chkInizializzazione"},
        {18, "chkCopia"},
        {26, "chkUlmo"},
        {27, "cmdRipristina"},
        {28, "cmdStorico"},
    };
    // Each call places one control right after the previous one, so the chain has to be built from
    // front to back. The order of the rows decides; the numbers beside them are not used. Every
    // name must belong to a control made in buildControls(). Disabled controls are part of the
    // chain, but Tab passes over them.
    QWidget* previous = nullptr;
    for (const auto& [index, name] : order) {
        Q_UNUSED(index);
        auto* w = findChild<QWidget*>(QLatin1String(name));
        if (previous)
            setTabOrder(previous, w);
        previous = w;
    }
}

void MainWindow::trackUserChanges() {
    // The run reads these values from its own thread through the port's copy.
    for (int i = 0; i < kControlCount; ++i) {
        const auto c = static_cast<Control>(i);
        if (auto* box = qobject_cast<QCheckBox*>(control(c))) {
            port_->noteUserValue(c, box->isChecked() ? 1 : 0);
            // clicked comes only from the user, unlike toggled, so ticks set by applyValue() do
            // not come back through here. A partly checked box is noted as 0, since only the full
            // tick counts as 1.
            connect(box, &QCheckBox::clicked, this,
                    [this, c, box] { port_->noteUserValue(c, box->checkState() == Qt::Checked ? 1 : 0); });
        }
    }
    auto* source = qobject_cast<QComboBox*>(control(Control::cmbSorgente));
    port_->noteUserValue(Control::cmbSorgente, source->currentIndex());
    // activated also tells only of the user's choices; applyCaption(), which selects an item by
    // code, notes the new position itself.
    connect(source, &QComboBox::activated, this,
            [this](int index) { port_->noteUserValue(Control::cmbSorgente, index); });
}

// What a caption means depends on the widget: the title for Caption, the text for labels, fields
// and buttons, the selected item for a combo box. Widgets of other kinds ignore it.
void MainWindow::applyCaption(Control c, const QString& text) {
    if (c == Control::Caption) {
        setWindowTitle(text);
        return;
    }
    QWidget* w = control(c);
    if (auto* l = qobject_cast<QLabel*>(w)) {
        // A text of 5000 characters shows as its first 1000 followed by "…"; the line in the event
        // list is kept whole by the model.
        l->setText(EventListModel::shown(text)); // the progress line may carry a description of megabytes
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        e->setText(text);
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        b->setText(text);
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        const int index = combo->findText(text);
        // A text that is not among the items leaves the selection as it was. When it is found, the
        // port has to be told here, because setting the index by code does not raise activated.
        if (index >= 0) {
            combo->setCurrentIndex(index);
            port_->noteUserValue(c, index);
        }
    }
}

void MainWindow::applyValue(Control c, int value) {
    QWidget* w = control(c);
    if (auto* box = qobject_cast<QCheckBox*>(w)) {
        // 0 is unticked, 1 ticked, and any other number gives the grey, partly checked state. For
        // a combo box the value is the position, and -1 clears the selection.
        box->setCheckState(value == 0 ? Qt::Unchecked : value == 1 ? Qt::Checked : Qt::PartiallyChecked);
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        combo->setCurrentIndex(value);
    }
}

void MainWindow::applyEnabled(Control c, bool enabled) {
    if (QWidget* w = control(c))
        w->setEnabled(enabled);
}

void MainWindow::applyLocked(Control c, bool locked) {
    // Only line edits can be locked; for other controls the request has no effect.
    if (auto* e = qobject_cast<QLineEdit*>(control(c)))
        e->setReadOnly(locked);
}

void MainWindow::appendEvents(const QStringList& lines) {
    // Follow the newest line unless the user has scrolled up to read.
    const QScrollBar* bar = list_->verticalScrollBar();
    // Has to be read before the lines are added, since they raise the maximum: at 480 of 480 the
    // list follows, at 300 of 480 it stays where the user is reading. A list that still fits its
    // box has 0 of 0 and follows.
    const bool follow = bar->value() >= bar->maximum();
    events_->append(lines);
    if (follow)
        list_->scrollToBottom();
}

void MainWindow::applyProgress(const RunProgress& p) {
    // 250 done of 800 give 250 * 1000 / 800 = 312 on the bar's scale of 1000. Multiplying first
    // keeps the fraction that integer division would lose, and a total of 0, when nothing has been
    // counted, gives 0 instead of a division by zero.
    progressBar_->setValue(p.total > 0 ? static_cast<int>(p.done * 1000 / p.total) : 0);
    QString format = QStringLiteral("%1%").arg(p.percent());
    // An index of 0 means that no company has begun, and only the percentage is shown.
    if (p.companyIndex > 0)
        format += QStringLiteral(" · azienda %1 di %2").arg(p.companyIndex).arg(p.companyCount);
    progressBar_->setFormat(format);
    progressBar_->setToolTip(p.step);
    timeLeft_->setText(p.finished ? QStringLiteral("Finita in %1").arg(durationText(p.elapsedMs))
                                  : timeText(p));
    // This is the company's number, not its place in the run shown on the bar; askToStop() uses it
    // to name the company that will still be finished.
    companyInProgress_ = p.companyNumber;
}

void MainWindow::startRun() {
    startWorker(false);
}

void MainWindow::startDryRun() {
    startWorker(true);
}

void MainWindow::askToStop() {
    // A second request is ignored: stopRequest_ stays set until startWorker() clears it for the
    // next run.
    if (!worker_ || stopRequest_.load() != 0)
        return;
    const MessageAnswer answer = QtWindowPort::showMessageBox(
        this,
        {kStopQuestion, MessageButtons::YesNo, MessageIcon::Question, kApplicationTitle, {}, {}, nullptr});
    // The question box runs an event loop, so the run can end while it is open; worker_ is
    // therefore looked at again before a stop is asked of a run that is gone.
    if (answer != MessageAnswer::Yes || !worker_)
        return;
    // Only the number is stored, no signal is raised. The run reads this field through the pointer
    // in its options, so the request takes effect when the run looks at it, not at once.
    stopRequest_.store(SIGINT);
    stop_->setEnabled(false);
    const QString line = companyInProgress_ > 0 ? kStopAsked.arg(companyInProgress_) : kStopAskedEarly;
    applyCaption(Control::lblArt, line);
    appendEvents({line});
}

// One run on the worker thread: the real one, or a rehearsal on a scratch copy of the installation
// whose settings stand in for the real ones while it works.
void MainWindow::startWorker(bool dryRun) {
    if (worker_)
        return; // one run at a time: it shares the window's state
    // What the last run left is cleared before the task exists. From then on the task alone writes
    // these result fields, and the window reads them again only after get() in
    // onRunThreadFinished(), so they need no lock.
    outcome_ = RunOutcome::NotStarted;
    runReport_.clear();
    unexpectedFailure_.clear();
    unusable_.clear();
    // A request left from the run before would stop the new one at its first look.
    stopRequest_.store(0);
    companyInProgress_ = 0;
    progressBar_->setValue(0);
    progressBar_->setFormat(QString());
    timeLeft_->clear();
    stop_->setEnabled(true);
    // The other starting buttons are greyed out for the length of the run. ESEGUI is not handled
    // here; a press on it while worker_ is set ends at the check above.
    dryRun_->setEnabled(false);
    restore_->setEnabled(false);
    history_->setEnabled(false);
    // dryRun is captured by value because the task outlives this call. The task's own stop flag is
    // not used: a stop goes through stopRequest_.
    worker_ = std::make_unique<BackgroundTask<void>>([this, dryRun](const std::atomic<bool>&) {
        // A copy, not a reference: a rehearsal replaces the settings in effect, and these are the
        // ones put back afterwards.
        const Settings installation = settings();
        try {
            // A company whose new year is open already is opened again only when the user says so.
            RunOptions options;
            options.askBeforeReopening = true;
            options.stopRequest = &stopRequest_;
            options.offerUnattended = true;
            options.unattended = installation.unattended;
            std::optional<DryRunCopy> copy;
            if (dryRun) {
                // The order counts: the copy is made from the real settings, and only then do its
                // own settings take their place, so that runYearOpening() finds the scratch
                // installation and not the real one.
                copy = prepareDryRun(installation, hostPathFromText(QDir::tempPath()));
                setSettings(copy->settings);
                options.reportNote = dryRunNote(*copy);
                form_->note(dryRunStartLine(*copy));
            }
            RunResult result = runYearOpening(*form_, options);
            if (copy) {
                // The log goes with the copy: a later run writes to the installation's own.
                form_->log.close();
                setSettings(installation);
                // finishDryRun() may give nothing back, and then no closing lines are added. It
                // runs after the real settings are in effect again.
                if (const auto left = finishDryRun(*copy, result))
                    form_->note(dryRunEndLines(*left));
            }
            outcome_ = result.outcome;
            unusable_ = result.unusable;
            // A run that did not start has no choice of its own to report, so the setting it began
            // with is kept and rememberUnattended() has nothing to save from it.
            unattended_ =
                result.outcome == RunOutcome::NotStarted ? installation.unattended : result.unattended;
            if (result.report)
                runReport_ = result.report->htmlFile;
        } catch (const ProgramEnded&) {
            // An orderly end and not a failure: no error text is set, and onRunThreadFinished()
            // closes the program with the status of this outcome.
            outcome_ = RunOutcome::ProgramEnded;
        } catch (const Error& e) {
            unexpectedFailure_ = e.description();
            outcome_ = RunOutcome::Stopped;
        } catch (const std::exception& e) {
            unexpectedFailure_ = QString::fromLocal8Bit(e.what());
            outcome_ = RunOutcome::Stopped;
        } catch (...) {
            // Nothing may escape from the task. An exception that did would skip the finishing
            // call below, and the window would keep worker_ set and refuse to close.
            unexpectedFailure_ = QStringLiteral("errore sconosciuto");
            outcome_ = RunOutcome::Stopped;
        }
        // Covers the ways out through an exception, where the lines above that put the settings
        // back were not reached. After a normal rehearsal it sets the same settings once more,
        // which changes nothing.
        if (dryRun)
            setSettings(installation);
        // Told on the window's thread, which then waits for this one to end.
        QMetaObject::invokeMethod(this, &MainWindow::onRunThreadFinished, Qt::QueuedConnection);
    });
    if (!worker_->onThread()) // no thread: the run works on the window's, from its next event
        QMetaObject::invokeMethod(this, &MainWindow::onRunThreadFinished, Qt::QueuedConnection);
}

// Without a thread, the call queued by startWorker() gets here first and get() does the whole run
// on this thread. The task then queues a second call, which finds worker_ empty and returns.
void MainWindow::onRunThreadFinished() {
    if (!worker_)
        return; // a run that worked on this thread (no thread could be had) tells its end twice
    worker_->get();
    // Cleared before any message box opens: the boxes run an event loop, and a second finishing
    // call delivered there has to find no worker.
    worker_.reset();
    port_->flush();
    stop_->setEnabled(false);
    dryRun_->setEnabled(true);
    restore_->setEnabled(true);
    history_->setEnabled(true);
    rememberUnattended(unattended_);
    if (!unusable_.isEmpty())
        QtWindowPort::showMessageBox(
            this, {unusable_, MessageButtons::Ok, MessageIcon::Critical, kApplicationTitle, {}, {}, nullptr});
    if (!unexpectedFailure_.isEmpty())
        QtWindowPort::showMessageBox(this, {QStringLiteral("Errore imprevisto: ") + unexpectedFailure_,
                                            MessageButtons::Ok,
                                            MessageIcon::Critical,
                                            kApplicationTitle,
                                            {},
                                            {},
                                            nullptr});
    if (!runReport_.empty()) {
        // startWorker() empties runReport_ but not lastReport_, so the button goes on opening the
        // latest report there is, even after a run that left none.
        lastReport_ = runReport_;
        openReport_->setVisible(true);
    }
    // Kept in a local, because a slot of runFinished could start another run, which sets outcome_
    // back to NotStarted before the check below.
    const RunOutcome outcome = outcome_;
    Q_EMIT runFinished(outcome);
    if (outcome == RunOutcome::ProgramEnded)
        endProgram(exitStatusOf(outcome));
}

// The choice "Non fermarti dopo ogni azienda" kept in the settings file, with every other setting the file
// holds, when it changed. A file that cannot be written is said, and the choice holds for this session.
void MainWindow::rememberUnattended(bool unattended) {
    if (unattended == settings().unattended)
        return;
    try {
        const QString path = Settings::configPath();
        // The file is read afresh and only this one value changed in it, so that nothing else that
        // differs in the settings held in memory is written to the file.
        Settings saved = Settings::load(path);
        saved.unattended = unattended;
        saved.save(path);
        Settings inEffect = settings();
        inEffect.unattended = unattended;
        setSettings(inEffect);
    } catch (const Error& e) {
        appendEvents({QStringLiteral("La scelta \"Non fermarti dopo ogni azienda\" non è stata salvata: ") +
                      e.description()});
    }
}

// Like urlOpener(), one replaceable function for the whole program: the history and restore
// dialogs are run through it, so a substitute can answer them without showing anything. It returns
// the dialog's result code.
std::function<int(QDialog&)>& MainWindow::dialogRunner() {
    static std::function<int(QDialog&)> runner = [](QDialog& dialog) {
        return dialog.exec();
    };
    return runner;
}

// The installation as a run would find it with the window's choices now.
static std::optional<restore::Installation> installationNow(QtWindowPort& port, MainWindow& window) {
    // Source and folder choice are asked of the port, as a run asks for them. On failure the box
    // is shown here, so callers only have to return when the result is empty.
    try {
        return restore::resolveInstallation(port.selectedPosition(Control::cmbSorgente),
                                            port.value(Control::chkUlmo) != 0);
    } catch (const Error& e) {
        QtWindowPort::showMessageBox(&window,
                                     {QStringLiteral("L'installazione non si trova: ") + e.description(),
                                      MessageButtons::Ok,
                                      MessageIcon::Critical,
                                      kApplicationTitle,
                                      {},
                                      {},
                                      nullptr});
        return std::nullopt;
    }
}

void MainWindow::showHistory() {
    const std::optional<restore::Installation> installation = installationNow(*port_, *this);
    if (!installation)
        return;
    std::vector<history::Entry> entries;
    try {
        entries = history::read(installation->root);
    } catch (const Error& e) {
        QtWindowPort::showMessageBox(
            this,
            {e.description(), MessageButtons::Ok, MessageIcon::Critical, kApplicationTitle, {}, {}, nullptr});
        return;
    }
    // The dialog has the window as its parent, but the unique_ptr deletes it when this method
    // returns; otherwise each look at the history would leave a dialog behind until the window
    // goes.
    const std::unique_ptr<QDialog> view = makeHistoryView(this, installation->root, entries);
    dialogRunner()(*view);
}

// While a restore works nothing else may start, nor the window close.
void MainWindow::setIdleButtons(bool idle) {
    // The casts give the list one element type, as the members are buttons and control() gives a
    // plain widget.
    for (QWidget* w : {static_cast<QWidget*>(restore_), static_cast<QWidget*>(history_),
                       static_cast<QWidget*>(dryRun_), control(Control::cmdChiudi)})
        w->setEnabled(idle);
    // ESEGUI comes back only if it was enabled before the restore: on a day when the year cannot
    // be opened it was grey, and has to stay so. cmdBeforeRestore_ must therefore be set before
    // the first call.
    control(Control::cmd)->setEnabled(idle && cmdBeforeRestore_);
}

// Goes from the choice to the task: find the installation, list its copies, let the user pick one,
// then restore it on the worker. Until a copy has been chosen, each way out returns with the log
// and the buttons as they were.
void MainWindow::startRestore() {
    if (worker_)
        return;
    const std::optional<restore::Installation> installation = installationNow(*port_, *this);
    if (!installation)
        return;
    const std::vector<restore::DescribedCopy> copies =
        restore::describeCopies(toHostPath(installation->root));
    if (copies.empty()) {
        QtWindowPort::showMessageBox(
            this, {QStringLiteral("Nessuna copia di sicurezza in %1: non c'è nulla da ripristinare")
                       .arg(installation->root),
                   MessageButtons::Ok,
                   MessageIcon::Information,
                   kApplicationTitle,
                   {},
                   {},
                   nullptr});
        return;
    }
    const std::unique_ptr<QDialog> choice = makeRestoreChoice(this, installation->root, copies);
    if (dialogRunner()(*choice) != QDialog::Accepted)
        return;
    const QString copy = chosenCopy(*choice);
    if (copy.isEmpty())
        return;
    // The window's own log would make the restore refuse, as another program's would: this window
    // lets it go, and its next run opens it again.
    form_->log.close();
    restoreResult_.reset();
    restoreFailure_.clear();
    // Read before setIdleButtons(false), which disables the button; read afterwards it would be
    // false every time, and ESEGUI would stay grey.
    cmdBeforeRestore_ = control(Control::cmd)->isEnabled();
    setIdleButtons(false);
    appendEvents({QStringLiteral("Ripristino della copia di sicurezza %1 richiesto").arg(copy)});
    // Holds what the task needs and is copied into it, since the locals of this method are gone
    // while the restore works.
    const restore::RestoreRequest request{installation->root, installation->workgroup, copy};
    // Set together with worker_, so that an attempt to close the window is refused with the
    // restore's text and not the run's.
    restoring_ = true;
    worker_ = std::make_unique<BackgroundTask<void>>([this, request](const std::atomic<bool>&) {
        RestorePort port(*port_);
        try {
            restoreResult_ = restore::restoreDataFolder(request, port);
        } catch (const Error& e) {
            // A failure is kept as text for onRestoreFinished(), where a text that is not empty
            // means that the restore failed.
            restoreFailure_ = e.description();
        } catch (const std::exception& e) {
            restoreFailure_ = QString::fromLocal8Bit(e.what());
        }
        QMetaObject::invokeMethod(this, &MainWindow::onRestoreFinished, Qt::QueuedConnection);
    });
    // The task is then done inside get(), which onRestoreFinished() calls from this queued event.
    if (!worker_->onThread()) // no thread: the restore works on the window's, from its next event
        QMetaObject::invokeMethod(this, &MainWindow::onRestoreFinished, Qt::QueuedConnection);
}

void MainWindow::onRestoreFinished() {
    if (!worker_)
        return; // a restore that worked on this thread tells its end twice
    // Waits for the task, after which its result and failure text can be read. worker_ and
    // restoring_ are cleared before the message box opens, so from then on the window counts as
    // idle.
    worker_->get();
    worker_.reset();
    restoring_ = false;
    port_->flush();
    setIdleButtons(true);
    MessageBoxRequest box{{},     MessageButtons::Ok, MessageIcon::Information, kApplicationTitle, {}, {},
                          nullptr};
    // A failure comes first, then a restore the user did not confirm, which has a result but
    // changed nothing, and last the one that was done.
    if (!restoreFailure_.isEmpty()) {
        box.text = QStringLiteral("Ripristino non eseguito: ") + restoreFailure_;
        box.icon = MessageIcon::Critical;
    } else if (restoreResult_ && !restoreResult_->confirmed) {
        box.text = QStringLiteral("Ripristino annullato: nulla è stato cambiato");
    } else if (restoreResult_) {
        box.text =
            QStringLiteral("Ripristino eseguito dalla copia di sicurezza %1").arg(restoreResult_->copyName);
        box.informative = restore::restoredText(*restoreResult_);
        // The folder has been restored by now, so a problem with the history or the log does not
        // make it a failure: the message keeps its text, and gets the warning icon and one more
        // line for each problem.
        for (const QString& problem : {restoreResult_->historyProblem, restoreResult_->logProblem})
            if (!problem.isEmpty()) {
                box.icon = MessageIcon::Exclamation;
                box.informative += QStringLiteral("Attenzione: ") + problem + u'\n';
            }
    }
    appendEvents({box.text});
    QtWindowPort::showMessageBox(this, box);
    // True only for a restore that was confirmed and went through without an error; a cancelled
    // one is reported as false, like a failed one.
    Q_EMIT restoreFinished(restoreFailure_.isEmpty() && restoreResult_ && restoreResult_->confirmed);
}

void MainWindow::refuseWhileRunning() {
    // worker_ serves runs and restores alike, so restoring_ picks the sentence; only the run's
    // speaks of the stop button.
    QtWindowPort::showMessageBox(this, {restoring_ ? kRestoreInProgress : kRunInProgress,
                                        MessageButtons::Ok,
                                        MessageIcon::Exclamation,
                                        kApplicationTitle,
                                        {},
                                        {},
                                        nullptr});
}

void MainWindow::onCloseButton() {
    // The same rule as in closeEvent(): while a task works, neither this button nor the title bar
    // closes the window.
    if (worker_) {
        refuseWhileRunning();
        return;
    }
    endProgram(0); // at once: no unload handling
}

void MainWindow::endProgram(int exitStatus) {
    // Set before the window is hidden, so that a close event coming later is accepted at once and
    // does not announce the end a second time.
    ending_ = true;
    form_->log.close();
    hide();
    // The window does not stop the program itself: whoever listens to this signal ends the event
    // loop with the given status.
    Q_EMIT programEnded(exitStatus);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Three cases: an end already under way is let through, a working task keeps the window open,
    // and otherwise this close is the end and is announced with status 0.
    if (ending_) {
        event->accept();
        return;
    }
    if (worker_) {
        // The run is still working on the archives: the window stays until it ends.
        event->ignore();
        refuseWhileRunning();
        return;
    }
    ending_ = true;
    event->accept();
    Q_EMIT programEnded(0);
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events come again, for example when a minimised window is restored; only the first one
    // places the window, so a position or size the user has chosen is kept.
    if (centred_)
        return;
    centred_ = true;
    if (const QScreen* s = screen()) {
        const QRect area = s->availableGeometry();
        // The frame's extra size is the difference between the window with and without its
        // decorations, and the maximum size is the form's. The resize comes before the move, since
        // the position is worked out from the size the window then has.
        resize(fitOnScreen(area.size(), frameGeometry().size() - size(), maximumSize()));
        move(placeOnScreen(area, frameGeometry().size()));
    }
}

} // namespace rp
