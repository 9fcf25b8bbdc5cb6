/*
 * Presents a DirNode tree as folder items with tri-state check boxes. SetTree flattens the folders
 * into folders_ breadth first, maps each node to its index in byNode_, and derives partial marks
 * from the checked bytes already in the tree. Clicks arrive through setData, or straight from the
 * file list, into Toggle. Toggle sets the entry, clears the partial marks below it and recomputes
 * each folder upward along the parent indices. StateOf then reads the bytes and the marks.
 */
#include "shell/models/FolderTreeModel.h"

#include "fat/Selection.h"
#include "shell/browser/BrowserTexts.h"
#include "shell/models/NodeIcons.h"

namespace qnfat::shell {

FolderTreeModel::FolderTreeModel(QObject* parent)
    : FolderItemsModel(parent), folderIcon_(NodeIcons::Folder(false)),
      deletedFolderIcon_(NodeIcons::Folder(true)), lostFolderIcon_(NodeIcons::LostFolder()) {}

void FolderTreeModel::SetTree(DirNode* root) {
    beginResetModel();
    folders_.clear();
    byNode_.clear();
    if (root) {
        // The root takes index 0 with parent -1; the loop below appends while it reads, so it also
        // scans every folder it adds.
        folders_.push_back({root, -1, 0, false, {}});
        // Parents come before their folders, so a walk backwards meets every
        // folder after all the folders below it.
        for (std::size_t i = 0; i < folders_.size(); ++i) {
            DirNode* node = folders_[i].node;
            for (DirNode& c : node->children) {
                // A row counts only folder children, so files between folders leave no gaps:
                // children file, A, file, B give A row 0 and B row 1.
                if (c.isListHead || !c.IsFolder())
                    continue;
                const int k = static_cast<int>(folders_.size());
                folders_[i].kids.push_back(k);
                folders_.push_back({&c,
                                    static_cast<int>(i),
                                    static_cast<int>(folders_[i].kids.size()) - 1,
                                    false,
                                    {}});
            }
        }
        byNode_.reserve(folders_.size());
        for (std::size_t i = 0; i < folders_.size(); ++i)
            byNode_.emplace(folders_[i].node, static_cast<int>(i));
        // A tree from a scan information file may come with checked entries.
        for (std::size_t i = folders_.size(); i-- > 0;) {
            const DirNode& node = *folders_[i].node;
            if (node.checked)
                continue;
            for (const DirNode& c : node.children) {
                if (c.isListHead)
                    continue;
                // A non-empty sub-folder counts if it is already marked partial; walking backwards
                // has marked every sub-folder before its parent is read, and folders with their
                // own byte checked were skipped above.
                if (c.checked || (c.IsFolder() && !c.children.empty() &&
                                  folders_[static_cast<std::size_t>(FolderIndex(&c))].partial)) {
                    folders_[i].partial = true;
                    break;
                }
            }
        }
    }
    endResetModel();
}

Qt::CheckState FolderTreeModel::StateOf(const DirNode& entry) const {
    if (entry.checked)
        return Qt::Checked;
    if (entry.IsFolder() || &entry == Root()) {
        const int i = FolderIndex(&entry);
        if (i >= 0 && folders_[static_cast<std::size_t>(i)].partial)
            return Qt::PartiallyChecked;
    }
    return Qt::Unchecked;
}

// Reads only the direct entries, so sub-folders must be current first. Example: two of three
// entries checked gives partial; all three set the byte to 1 with partial off; an empty folder
// ends unchecked because any stays false.
void FolderTreeModel::RefreshFolder(int folder) {
    Folder& f = folders_[static_cast<std::size_t>(folder)];
    bool all = true, any = false;
    for (const DirNode& c : f.node->children) {
        if (c.isListHead)
            continue;
        if (c.checked) {
            any = true;
            continue;
        }
        all = false;
        if (c.IsFolder() && StateOf(c) == Qt::PartiallyChecked)
            any = true;
    }
    // A folder is checked (and saved as such) once every entry in it is.
    f.node->checked = all && any ? 1 : 0;
    f.partial = any && !all;
}

// Walks the subtree with a stack and emits one dataChanged per folder that has sub-folders,
// covering all of its child rows.
void FolderTreeModel::NotifySubtree(int folder) {
    std::vector<int> stack{folder};
    while (!stack.empty()) {
        const Folder& f = folders_[static_cast<std::size_t>(stack.back())];
        stack.pop_back();
        if (f.kids.empty())
            continue;
        const QModelIndex parent = createIndex(f.row, 0, f.node);
        emit dataChanged(index(0, 0, parent), index(static_cast<int>(f.kids.size()) - 1, 0, parent),
                         {Qt::CheckStateRole});
        stack.insert(stack.end(), f.kids.begin(), f.kids.end());
    }
}

void FolderTreeModel::Toggle(DirNode& entry, DirNode& owner) {
    const bool check = StateOf(entry) == Qt::Unchecked;
    SetChecked(entry, check);
    const int self = entry.IsFolder() ? FolderIndex(&entry) : -1;
    // Every folder from the entry down loses its partial mark, so StateOf reports them by their
    // checked bytes alone.
    if (self >= 0) {
        std::vector<int> stack{self};
        while (!stack.empty()) {
            Folder& f = folders_[static_cast<std::size_t>(stack.back())];
            stack.pop_back();
            f.partial = false;
            stack.insert(stack.end(), f.kids.begin(), f.kids.end());
        }
        const Folder& f = folders_[static_cast<std::size_t>(self)];
        const QModelIndex item = createIndex(f.row, 0, f.node);
        emit dataChanged(item, item, {Qt::CheckStateRole});
        NotifySubtree(self);
    }
    // Each folder is recomputed after the one below it, from the owner up to the root (parent -1),
    // so a parent reads its sub-folders' new state.
    for (int i = FolderIndex(&owner); i >= 0; i = folders_[static_cast<std::size_t>(i)].parent) {
        RefreshFolder(i);
        const Folder& f = folders_[static_cast<std::size_t>(i)];
        const QModelIndex item = createIndex(f.row, 0, f.node);
        emit dataChanged(item, item, {Qt::CheckStateRole});
    }
    emit ChecksChanged();
}

QVariant FolderTreeModel::data(const QModelIndex& index, int role) const {
    const DirNode* node = NodeOf(index);
    if (!node)
        return {};
    const bool isRoot = node == Root();
    switch (role) {
    case Qt::DisplayRole:
        return isRoot ? QString(BrowserTexts::RootItem) : QString::fromStdU16String(node->name);
    case Qt::DecorationRole:
        if (isRoot)
            return folderIcon_;
        return node->IsDeleted()     ? deletedFolderIcon_
               : IsLostFolder(*node) ? lostFolderIcon_
                                     : folderIcon_;
    case Qt::CheckStateRole:
        return StateOf(*node);
    default:
        return {};
    }
}

bool FolderTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    DirNode* node = NodeOf(index);
    if (!node || role != Qt::CheckStateRole)
        return false;
    // A click asks for Checked on a partly checked box: that box unchecks.
    if (static_cast<Qt::CheckState>(value.toInt()) == StateOf(*node))
        return true;
    // The owner is the parent folder's node; the root is its own owner, so Toggle recomputes it
    // from its entries afterwards.
    const int i = FolderIndex(node);
    DirNode* owner =
        i > 0
            ? folders_[static_cast<std::size_t>(folders_[static_cast<std::size_t>(i)].parent)].node
            : node;
    Toggle(*node, *owner);
    return true;
}

Qt::ItemFlags FolderTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

} // namespace qnfat::shell
