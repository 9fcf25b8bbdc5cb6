#pragma once
// The images of the folder tree and the file list, drawn as SVG so that one
// file serves the small and the large list icons alike.
#include <QIcon>

namespace qnfat::shell::NodeIcons {

// A folder; its selected-item image is the open folder.
inline QIcon Folder(bool deleted) {
    QIcon icon(deleted ? QStringLiteral(":/browser/folder-deleted.svg")
                       : QStringLiteral(":/browser/folder.svg"));
    icon.addFile(deleted ? QStringLiteral(":/browser/folder-deleted-open.svg")
                         : QStringLiteral(":/browser/folder-open.svg"),
                 {}, QIcon::Selected);
    return icon;
}

// A folder no entry names, hung in the tree by the tree build.
inline QIcon LostFolder() {
    QIcon icon(QStringLiteral(":/browser/folder-lost.svg"));
    icon.addFile(QStringLiteral(":/browser/folder-open.svg"), {}, QIcon::Selected);
    return icon;
}

inline QIcon File(bool deleted) {
    return QIcon(deleted ? QStringLiteral(":/browser/file-deleted.svg")
                         : QStringLiteral(":/browser/file.svg"));
}

// A traced file: its data was found by its signature, not through a folder.
inline QIcon TracedFile() {
    return QIcon(QStringLiteral(":/browser/file-traced.svg"));
}

} // namespace qnfat::shell::NodeIcons
