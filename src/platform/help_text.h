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

// Columns of a help text: an 80-column terminal keeps the last one free.
inline constexpr int kWidth = 79;

// `text` with each line wrapped at `width` columns.
QString paragraphs(const QString& text, int width = kWidth);
// "  name   meaning" rows under "heading:", the meanings in one column (at least
// `minimumColumn`), wrapped at `width` columns.
QString table(const QString& heading, const std::vector<Row>& rows, int minimumColumn = 0,
              int width = kWidth);

// The variables that choose the settings file and drive C:'s default folder.
std::vector<Row> settingsEnvironment();
// The "File:" section: the settings file, its keys and its permissions.
QString settingsFileSection();

} // namespace rp::help
