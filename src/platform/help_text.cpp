/*
 * Builds help text as strings: words flow greedily into lines of a given width, and the paragraph
 * and table builders share that one wrapper. The settings variables come back as rows in the form
 * the table builder takes, while the settings file section is returned already laid out.
 */
#include "platform/help_text.h"

#include <QStringList>
#include <algorithm>

namespace rp::help {

namespace {

// `text` broken into lines of at most `width` columns; the first line starts at
// column `first`, the others are indented by `indent` spaces.
QString wrapped(const QString& text, int first, int indent, int width) {
    QString out;
    int column = first;
    bool lineStart = true;
    // Runs of spaces collapse to one and leading spaces vanish, so indentation inside the text
    // does not survive wrapping.
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
        // The 1 is the space before the word: at width 79 and column 70, 8 letters just fit and 9
        // start a new line. A word longer than a line is kept whole and overruns the width.
        if (!lineStart && column + 1 + word.size() > width) {
            out += u'\n' + QString(indent, u' ');
            column = indent;
            lineStart = true;
        }
        if (!lineStart) {
            out += u' ';
            ++column;
        }
        out += word;
        column += static_cast<int>(word.size());
        lineStart = false;
    }
    return out;
}

} // namespace

QString paragraphs(const QString& text, int width) {
    QString out;
    // An empty line wraps to nothing but still gets its newline, so blank lines between paragraphs
    // stay.
    for (const QString& p : text.split(u'\n'))
        out += wrapped(p, 0, 0, width) + u'\n';
    return out;
}

QString table(const QString& heading, const std::vector<Row>& rows, int minimumColumn, int width) {
    int column = minimumColumn;
    // The 4 is two spaces before the name and two after: a longest name of 17 characters puts the
    // meanings at column 21.
    for (const Row& r : rows)
        column = std::max(column, static_cast<int>(r.name.size()) + 4);
    QString out = heading + QStringLiteral(":\n");
    for (const Row& r : rows) {
        QString line = QStringLiteral("  ") + r.name;
        if (line.size() + 2 > column) {
            out += line + u'\n';
            line = QString(column, u' ');
        } else {
            line = line.leftJustified(column);
        }
        out += line + wrapped(r.meaning, column, column, width) + u'\n';
    }
    return out;
}

std::vector<Row> settingsEnvironment() {
    return {
        {QStringLiteral("RIAPERTURA_CONFIG"),
         QStringLiteral("il file delle impostazioni, al posto di quello predefinito")},
        {QStringLiteral("XDG_CONFIG_HOME"),
         QStringLiteral("la cartella del file delle impostazioni predefinito (se manca: ~/.config)")},
        {QStringLiteral("XDG_DATA_HOME"),
         QStringLiteral("la cartella che fa da C: quando le impostazioni non ne indicano una è "
                        "$XDG_DATA_HOME/riapertura/drive_c (se manca: ~/.local/share)")},
    };
}

QString settingsFileSection() {
    // Broken and indented by hand: passing it through paragraphs() would strip the indentation, so
    // new lines must be kept within kWidth here.
    return QStringLiteral("File:\n"
                          "  $XDG_CONFIG_HOME/riapertura/riapertura.ini\n"
                          "      Le impostazioni (file INI; se manca valgono i valori predefiniti):\n"
                          "      [drives] C=cartella che fa da C:, [shares] SERVER/Condivisione=cartella,\n"
                          "      [logon] user= e password= dell'accesso agli archivi,\n"
                          "      [system] windows_version=maggiore.minore,\n"
                          "      [esercizio] nuovo=AAAA l'esercizio da aprire (chiude quello prima; se\n"
                          "      manca, l'anno di oggi), [finestra] non_fermarti=1 la finestra non si\n"
                          "      ferma dopo ogni azienda. Contiene la password: deve essere\n"
                          "      leggibile solo dal proprietario (chmod 600).\n");
}

} // namespace rp::help
