/*
 * Presents the traced tree's folders with check boxes whose state comes from file counts. SetTree
 * flattens the folders breadth first into folders_ and indexes them in byNode_. Recount then
 * counts, for each folder, its traced files and its checked files, including those in sub-folders.
 * StateOf reads those counts; Toggle changes the checked bytes, recounts the whole tree and
 * repaints every folder item.
 */
#include "shell/models/TracedTreeModel.h"

#include "shell/browser/BrowserTexts.h"
#include "shell/models/NodeIcons.h"
#include "tracer/TracedSaving.h"

namespace qnfat::shell {

TracedTreeModel::TracedTreeModel(QObject* parent)
    : FolderItemsModel(parent), folderIcon_(NodeIcons::Folder(false)) {}

void TracedTreeModel::SetTree(TracedNode* root) {
    beginResetModel();
    folders_.clear();
    byNode_.clear();
    totals_ = {};
    if (root) {
        folders_.push_back({root, -1, 0, {}, 0, 0});
        for (std::size_t i = 0; i < folders_.size(); ++i) {
            for (TracedNode& c : folders_[i].node->children) {
                // Markers and files get no item; a folder's row counts only its folder children.
                if (c.marker || !c.IsFolder())
                    continue;
                const int k = static_cast<int>(folders_.size());
                folders_[i].kids.push_back(k);
                folders_.push_back({&c,
                                    static_cast<int>(i),
                                    static_cast<int>(folders_[i].kids.size()) - 1,
                                    {},
                                    0,
                                    0});
            }
        }
        for (std::size_t i = 0; i < folders_.size(); ++i)
            byNode_.emplace(folders_[i].node, static_cast<int>(i));
        Recount();
    }
    endResetModel();
}

void TracedTreeModel::Recount() {
    totals_ = {};
    // Every count is rebuilt from zero, so repeated calls never accumulate.
    for (Folder& f : folders_)
        f.files = f.checkedFiles = 0;
    // Folders come after their parents: backwards, each is done before its parent.
    for (std::size_t i = folders_.size(); i-- > 0;) {
        Folder& f = folders_[i];
        for (const TracedNode& c : f.node->children) {
            if (!c.IsFile())
                continue;
            ++f.files;
            if (c.checked) {
                ++f.checkedFiles;
                ++totals_.SelectedFiles;
                totals_.SelectedBytes += c.size;
            }
        }
        // A folder, and each marker in it, is marked once any file below it is checked. Example:
        // one of three direct files checked, plus a sub-folder with both of its files checked,
        // gives 5 files with 3 checked: partly checked and marked.
        const std::uint8_t mark = f.checkedFiles > 0 ? 1 : 0;
        f.node->checked = mark;
        for (TracedNode& c : f.node->children)
            if (c.marker)
                c.checked = mark;
        // The root is not counted among the selected folders; each other folder adds its counts to
        // its parent, which the backward walk reaches later.
        if (i > 0) {
            if (mark)
                ++totals_.SelectedFolders;
            Folder& p = folders_[static_cast<std::size_t>(f.parent)];
            p.files += f.files;
            p.checkedFiles += f.checkedFiles;
        }
    }
}

Qt::CheckState TracedTreeModel::StateOf(const TracedNode& node) const {
    const int i = FolderIndex(&node);
    if (i < 0)
        return node.checked ? Qt::Checked : Qt::Unchecked;
    const Folder& f = folders_[static_cast<std::size_t>(i)];
    // A folder with no traced files below it is always Unchecked.
    if (f.checkedFiles == 0)
        return Qt::Unchecked;
    return f.checkedFiles == f.files ? Qt::Checked : Qt::PartiallyChecked;
}

void TracedTreeModel::Toggle(TracedNode& node) {
    SetTracedChecked(node, StateOf(node) == Qt::Unchecked);
    // Any ancestor's counts may change, so the whole tree is recounted and every folder item
    // repainted, not just the clicked one.
    Recount();
    for (const Folder& f : folders_) {
        const QModelIndex item = createIndex(f.row, 0, f.node);
        emit dataChanged(item, item, {Qt::CheckStateRole});
    }
    emit ChecksChanged();
}

QVariant TracedTreeModel::data(const QModelIndex& index, int role) const {
    const TracedNode* node = NodeOf(index);
    if (!node)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return node == Root() ? QString(BrowserTexts::RootItem)
                              : QString::fromStdString(node->name);
    case Qt::DecorationRole:
        return folderIcon_;
    case Qt::CheckStateRole:
        return StateOf(*node);
    default:
        return {};
    }
}

bool TracedTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    TracedNode* node = NodeOf(index);
    if (!node || role != Qt::CheckStateRole)
        return false;
    // A click asks for Checked on a partly checked box: that box unchecks.
    if (static_cast<Qt::CheckState>(value.toInt()) == StateOf(*node))
        return true;
    Toggle(*node);
    return true;
}

Qt::ItemFlags TracedTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

} // namespace qnfat::shell
