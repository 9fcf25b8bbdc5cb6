#pragma once
// The Ziza Ruvize's results as a tree: "Root", then one folder per category
// and below it one per extension. Items point at the traced tree's nodes; a
// folder is checked when every traced file below it is, partly checked when
// some are.
#include <QIcon>
#include <unordered_map>
#include <vector>

#include "shell/models/FolderItemsModel.h"

#include "fat/Selection.h"
#include "tracer/TracedTree.h"

namespace qnfat::shell {

class TracedTreeModel final : public FolderItemsModel<TracedTreeModel, TracedNode> {
    Q_OBJECT
  public:
    explicit TracedTreeModel(QObject* parent = nullptr);

    void SetTree(TracedNode* root);
    TracedNode* Root() const { return folders_.empty() ? nullptr : folders_[0].node; }

    Qt::CheckState StateOf(const TracedNode& node) const;
    // A click on a check box: unchecked → checked with everything below,
    // otherwise unchecked with everything below.
    void Toggle(TracedNode& node);
    // The checked traced files, their bytes, and the folders that hold any.
    SelectionTotals Totals() const { return totals_; }

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  signals:
    void ChecksChanged();

  private:
    static QString NameText(const TracedNode& node) { return QString::fromStdString(node.name); }
    friend class FolderItemsModel<TracedTreeModel, TracedNode>;
    struct Folder {
        TracedNode* node = nullptr;
        int parent = -1;
        int row = 0;
        std::vector<int> kids;
        std::uint64_t files = 0, checkedFiles = 0;
    };
    // Counts the checked files below every folder and marks the folders (and
    // their markers) the saving must enter.
    void Recount();

    std::vector<Folder> folders_;
    std::unordered_map<const TracedNode*, int> byNode_;
    SelectionTotals totals_;
    QIcon folderIcon_;
};

} // namespace qnfat::shell
