#include "cli/console_window.h"

#include "platform/control_characters.h"

#include <QStringList>
#include <algorithm>
#include <sys/ioctl.h>
#include <unistd.h>

namespace rp::cli {

namespace {

const QString kQuestion = QStringLiteral("Continuare?");
constexpr int kBarWidth = 30;

// Message texts break lines with CR LF; the console wants LF alone. A CR of its own comes
// from data and is shown as such (putText), never obeyed.
QString consoleText(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

// Bytes as they are: for the progress bar's own control sequences.
void putRaw(std::FILE* f, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), f);
    std::fflush(f);
}

} // namespace

int terminalColumns(std::FILE* f) {
    winsize size{};
    if (::ioctl(::fileno(f), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

bool askYesNo(std::FILE* in, std::FILE* out, std::FILE* err, const QString& prompt, bool assumeYes) {
    putText(out, prompt + QStringLiteral(" [s/N] "));
    if (assumeYes) {
        putText(out, QStringLiteral("s\n"));
        return true;
    }
    QByteArray line;
    char buffer[256];
    while (!line.endsWith('\n') && std::fgets(buffer, sizeof buffer, in))
        line += buffer;
    // An answer that did not come from a terminal was not echoed: show it, so the
    // transcript reads as a dialogue. End of input means no.
    if (!::isatty(::fileno(in))) {
        putText(out, QString::fromUtf8(line.trimmed()) + u'\n');
        if (line.isEmpty())
            putText(err, QStringLiteral("Nessuna risposta: lo standard input non è un terminale. "
                                        "Per rispondere sì in anticipo: --yes\n"));
    }
    return ConsoleWindow::isYes(QString::fromUtf8(line));
}

void putText(std::FILE* f, const QString& text) {
    putRaw(f, escapeControlCharacters(text));
}

void drawLine(std::FILE* f, const QString& text) {
    QString line = escapeControlCharacters(text);
    line.truncate(std::max(terminalColumns(f) - 1, 1));
    putRaw(f, u'\r' + line + QStringLiteral("\x1b[K"));
}

void eraseLine(std::FILE* f) {
    putRaw(f, QStringLiteral("\r\x1b[K"));
}

QString barCells(qint64 done, qint64 count, int width) {
    const int filled = count > 0 ? static_cast<int>(width * std::clamp<qint64>(done, 0, count) / count) : 0;
    return u'[' + QString(filled, u'#') + QString(width - filled, u'-') + u']';
}

// The figures first, so that a narrow terminal cuts the words, not the time left.
QString progressLine(const RunProgress& p, const QString& latest) {
    QString line = barCells(p.done, p.total, kBarWidth) + QStringLiteral(" %1%").arg(p.percent(), 3);
    line += QStringLiteral("  ") + timeText(p);
    if (p.companyIndex > 0)
        line += QStringLiteral("  Azienda %1 di %2 (N. %3)")
                    .arg(p.companyIndex)
                    .arg(p.companyCount)
                    .arg(p.companyNumber);
    if (!p.step.isEmpty())
        line += QStringLiteral("  ") + p.step;
    if (!latest.isEmpty())
        line += QStringLiteral("  ") + latest;
    return line;
}

bool drawsOnTerminal(std::FILE* f) {
    const QByteArray term = qgetenv("TERM");
    return ::isatty(::fileno(f)) == 1 && !term.isEmpty() && term != "dumb";
}

ConsoleWindow::ConsoleWindow(Streams streams, bool assumeYes, bool progressBar)
    : streams_(streams)
    , assumeYes_(assumeYes)
    , progressBar_(progressBar) {}

void ConsoleWindow::setCaption(Control control, const QString& text) {
    captions_[control] = text;
    if (control == Control::lblAziendaLavorata && company_)
        company_->store(text.toInt());
    if (control == Control::lblArt)
        printLine(text);
}

// The latest item shows on the next drawing of the bar, a few times a second at most.
void ConsoleWindow::setItemCaption(Control control, const QString& text) {
    if (showItems_) {
        setCaption(control, text);
        return;
    }
    captions_[control] = text;
}

void ConsoleWindow::showProgress(const RunProgress& progress) {
    progress_ = progress;
    if (progress.finished)
        eraseBar();
    else if (progressBar_)
        drawBar();
}

void ConsoleWindow::setValue(Control control, int value) {
    if (control == Control::cmbSorgente)
        sourcePosition_ = value;
    else
        values_[control] = value;
}

void ConsoleWindow::setEnabled(Control control, bool enabled) {
    enabled_[control] = enabled;
}

int ConsoleWindow::selectedPosition(Control) {
    return sourcePosition_;
}

int ConsoleWindow::value(Control control) {
    return values_.value(control, 0);
}

MessageAnswer ConsoleWindow::messageBox(const QString& text, MessageButtons buttons, MessageIcon,
                                        const QString& title, const QString& detail,
                                        const QString& informative) {
    const QString shown = u'[' + title + QStringLiteral("] ") + consoleText(text);
    // What a question is about comes before it, on lines of its own: the first after the title,
    // the others indented under it.
    QString about;
    for (const QString& part : {informative, detail}) {
        if (part.isEmpty())
            continue;
        for (const QString& line : consoleText(part).split(u'\n'))
            about += QStringLiteral("\n  ") + line;
    }
    if (buttons == MessageButtons::YesNo) {
        if (!about.isEmpty())
            printLine(u'[' + title + QStringLiteral("] ") + about.mid(3));
        return askToContinue(shown) ? MessageAnswer::Yes : MessageAnswer::No;
    }
    printLine(shown + about);
    return MessageAnswer::Ok;
}

bool ConsoleWindow::isYes(const QString& answer) {
    static const QStringList yes = {QStringLiteral("s"), QStringLiteral("si"), QStringLiteral("y"),
                                    QStringLiteral("yes")};
    return yes.contains(answer.trimmed(), Qt::CaseInsensitive);
}

// The question's last line is the prompt itself when it already asks "Continuare?".
bool ConsoleWindow::askToContinue(const QString& question) {
    eraseBar();
    const QString prompt = question.endsWith(kQuestion) ? QString(question) : question + u'\n' + kQuestion;
    return askYesNo(streams_.in, streams_.out, streams_.err, prompt, assumeYes_);
}

void ConsoleWindow::printLine(const QString& line) {
    eraseBar();
    putText(streams_.out, line + u'\n');
    if (progressBar_ && progress_ && !progress_->finished)
        drawBar();
}

// The progress line, cut to one terminal line.
void ConsoleWindow::drawBar() {
    if (!progress_)
        return;
    drawLine(streams_.err, progressLine(*progress_, captions_.value(Control::lblArt)));
    barShown_ = true;
}

void ConsoleWindow::finish() {
    eraseBar();
}

void ConsoleWindow::eraseBar() {
    if (!barShown_)
        return;
    eraseLine(streams_.err);
    barShown_ = false;
}

} // namespace rp::cli
