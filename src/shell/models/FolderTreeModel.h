#pragma once
// The folder tree over the rebuilt DirNode tree: one item "Root" for the tree's
// root, then every folder in sibling-chain order. Items point at the nodes
// (internalPointer); the check state lives in the nodes' checked bytes, plus a
// set of folders that are partly checked (some entry below them is checked,
// not all).
#include <QIcon>
#include <unordered_map>
#include <vector>

#include "shell/models/FolderItemsModel.h"

#include "fat/DirTree.h"

namespace qnfat::shell {

class FolderTreeModel final : public FolderItemsModel<FolderTreeModel, DirNode> {
    Q_OBJECT
  public:
    explicit FolderTreeModel(QObject* parent = nullptr);

    // Shows `root` (the session's DirTreeRoot), or nothing when null.
    void SetTree(DirNode* root);
    DirNode* Root() const { return folders_.empty() ? nullptr : folders_[0].node; }

    // The check box of a folder, or of a file (its checked byte).
    Qt::CheckState StateOf(const DirNode& entry) const;
    // A click on the check box of `entry`, which lies in the child list of
    // `owner` (the folder shown in the list, or the parent of a tree item):
    // an unchecked entry becomes checked with everything below it, a checked
    // or partly checked one unchecked with everything below it; every folder
    // above then follows its entries.
    void Toggle(DirNode& entry, DirNode& owner);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  signals:
    // Some checked byte changed (by the tree or by Toggle from the list).
    void ChecksChanged();

  private:
    static QString NameText(const DirNode& node) { return QString::fromStdU16String(node.name); }
    friend class FolderItemsModel<FolderTreeModel, DirNode>;
    struct Folder {
        DirNode* node = nullptr;
        int parent = -1;
        int row = 0;
        bool partial = false;
        std::vector<int> kids; // folder entries, in chain order
    };
    void RefreshFolder(int folder); // its checked byte and partial mark from its entries
    void NotifySubtree(int folder);

    std::vector<Folder> folders_;
    std::unordered_map<const DirNode*, int> byNode_;
    QIcon folderIcon_, deletedFolderIcon_, lostFolderIcon_;
};

} // namespace qnfat::shell
