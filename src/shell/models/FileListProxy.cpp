/*
 * Sorts FileListModel by its SortRole and paints row backgrounds: a found row, matched by node
 * pointer or by name, gets FoundRow, and others alternate EvenRow and OddRow while striping is on.
 * SetFound and SetStriped store their state and repaint every cell's background.
 */
#include "shell/models/FileListProxy.h"

#include <QBrush>

#include "shell/models/FileListModel.h"

namespace qnfat::shell {

FileListProxy::FileListProxy(FileListModel& list, QObject* parent)
    : QSortFilterProxyModel(parent), list_(list) {
    setSourceModel(&list);
    setSortRole(FileListModel::SortRole);
    // Rows keep the folder's order until a header is clicked.
    setDynamicSortFilter(false);
}

void FileListProxy::SetFound(const void* node, const QString& name) {
    foundNode_ = node;
    foundName_ = name;
    Repaint();
}

void FileListProxy::SetStriped(bool striped) {
    striped_ = striped;
    Repaint();
}

void FileListProxy::Repaint() {
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1),
                         {Qt::BackgroundRole});
}

QVariant FileListProxy::data(const QModelIndex& index, int role) const {
    if (role == Qt::ForegroundRole) {
        // Painted rows are light: their text stays dark in a dark theme too.
        if (data(index, Qt::BackgroundRole).isValid())
            return QBrush(QColor(0x20, 0x20, 0x20));
        return QSortFilterProxyModel::data(index, role);
    }
    if (role != Qt::BackgroundRole)
        return QSortFilterProxyModel::data(index, role);
    // The list model's lookups take source rows, so the found test maps the proxy index first.
    const int row = mapToSource(index).row();
    const void* node = list_.IsTraced() ? static_cast<const void*>(list_.TracedAt(row))
                                        : static_cast<const void*>(list_.EntryAt(row));
    if (node && ((foundNode_ && node == foundNode_) ||
                 (!foundName_.isEmpty() &&
                  list_.index(row, FileListModel::Name).data().toString() == foundName_)))
        return QBrush(FoundRow);
    if (!striped_)
        return {};
    // Stripes follow the proxy row, so they keep alternating in the shown order after sorting.
    return QBrush(index.row() % 2 == 0 ? EvenRow : OddRow);
}

bool FileListProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const QVariant a = left.data(FileListModel::SortRole);
    const QVariant b = right.data(FileListModel::SortRole);
    switch (left.column()) {
    case FileListModel::Size:
        // Sizes compare as 64-bit numbers: 9 before 10, where text would put "10" first.
        return a.toULongLong() < b.toULongLong();
    case FileListModel::Cluster:
    case FileListModel::Created:
    case FileListModel::Modified:
        return a.toUInt() < b.toUInt();
    default:
        return QString::compare(a.toString(), b.toString(), Qt::CaseInsensitive) < 0;
    }
}

} // namespace qnfat::shell
