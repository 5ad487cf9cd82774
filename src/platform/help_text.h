#pragma once

#include <QString>
#include <vector>

// Pieces of the --help texts both front ends print (and their manual pages are
// made from): paragraphs and tables wrapped for an 80-column terminal, and what
// every front end says about the settings file.
namespace rp::help {

// A name (an option, a variable, a status) and what it means.
struct Row {
    QString name;
    QString meaning;
};

// `text` with each line wrapped at 79 columns.
QString paragraphs(const QString& text);
// "  name   meaning" rows under "heading:", the meanings in one column (at least `minimumColumn`).
QString table(const QString& heading, const std::vector<Row>& rows, int minimumColumn = 0);

// The variables that choose the settings file and drive C:'s default folder.
std::vector<Row> settingsEnvironment();
// The "File:" section: the settings file, its keys and its permissions.
QString settingsFileSection();

} // namespace rp::help
