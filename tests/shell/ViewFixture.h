#pragma once
// What the desktop app's view tests share: a FAT16 volume made by mkfs.fat and
// mtools, its tree built as the app builds it, and look-ups of items by name.
#include <QAbstractItemView>
#include <QApplication>
#include <QBrush>
#include <QTest>
#include <memory>
#include <string>

#include "core/Session.h"
#include "shell/ScriptedQuestions.h"
#include "shell/browser/RecoveryView.h"
#include "shell/models/FileListModel.h"
#include "shell/models/FileListProxy.h"
#include "shell/models/FolderTreeModel.h"
#include "support/EngineRun.h"
#include "support/ImageBuilder.h"

namespace qnfat::shell::test {

using namespace qnfat::test;

// 32 MiB of 512-byte clusters at sector 2048 of a partitioned image.
struct SmallDisk {
    static constexpr std::uint64_t VolumeSectors = 65536;
    TempDir dir;
    std::string image = dir.file("disk.img");
    FatVolume vol;

    SmallDisk() {
        CreateSparseFile(image, (2048 + VolumeSectors) * 512);
        Partition(image, "label: dos\nstart=2048, size=65536, type=6\n");
        vol = Format(image, 2048, VolumeSectors, 16, 1);
    }
    // The tree, built by the flow's tree build on this thread.
    std::unique_ptr<Session> Build() const {
        RecordingSink sink;
        return BuildTree(image, 1, sink);
    }
};

// The view with its parts, found by their object names.
struct ViewParts {
    CRecoveryView* view;
    FolderTreeModel* folders;
    FileListModel* list;
    FileListProxy* proxy;
    QAbstractItemView* tree;
    QAbstractItemView* details;

    explicit ViewParts(CRecoveryView& v)
        : view(&v), folders(v.findChild<FolderTreeModel*>("folderTreeModel")),
          list(v.findChild<FileListModel*>("fileListModel")),
          proxy(v.findChild<FileListProxy*>("fileListProxy")),
          tree(v.findChild<QAbstractItemView*>("folderTree")),
          details(v.findChild<QAbstractItemView*>("fileDetails")) {}

    // The tree item of "Root/A/B" ("Root" alone for the root).
    QModelIndex Folder(const QString& path) const {
        QModelIndex at = folders->index(0, 0);
        const QStringList parts = path.split('/');
        for (qsizetype i = 1; i < parts.size() && at.isValid(); ++i) {
            QModelIndex next;
            for (int r = 0; r < folders->rowCount(at); ++r)
                if (folders->index(r, 0, at).data().toString() == parts[i])
                    next = folders->index(r, 0, at);
            at = next;
        }
        return at;
    }
    void Open(const QString& path) const { tree->setCurrentIndex(Folder(path)); }
    // The list row (as shown, after sorting) whose name is `name`, or -1.
    int Row(const QString& name) const {
        for (int r = 0; r < proxy->rowCount(); ++r)
            if (proxy->index(r, FileListModel::Name).data().toString() == name)
                return r;
        return -1;
    }
    QModelIndex Cell(const QString& name, int column) const {
        return proxy->index(Row(name), column);
    }
    QStringList Names() const {
        QStringList names;
        for (int r = 0; r < proxy->rowCount(); ++r)
            names << proxy->index(r, FileListModel::Name).data().toString();
        return names;
    }
    // Names of the rows painted in the found colour.
    QStringList Orange() const {
        QStringList names;
        for (int r = 0; r < proxy->rowCount(); ++r)
            if (proxy->index(r, 0).data(Qt::BackgroundRole).value<QBrush>().color() ==
                FileListProxy::FoundRow)
                names << proxy->index(r, FileListModel::Name).data().toString();
        return names;
    }
};

inline Qt::CheckState StateOf(const QModelIndex& index) {
    return static_cast<Qt::CheckState>(index.data(Qt::CheckStateRole).toInt());
}

// What a click on a check box asks for: Unchecked for a checked box, Checked
// otherwise (a partly checked box included).
inline void ClickCheck(QAbstractItemModel& model, const QModelIndex& index) {
    model.setData(index, StateOf(index) == Qt::Checked ? Qt::Unchecked : Qt::Checked,
                  Qt::CheckStateRole);
}

} // namespace qnfat::shell::test
