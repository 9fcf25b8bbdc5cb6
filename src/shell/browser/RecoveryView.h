#pragma once
// The main window's centre: the folder tree, the file list and the preview pane
// side by side, over the session's rebuilt tree (or the Ziza Ruvize's traced
// tree). Models point into the engine's nodes; nothing is copied into items.
#include <QWidget>
#include <memory>

#include "core/Events.h"
#include "fat/Selection.h"

namespace qnfat {
class Session;
}

namespace qnfat::shell {

class QuestionService;

class CRecoveryView : public QWidget {
    Q_OBJECT
  public:
    enum class ListMode { LargeIcons, SmallIcons, List, Details };

    // The session outlives the view. Call everything on the GUI thread.
    CRecoveryView(Session& session, QuestionService& questions, QWidget* parent = nullptr);
    ~CRecoveryView() override;

    // Shows what the session holds now: the folder tree, or the traced tree
    // while the session is in Ziza Ruvize mode. Call when no operation runs.
    void Reload();
    // Drops every pointer into the session's trees; call before an operation
    // replaces them.
    void Clear();

    // The tree has at least one item.
    bool HasItems() const;
    // What is checked now (the checked bytes of the nodes).
    SelectionTotals Totals() const;

    // Tools menu: Find opens the Find dialog; Find Next goes on from the last match.
    void Find();
    void FindNext();
    bool FindDone() const;

    // View menu.
    void SetListMode(ListMode mode);
    ListMode CurrentListMode() const;
    void SetPreviewVisible(bool visible);
    bool PreviewVisible() const;

  signals:
    // The checks, the shown folder or the tree changed: the main window
    // refreshes its enable rules and status bar.
    void SelectionChanged();
    // A text for one of the status bar's three text panes (1 to 3).
    void PaneText(int pane, const QString& text);
    // A process-log row: after every check change, the selection text with
    // the saving channel's "folder selected" code.
    void LogNotice(const qnfat::Notice& notice);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace qnfat::shell
