#pragma once

#include <QAbstractListModel>
#include <QStringList>
#include <vector>

namespace rp {

// The lines of the event list. Lines arrive in batches and are inserted with
// one notification per batch, so the view stays quick with hundreds of
// thousands of lines. The list is never cleared or trimmed. A line is kept whole
// (as the log keeps it) and shown cut to kShownCharacters, so that a line of
// megabytes (an article description) costs no more to draw than any other.
class EventListModel : public QAbstractListModel {
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    static constexpr qsizetype kShownCharacters = 1000;
    // The text shown for a line: whole up to kShownCharacters, cut there with "…" after.
    static QString shown(const QString& line);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    void append(const QStringList& lines);
    const std::vector<QString>& lines() const { return lines_; }

private:
    std::vector<QString> lines_;
};

} // namespace rp
