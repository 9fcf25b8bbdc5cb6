#pragma once
// The item structure shared by the folder views: "Root" and then every folder,
// held in one array (parents before children, each with its parent's index,
// its row and its sub-folders), so a row count, an item or a parent is one
// array look-up, never a walk of the tree. `Model` has `folders_` (elements
// with `node`, `parent`, `row`, `kids`), `FolderIndex(node)` and `NodeOf(index)`.
#include <QAbstractItemModel>
#include <vector>

namespace qnfat::shell {

template <class Model> class FolderItemsModel : public QAbstractItemModel {
  public:
    using QAbstractItemModel::QAbstractItemModel;

    int rowCount(const QModelIndex& parent = {}) const override {
        const auto& folders = Self().folders_;
        if (folders.empty())
            return 0;
        if (!parent.isValid())
            return 1; // "Root"
        if (parent.column() != 0)
            return 0;
        const int i = Self().FolderIndex(Self().NodeOf(parent));
        return i < 0 ? 0 : static_cast<int>(folders[static_cast<std::size_t>(i)].kids.size());
    }

    int columnCount(const QModelIndex& = {}) const override { return 1; }

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override {
        const auto& folders = Self().folders_;
        if (folders.empty() || column != 0 || row < 0)
            return {};
        if (!parent.isValid())
            return row == 0 ? createIndex(0, 0, folders[0].node) : QModelIndex{};
        const int i = Self().FolderIndex(Self().NodeOf(parent));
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
        const int i = Self().FolderIndex(Self().NodeOf(child));
        if (i <= 0)
            return {};
        const auto& p =
            folders[static_cast<std::size_t>(folders[static_cast<std::size_t>(i)].parent)];
        return createIndex(p.row, 0, p.node);
    }

  private:
    const Model& Self() const { return static_cast<const Model&>(*this); }
};

} // namespace qnfat::shell
