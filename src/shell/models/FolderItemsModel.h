#pragma once
// The item structure shared by the folder views: "Root" and then every folder,
// held in one array (parents before children, each with its parent's index,
// its row and its sub-folders), so a row count, an item or a parent is one
// array look-up, never a walk of the tree. `Model` has `folders_` (elements
// with `node`, `parent`, `row`, `kids`), `byNode_` (node to array index) and
// `NameText(node)`.
#include <QAbstractItemModel>
#include <QStringList>
#include <vector>

#include "shell/browser/BrowserTexts.h"

namespace qnfat::shell {

template <class Model, class Node> class FolderItemsModel : public QAbstractItemModel {
  public:
    using QAbstractItemModel::QAbstractItemModel;

    Node* NodeOf(const QModelIndex& index) const {
        return index.isValid() ? static_cast<Node*>(index.internalPointer()) : nullptr;
    }
    // The item of a folder node (the root gives "Root"); invalid when unknown.
    QModelIndex IndexOf(const Node* folder) const {
        const int i = FolderIndex(folder);
        if (i < 0)
            return {};
        const auto& f = Self().folders_[static_cast<std::size_t>(i)];
        return createIndex(f.row, 0, f.node);
    }
    // "Root\A\B" for the item's folder.
    QString PathOf(const Node* folder) const {
        const auto& folders = Self().folders_;
        QStringList parts;
        for (int i = FolderIndex(folder); i > 0; i = folders[static_cast<std::size_t>(i)].parent)
            parts.prepend(Model::NameText(*folders[static_cast<std::size_t>(i)].node));
        parts.prepend(BrowserTexts::RootItem);
        return parts.join('\\');
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        const auto& folders = Self().folders_;
        if (folders.empty())
            return 0;
        if (!parent.isValid())
            return 1; // "Root"
        if (parent.column() != 0)
            return 0;
        const int i = FolderIndex(NodeOf(parent));
        return i < 0 ? 0 : static_cast<int>(folders[static_cast<std::size_t>(i)].kids.size());
    }

    int columnCount(const QModelIndex& = {}) const override { return 1; }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override {
        const auto& folders = Self().folders_;
        if (folders.empty() || column != 0 || row < 0)
            return {};
        if (!parent.isValid())
            return row == 0 ? createIndex(0, 0, folders[0].node) : QModelIndex{};
        const int i = FolderIndex(NodeOf(parent));
        if (i < 0)
            return {};
        const std::vector<int>& kids = folders[static_cast<std::size_t>(i)].kids;
        if (static_cast<std::size_t>(row) >= kids.size())
            return {};
        return createIndex(
            row, 0, folders[static_cast<std::size_t>(kids[static_cast<std::size_t>(row)])].node);
    }

    QModelIndex parent(const QModelIndex& child) const override {
        const auto& folders = Self().folders_;
        const int i = FolderIndex(NodeOf(child));
        if (i <= 0)
            return {};
        const auto& p =
            folders[static_cast<std::size_t>(folders[static_cast<std::size_t>(i)].parent)];
        return createIndex(p.row, 0, p.node);
    }

  protected:
    // The folder's place in the array, or -1.
    int FolderIndex(const Node* node) const {
        auto it = Self().byNode_.find(node);
        return it == Self().byNode_.end() ? -1 : it->second;
    }

  private:
    const Model& Self() const { return static_cast<const Model&>(*this); }
};

} // namespace qnfat::shell
