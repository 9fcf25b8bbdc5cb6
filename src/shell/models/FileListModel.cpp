/*
 * Shows one folder's entries as a table. ShowFolder or ShowTracedFolder resets the model and fills
 * rows_ with untyped pointers to the children, and whichever folder pointer is set decides whether
 * EntryAt or TracedAt may cast them back. data splits by mode into DirData and TracedData, each
 * answering display text, a numeric SortRole value, an icon and the check state. Check changes go
 * through setData to the owning tree model, whose ChecksChanged signal returns as a dataChanged
 * over the name column. Conditions of deleted or overwritten files are worked out from the session
 * on first display and cached until the next reset.
 */
#include "shell/models/FileListModel.h"

#include "shell/browser/BrowserTexts.h"
#include "shell/models/FolderTreeModel.h"
#include "shell/models/NodeIcons.h"
#include "shell/models/TracedTreeModel.h"

namespace qnfat::shell {

// Bits 0-4 of the FAT date word are the day, bits 5-8 the month and bits 9-15 the years after
// 1980, each printed as a plain number.
QString FatDateText(std::uint16_t date) {
    return QStringLiteral("%1/%2/%3")
        .arg(date & 0x1F)
        .arg((date >> 5) & 0x0F)
        .arg((date >> 9) + 1980);
}

FileListModel::FileListModel(const Session& session, FolderTreeModel& tree, TracedTreeModel& traced,
                             QObject* parent)
    : QAbstractTableModel(parent), session_(session), tree_(tree), traced_(traced),
      folderIcon_(NodeIcons::Folder(false)), deletedFolderIcon_(NodeIcons::Folder(true)),
      lostFolderIcon_(NodeIcons::LostFolder()), fileIcon_(NodeIcons::File(false)),
      deletedFileIcon_(NodeIcons::File(true)), tracedIcon_(NodeIcons::TracedFile()) {
    connect(&tree_, &FolderTreeModel::ChecksChanged, this, &FileListModel::ChecksChanged);
    connect(&traced_, &TracedTreeModel::ChecksChanged, this, &FileListModel::ChecksChanged);
}

void FileListModel::ShowFolder(DirNode* folder) {
    // A full reset: the row set and the condition cache are both replaced for the new folder.
    beginResetModel();
    folder_ = folder;
    // Only one folder pointer is set at a time; IsTraced tests tracedFolder_.
    tracedFolder_ = nullptr;
    rows_.clear();
    conditions_.clear();
    if (folder) {
        rows_.reserve(folder->children.size());
        // Walking the children backwards gives the reversed order, and list heads are skipped:
        // children A, head, C show as C, A.
        for (auto it = folder->children.rbegin(); it != folder->children.rend(); ++it)
            if (!it->isListHead)
                rows_.push_back(&*it);
    }
    endResetModel();
}

void FileListModel::ShowTracedFolder(TracedNode* folder) {
    beginResetModel();
    folder_ = nullptr;
    tracedFolder_ = folder;
    rows_.clear();
    conditions_.clear();
    if (folder) {
        rows_.reserve(folder->children.size());
        for (auto it = folder->children.rbegin(); it != folder->children.rend(); ++it)
            if (!it->marker)
                rows_.push_back(&*it);
    }
    endResetModel();
}

void FileListModel::Clear() {
    beginResetModel();
    folder_ = nullptr;
    tracedFolder_ = nullptr;
    rows_.clear();
    conditions_.clear();
    endResetModel();
}

DirNode* FileListModel::EntryAt(int row) const {
    // Rows hold untyped pointers and the mode decides the cast, so the wrong kind or an
    // out-of-range row gives null.
    if (IsTraced() || row < 0 || static_cast<std::size_t>(row) >= rows_.size())
        return nullptr;
    return static_cast<DirNode*>(rows_[static_cast<std::size_t>(row)]);
}

TracedNode* FileListModel::TracedAt(int row) const {
    if (!IsTraced() || row < 0 || static_cast<std::size_t>(row) >= rows_.size())
        return nullptr;
    return static_cast<TracedNode*>(rows_[static_cast<std::size_t>(row)]);
}

// A linear search by address, -1 when the node is not shown.
int FileListModel::RowOf(const void* node) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i] == node)
            return static_cast<int>(i);
    return -1;
}

