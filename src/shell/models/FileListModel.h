#pragma once
// The file list: the entries of one folder of the rebuilt tree (or of one
// folder of the traced tree), each row pointing at its node. Rows come in the
// reverse of the folder's chain order, as the list has always shown them.
#include <QAbstractTableModel>
#include <QIcon>
#include <unordered_map>
#include <vector>

#include "fat/DirTree.h"
#include "fat/EntryRead.h"
#include "tracer/TracedTree.h"

namespace qnfat {
class Session;
}

namespace qnfat::shell {

class FolderTreeModel;
class TracedTreeModel;

class FileListModel final : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum Column { Name, Size, Type, Cluster, Created, Modified, Condition, ColumnCount };
    // The value a column sorts by: numbers for sizes, clusters and dates
    // (the FAT date word orders as the date does), text otherwise.
    static constexpr int SortRole = Qt::UserRole + 1;

    // The tree models own the check logic; the list asks them.
    FileListModel(const Session& session, FolderTreeModel& tree, TracedTreeModel& traced,
                  QObject* parent = nullptr);

    void ShowFolder(DirNode* folder);
    void ShowTracedFolder(TracedNode* folder);
    void Clear();

    DirNode* Folder() const { return folder_; }
    TracedNode* TracedFolder() const { return tracedFolder_; }
    bool IsTraced() const { return tracedFolder_ != nullptr; }
    // The node of a row (of the kind the list shows), or null.
    DirNode* EntryAt(int row) const;
    TracedNode* TracedAt(int row) const;
    int RowOf(const void* node) const;

    // The Condition column's text of a file: "overwritten", "incomplete" or empty.
    QString ConditionText(const DirNode& file) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    QVariant DirData(const DirNode& n, int column, int role) const;
    QVariant TracedData(const TracedNode& n, int column, int role) const;
    void ChecksChanged();

    const Session& session_;
    FolderTreeModel& tree_;
    TracedTreeModel& traced_;
    DirNode* folder_ = nullptr;
    TracedNode* tracedFolder_ = nullptr;
    std::vector<void*> rows_;
    // Working the condition out reads the working FAT: once per file shown.
    mutable std::unordered_map<const DirNode*, EntryCondition> conditions_;
    QIcon folderIcon_, deletedFolderIcon_, lostFolderIcon_, fileIcon_, deletedFileIcon_,
        tracedIcon_;
};

// The list's date text: day/month/year from a FAT date word, no leading zeros
// (a zero word is 0/0/1980).
QString FatDateText(std::uint16_t date);

} // namespace qnfat::shell
