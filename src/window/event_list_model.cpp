/*
 * Feeds the view from a growing vector of whole lines, cutting a long one only when its text is
 * asked for.
 */
#include "window/event_list_model.h"

namespace rp {

int EventListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant EventListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole)
        return {};
    return shown(lines_[static_cast<std::size_t>(index.row())]);
}

QString EventListModel::shown(const QString& line) {
    if (line.size() <= kShownCharacters)
        return line;
    return line.left(kShownCharacters) + QStringLiteral("…");
}

void EventListModel::append(const QStringList& lines) {
    if (lines.isEmpty())
        return;
    const int first = rowCount();
    // The last row is inclusive: 3 lines added to 10 give rows 10 to 12. An empty batch would put
    // the last row before the first.
    beginInsertRows({}, first, first + static_cast<int>(lines.size()) - 1);
    lines_.insert(lines_.end(), lines.begin(), lines.end());
    endInsertRows();
}

} // namespace rp