QString FileListModel::ConditionText(const DirNode& file) const {
    // Folders and files that are neither deleted nor overwritten get empty text without touching
    // the cache.
    if (file.IsFolder() || !(file.IsDeleted() || file.IsOverwritten()))
        return {};
    auto it = conditions_.find(&file);
    // Computed on first request and kept by node address; conditions_ is mutable so const data()
    // can fill it.
    if (it == conditions_.end())
        it = conditions_.emplace(&file, FileCondition(session_, file)).first;
    switch (it->second) {
    case EntryCondition::Overwritten:
        return BrowserTexts::ConditionOverwritten;
    case EntryCondition::Incomplete:
        return BrowserTexts::ConditionIncomplete;
    default:
        return {};
    }
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FileListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant FileListModel::DirData(const DirNode& n, int column, int role) const {
    if (role == Qt::DisplayRole) {
        switch (column) {
        case Name:
            return QString::fromStdU16String(n.name);
        case Size:
            return QString::number(n.size);
        case Type:
            return QString(n.IsFolder() ? BrowserTexts::TypeFolder : BrowserTexts::TypeFile);
        case Cluster:
            return QString::number(n.firstCluster);
        case Created:
            return FatDateText(n.createDate);
        case Modified:
            return FatDateText(n.writeDate);
        case Condition:
            return ConditionText(n);
        }
    } else if (role == SortRole) {
        switch (column) {
        case Size:
            return QVariant::fromValue<qulonglong>(n.size);
        case Cluster:
            return QVariant::fromValue<uint>(n.firstCluster);
        case Created:
            return QVariant::fromValue<uint>(n.createDate);
        case Modified:
            return QVariant::fromValue<uint>(n.writeDate);
        default:
            return DirData(n, column, Qt::DisplayRole);
        }
    } else if (role == Qt::DecorationRole && column == Name) {
        // A deleted folder shows the deleted icon even if it is also a lost folder.
        if (n.IsFolder())
            return n.IsDeleted()     ? deletedFolderIcon_
                   : IsLostFolder(n) ? lostFolderIcon_
                                     : folderIcon_;
        return n.IsDeleted() ? deletedFileIcon_ : fileIcon_;
    } else if (role == Qt::CheckStateRole && column == Name) {
        // The check state comes from the folder tree model, so list and tree show the same.
        return tree_.StateOf(n);
    }
    return {};
}

QVariant FileListModel::TracedData(const TracedNode& n, int column, int role) const {
    // Traced files carry no cluster and no dates: those columns stay empty.
    if (role == Qt::DisplayRole) {
        switch (column) {
        case Name:
            return QString::fromStdString(n.name);
        case Size:
            return QString::number(n.size);
        case Type:
            return QString(n.IsFolder() ? BrowserTexts::TypeFolder : BrowserTexts::TypeFile);
        default:
            return QString();
        }
    } else if (role == SortRole) {
        if (column == Size)
            return QVariant::fromValue<qulonglong>(n.size);
        return TracedData(n, column, Qt::DisplayRole);
    } else if (role == Qt::DecorationRole && column == Name) {
        return n.IsFolder() ? folderIcon_ : tracedIcon_;
    } else if (role == Qt::CheckStateRole && column == Name) {
        return traced_.StateOf(n);
    }
    return {};
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    // With no folder shown rows_ is empty, so every index ends here.
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= rows_.size())
        return {};
    // Numeric and date columns are right-aligned in both modes, as in headerData.
    if (role == Qt::TextAlignmentRole) {
        const int c = index.column();
        const bool right = c == Size || c == Cluster || c == Created || c == Modified;
        return QVariant::fromValue(Qt::Alignment(right ? Qt::AlignRight | Qt::AlignVCenter
                                                       : Qt::AlignLeft | Qt::AlignVCenter));
    }
    // TracedAt is null in the rebuilt-tree mode, so the call falls through to EntryAt, which the
    // row check above keeps non-null.
    if (const TracedNode* t = TracedAt(index.row()))
        return TracedData(*t, index.column(), role);
    return DirData(*EntryAt(index.row()), index.column(), role);
}

bool FileListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::CheckStateRole || index.column() != Name)
        return false;
    // Only a differing state toggles, so sending the current one changes nothing yet reports
    // success.
    const auto wanted = static_cast<Qt::CheckState>(value.toInt());
    if (TracedNode* t = TracedAt(index.row())) {
        if (wanted != traced_.StateOf(*t))
            traced_.Toggle(*t);
        return true;
    }
    DirNode* n = EntryAt(index.row());
    // Toggling a rebuilt-tree entry needs the shown folder as its second argument.
    if (!n || !folder_)
        return false;
    if (wanted != tree_.StateOf(*n))
        tree_.Toggle(*n, *folder_);
    return true;
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::TextAlignmentRole) {
        const bool right =
            section == Size || section == Cluster || section == Created || section == Modified;
        return QVariant::fromValue(Qt::Alignment(right ? Qt::AlignRight | Qt::AlignVCenter
                                                       : Qt::AlignLeft | Qt::AlignVCenter));
    }
    if (role != Qt::DisplayRole)
        return {};
    // One text per column, in Column order.
    static const char* const headers[ColumnCount] = {
        BrowserTexts::ColumnName,     BrowserTexts::ColumnSize,    BrowserTexts::ColumnType,
        BrowserTexts::ColumnCluster,  BrowserTexts::ColumnCreated, BrowserTexts::ColumnModified,
        BrowserTexts::ColumnCondition};
    return section >= 0 && section < ColumnCount ? QString(headers[section]) : QVariant();
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Only the name column is checkable, matching where data answers CheckStateRole.
    if (index.column() == Name)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

void FileListModel::ChecksChanged() {
    // A check change from either tree model refreshes the name cell of every shown row, for the
    // check state only.
    if (!rows_.empty())
        emit dataChanged(index(0, Name), index(static_cast<int>(rows_.size()) - 1, Name),
                         {Qt::CheckStateRole});
}

} // namespace qnfat::shell
