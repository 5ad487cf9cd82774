/*
 * Keeps what a run does to its window in plain maps and lists that a test reads back, and answers
 * message boxes from a queue. The source list's position lives in sourcePosition, apart from the
 * other values, so value() does not see it.
 */
#include "support/recording_window.h"

namespace rp::test {

void RecordingWindow::setCaption(Control c, const QString& text) {
    captions[c] = text;
}
void RecordingWindow::setValue(Control c, int v) {
    if (c == Control::cmbSorgente)
        sourcePosition = v;
    else
        values[c] = v;
}
void RecordingWindow::setEnabled(Control c, bool on) {
    enabled[c] = on;
}
void RecordingWindow::setLocked(Control c, bool on) {
    locked[c] = on;
}
int RecordingWindow::selectedPosition(Control) {
    return sourcePosition;
}
int RecordingWindow::value(Control c) {
    return values.value(c, 0);
}
void RecordingWindow::appendEvent(const QString& line) {
    events << line;
}

MessageAnswer RecordingWindow::messageBox(const QString& text, MessageButtons buttons, MessageIcon icon,
                                          const QString& title, const QString& detail,
                                          const QString& informative) {
    boxes.push_back({text, buttons, icon, title, detail, informative});
    if (onBox)
        onBox(boxes.back());
    // onBox has already run by now, so an answer it puts in an empty queue is the one given to
    // this very box.
    if (!answers.empty()) {
        const MessageAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    return buttons == MessageButtons::YesNo ? MessageAnswer::Yes : MessageAnswer::Ok;
}

QStringList RecordingWindow::boxTexts() const {
    QStringList texts;
    for (const Box& b : boxes)
        texts << b.text;
    return texts;
}

} // namespace rp::test
