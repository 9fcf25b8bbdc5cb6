/*
 * Builds the browser's centre from a folder tree, a file list with two views that share one
 * selection model, and a preview pane, all held in a private Impl that the constructor wires
 * together. A change of the tree's current item goes through ShowFolderItem into the list model
 * and the status pane. The list's current row drives the preview, and a double-click on a folder
 * row moves the tree to that folder. Reload takes the folder or traced tree from the session, and
 * Clear drops every pointer into it after waiting for preview reads, so Clear must run before the
 * session's trees change.
 */
#include "shell/browser/RecoveryView.h"

#include <algorithm>

#include <QHeaderView>
#include <QListView>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>

#include "core/Notices.h"
#include "core/Session.h"
#include "flow/SizeText.h"
#include "shell/app/QuestionService.h"
#include "shell/browser/BrowserTexts.h"
#include "shell/browser/PreviewPane.h"
#include "shell/dialogs/FindDialog.h"
#include "shell/models/FileListModel.h"
#include "shell/models/FileListProxy.h"
#include "shell/models/FolderTreeModel.h"
#include "shell/models/TracedTreeModel.h"

// The view's images are compiled into the static library; they must be
// registered by name before the first icon is made.
static void InitBrowserResources() {
    // Q_INIT_RESOURCE cannot be used inside a namespace, so this wrapper sits at file scope and
    // the constructor calls it.
    Q_INIT_RESOURCE(browser);
}

namespace qnfat::shell {

namespace {
// Starting width in pixels per list column, indexed by column. The array is sized by
// FileListModel::ColumnCount, so a column added to the model without a width here starts at zero
// pixels.
constexpr int ColumnWidths[FileListModel::ColumnCount] = {150, 80, 80, 150, 150, 150, 100};
}

// Holds every widget and model of the view plus the browsing state. The lambdas connected in the
// constructor capture it by reference, so every connected widget must be gone before it is, which
// the destructor arranges.
struct CRecoveryView::Impl {
    CRecoveryView& self;
    Session& session;
    QuestionService& questions;

    // Borrowed pointers set once in the constructor. Qt parents own these objects (the view or the
    // splitter), not Impl.
    FolderTreeModel* folders = nullptr;
    TracedTreeModel* traced = nullptr;
    FileListModel* list = nullptr;
    FileListProxy* proxy = nullptr;

    QSplitter* splitter = nullptr;
    QTreeView* tree = nullptr;
    QStackedWidget* listStack = nullptr;
    QTableView* details = nullptr;
    QListView* icons = nullptr;
    PreviewPane* preview = nullptr;

    // Which stacked list widget shows: Details means the table, and every other mode means the one
    // QListView.
    ListMode mode = ListMode::Details;
    // True only after Reload found a tree. HasItems and Totals answer empty until then.
    bool loaded = false;
    // Read from the session in Reload. It picks the traced model over the folder model for the
    // tree, the list and the totals.
    bool tracerMode = false;
    QString currentListPath;
    // -1 means unsorted. ShowFolderItem resets it to -1 but keeps sortOrder, so the next header
    // click sorts in the last used direction.
    int sortColumn = -1;
    Qt::SortOrder sortOrder = Qt::AscendingOrder;

    // Set while the view opens the way to a folder itself: the expansions on
    // the way must not each show their folder.
    bool selecting = false;

    // Holds Find's position, and FindNext goes on from it. Clear replaces it with a fresh one, so
    // no search continues over a dropped tree.
    FindState find;
    QString findText;
    bool findIgnoreCase = false;

    Impl(CRecoveryView& view, Session& s, QuestionService& q)
        : self(view), session(s), questions(q) {}

    // The model the tree should show in the current mode. Reload hands it to UseTreeModel.
    QAbstractItemModel* TreeModel() const {
        return tracerMode ? static_cast<QAbstractItemModel*>(traced) : folders;
    }

    // setModel gives the tree a new selection model and leaves the old one alive. So the old one
    // is deleted here and currentChanged is connected again on the new one; without the reconnect,
    // clicking a folder would no longer update the list. Setting the same model again is skipped,
    // which keeps the existing connection.
    void UseTreeModel(QAbstractItemModel* model) {
        if (tree->model() == model)
            return;
        QItemSelectionModel* old = tree->selectionModel();
        tree->setModel(model);
        delete old;
        QObject::connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, &self,
                         [this](const QModelIndex& current) { ShowFolderItem(current); });
    }

    // Expanding a folder makes it the chosen one.
    void Expanded(const QModelIndex& item) {
        // The guard skips this while SelectFolder expands ancestors, so only the folder finally
        // chosen becomes current and lists its files.
        if (!selecting && tree->currentIndex() != item)
            tree->setCurrentIndex(item);
    }

    // The folder of a tree item goes to the list.
    void ShowFolderItem(const QModelIndex& item) {
        // Each newly shown folder drops the preview and the sort. sort(-1) restores the source
        // model's order, and the header indicator is hidden to match.
        preview->ShowNothing();
        proxy->sort(-1);
        sortColumn = -1;
        details->horizontalHeader()->setSortIndicatorShown(false);
        // An invalid item (no tree, or the current index cleared) empties the list and the path.
        if (!item.isValid()) {
            list->Clear();
            currentListPath.clear();
        } else if (tracerMode) {
            TracedNode* node = traced->NodeOf(item);
            list->ShowTracedFolder(node);
            currentListPath = traced->PathOf(node);
        } else {
            DirNode* node = folders->NodeOf(item);
            list->ShowFolder(node);
            currentListPath = folders->PathOf(node);
        }
        // Status pane 2 shows the listed folder's path. SelectionChanged lets the main window
        // refresh its rules.
        emit self.PaneText(2, currentListPath);
        emit self.SelectionChanged();
    }

    // Makes a folder's item the tree's current one, opening the way to it.
    void SelectFolder(const QModelIndex& item) {
        // An invalid index is ignored. selecting stays raised while the ancestors and the item
        // expand, so Expanded does not make each ancestor current on the way down.
        if (!item.isValid())
            return;
        selecting = true;
        for (QModelIndex up = item.parent(); up.isValid(); up = up.parent())
            tree->expand(up);
        tree->expand(item);
        selecting = false;
        tree->scrollTo(item);
        // When the item is already current, setCurrentIndex would emit no currentChanged, so the
        // list is refreshed directly. Otherwise the connection made in UseTreeModel shows it.
        if (tree->currentIndex() == item)
            ShowFolderItem(item);
        else
            tree->setCurrentIndex(item);
    }

    QAbstractItemView* CurrentListView() const {
        return mode == ListMode::Details ? static_cast<QAbstractItemView*>(details) : icons;
    }

    // A hidden preview reads nothing; SetPreviewVisible calls this again with the current row when
    // the pane is shown. The proxy row is mapped back to the source model because sorting reorders
    // only the proxy.
    void ListCurrentChanged(const QModelIndex& current) {
        if (preview->isHidden())
            return;
        const int row = proxy->mapToSource(current).row();
        if (!current.isValid())
            preview->ShowNothing();
        else if (list->IsTraced())
            preview->ShowTraced(session, list->TracedAt(row));
        else
            preview->ShowEntry(session, list->EntryAt(row));
    }

    // Double-clicking a folder row moves the tree to that folder, expanding its ancestors, and
    // currentChanged then lists it. Double-clicks on files do nothing here.
    void ListActivated(const QModelIndex& index) {
        const int row = proxy->mapToSource(index).row();
        if (list->IsTraced()) {
            const TracedNode* node = list->TracedAt(row);
            if (node && node->IsFolder())
                SelectFolder(traced->IndexOf(node));
        } else {
            const DirNode* node = list->EntryAt(row);
            if (node && node->IsFolder())
                SelectFolder(folders->IndexOf(node));
        }
    }

    // Example: a first click on column 2 sorts ascending, and a second click on column 2 flips to
    // descending. A later click on column 4 then sorts column 4 descending. Clicks on an empty
    // list are ignored and the indicator stays hidden.
    void HeaderClicked(int section) {
        if (list->rowCount() == 0)
            return;
        // The sort column again reverses; another column keeps the direction.
        if (section == sortColumn)
            sortOrder = sortOrder == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
        sortColumn = section;
        QHeaderView* header = details->horizontalHeader();
        header->setSortIndicatorShown(true);
        header->setSortIndicator(section, sortOrder);
        proxy->sort(section, sortOrder);
    }

    // Both tree models report check changes here. The selection summary goes to status pane 1 and,
    // as the same text, to the process log on the saving channel.
    void ChecksChanged() {
        const QString text = QString::fromStdString(SelectionText(self.Totals()));
        emit self.PaneText(1, text);
        emit self.LogNotice({LogChannel::Saving, SavingEvent::FolderSelected, text.toStdString()});
        emit self.SelectionChanged();
    }

    // On a hit, the tree first moves to the folder holding the match, which relists it; only then
    // can the hit's row be found and mapped through the proxy. An invalid proxy index leaves the
    // list's current row alone. A miss sets a marker text and tells the user, with the app caption
    // and no icon for Find Next.
    void ShowFindResult(const DirNode* hit, bool next) {
        if (hit) {
            SelectFolder(folders->IndexOf(find.FoundFolder()));
            proxy->SetFound(hit, findText);
            const QModelIndex row = proxy->mapFromSource(list->index(list->RowOf(hit), 0));
            if (row.isValid()) {
                CurrentListView()->setCurrentIndex(row);
                CurrentListView()->scrollTo(row);
            }
        } else {
            proxy->SetFound(nullptr,
                            next ? BrowserTexts::FindNextMissMarker : BrowserTexts::FindMissMarker);
            questions.Tell(&self, BrowserTexts::NotFound,
                           next ? BrowserTexts::CaptionApp : BrowserTexts::CaptionInformation,
                           next ? QuestionService::Icon::None : QuestionService::Icon::Information);
        }
        emit self.SelectionChanged();
    }
};

// The models come first because the list model takes both tree models and the proxy wraps the
// list. The tree gets its model through UseTreeModel, so its currentChanged connection exists from
// the start.
CRecoveryView::CRecoveryView(Session& session, QuestionService& questions, QWidget* parent)
    : QWidget(parent), impl_(std::make_unique<Impl>(*this, session, questions)) {
    InitBrowserResources();
    Impl& d = *impl_;
    d.folders = new FolderTreeModel(this);
    d.folders->setObjectName(QStringLiteral("folderTreeModel"));
    d.traced = new TracedTreeModel(this);
    d.traced->setObjectName(QStringLiteral("tracedTreeModel"));
    d.list = new FileListModel(session, *d.folders, *d.traced, this);
    d.list->setObjectName(QStringLiteral("fileListModel"));
    d.proxy = new FileListProxy(*d.list, this);
    d.proxy->setObjectName(QStringLiteral("fileListProxy"));

    d.splitter = new QSplitter(Qt::Horizontal, this);
    d.tree = new QTreeView(d.splitter);
    d.tree->setObjectName(QStringLiteral("folderTree"));
    d.tree->setHeaderHidden(true);
    d.tree->setUniformRowHeights(true);
    d.UseTreeModel(d.folders);

    d.listStack = new QStackedWidget(d.splitter);
    d.details = new QTableView(d.listStack);
    d.details->setObjectName(QStringLiteral("fileDetails"));
    d.details->setModel(d.proxy);
    d.details->setShowGrid(true);
    d.details->setSelectionBehavior(QAbstractItemView::SelectRows);
    d.details->setWordWrap(false);
    d.details->verticalHeader()->hide();
    d.details->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows have a fixed height of one font height plus 6 pixels; for example, a 15-pixel font
    // gives 21-pixel rows.
    d.details->verticalHeader()->setDefaultSectionSize(d.details->fontMetrics().height() + 6);
    QHeaderView* header = d.details->horizontalHeader();
    header->setSectionsClickable(true);
    header->setHighlightSections(false);
    for (int c = 0; c < FileListModel::ColumnCount; ++c)
        header->resizeSection(c, ColumnWidths[c]);
    // Sorting is driven by HeaderClicked rather than the view's own sorting, so its direction rule
    // applies.
    connect(header, &QHeaderView::sectionClicked, this, [&d](int s) { d.HeaderClicked(s); });

    d.icons = new QListView(d.listStack);
    d.icons->setObjectName(QStringLiteral("fileIcons"));
    d.icons->setModel(d.proxy);
    // The icon view takes the table's selection model, so the current row and the selection carry
    // over when SetListMode switches views. The icon view's own selection model is deleted because
    // setSelectionModel does not delete it.
    QItemSelectionModel* own = d.icons->selectionModel();
    d.icons->setSelectionModel(d.details->selectionModel());
    delete own;
    d.icons->setUniformItemSizes(true);
    d.icons->setLayoutMode(QListView::Batched);
    d.icons->setResizeMode(QListView::Adjust);
    d.icons->setWrapping(true);
    d.listStack->addWidget(d.details);
    d.listStack->addWidget(d.icons);

    d.preview = new PreviewPane(d.splitter);
    // Extra width goes to the tree, the list and the preview in the ratio 1:3:2.
    d.splitter->setStretchFactor(0, 1);
    d.splitter->setStretchFactor(1, 3);
    d.splitter->setStretchFactor(2, 2);
    d.splitter->setSizes({250, 750, 350});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(d.splitter);

    // Only the table's selection model is watched; since it is also the icon view's, a current-row
    // change in either view reaches the preview.
    connect(d.details->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [&d](const QModelIndex& current) { d.ListCurrentChanged(current); });
    // Double-clicks are signals of each view, so both views are connected.
    for (QAbstractItemView* v :
         {static_cast<QAbstractItemView*>(d.details), static_cast<QAbstractItemView*>(d.icons)})
        connect(v, &QAbstractItemView::doubleClicked, this,
                [&d](const QModelIndex& index) { d.ListActivated(index); });
    connect(d.tree, &QTreeView::expanded, this, [&d](const QModelIndex& i) { d.Expanded(i); });
    connect(d.folders, &FolderTreeModel::ChecksChanged, this, [&d] { d.ChecksChanged(); });
    connect(d.traced, &TracedTreeModel::ChecksChanged, this, [&d] { d.ChecksChanged(); });
}

// Running preview reads are waited for first, so none finishes against a dropped session tree.
CRecoveryView::~CRecoveryView() {
    impl_->preview->WaitForReads();
    // The views' signals reach Impl, which goes before QWidget deletes the
    // children: the views go first.
    delete impl_->splitter;
}

// Clear runs first so no pointer into an old tree survives. If tracer mode is off and no folder
// tree exists, the view stays cleared and unloaded. Otherwise the first top item is selected,
// which lists it, and the totals go to status pane 1.
void CRecoveryView::Reload() {
    Clear();
    Impl& d = *impl_;
    d.tracerMode = d.session.run.TracerMode.load() == 1;
    if (d.tracerMode) {
        d.traced->SetTree(&d.session.TracedTreeRoot);
    } else if (d.session.DirTreeRoot) {
        d.folders->SetTree(&*d.session.DirTreeRoot);
    } else {
        return;
    }
    d.UseTreeModel(d.TreeModel());
    d.loaded = true;
    d.SelectFolder(d.TreeModel()->index(0, 0));
    emit PaneText(1, QString::fromStdString(SelectionText(Totals())));
    emit SelectionChanged();
}

// Reads are waited for before the models drop their trees, since a running read may still use
// their nodes. The find state and the found mark are reset too.
void CRecoveryView::Clear() {
    Impl& d = *impl_;
    d.preview->WaitForReads();
    d.preview->ShowNothing();
    d.list->Clear();
    d.folders->SetTree(nullptr);
    d.traced->SetTree(nullptr);
    d.find = FindState{};
    d.proxy->SetFound(nullptr, {});
    d.loaded = false;
    d.currentListPath.clear();
}

// Only top-level children that are real items count. Traced marker nodes and folder list heads
// alone leave the tree empty.
bool CRecoveryView::HasItems() const {
    const Impl& d = *impl_;
    if (!d.loaded)
        return false;
    if (d.tracerMode) {
        const TracedNode* root = d.traced->Root();
        return root && std::any_of(root->children.begin(), root->children.end(),
                                   [](const TracedNode& n) { return !n.marker; });
    }
    const DirNode* root = d.folders->Root();
    return root && std::any_of(root->children.begin(), root->children.end(),
                               [](const DirNode& n) { return !n.isListHead; });
}

// Traced totals come from the traced model. Folder totals are computed over the whole root on each
// call.
SelectionTotals CRecoveryView::Totals() const {
    const Impl& d = *impl_;
    if (!d.loaded)
        return {};
    if (d.tracerMode)
        return d.traced->Totals();
    return d.folders->Root() ? ComputeSelection(*d.folders->Root()) : SelectionTotals{};
}

// Clears the previous match mark before asking. A cancelled dialog or an empty pattern keeps the
// old text and case option; otherwise both are stored for the next dialog and for FindNext.
void CRecoveryView::Find() {
    Impl& d = *impl_;
    if (d.tracerMode || !HasItems())
        return;
    d.proxy->SetFound(nullptr, {});
    CFindDlg dialog(this);
    dialog.SetText(d.findText);
    dialog.SetIgnoreCase(d.findIgnoreCase);
    if (dialog.exec() != QDialog::Accepted || dialog.Text().isEmpty())
        return;
    d.findText = dialog.Text();
    d.findIgnoreCase = dialog.IgnoreCase();
    const DirNode* hit =
        d.find.Find(*d.folders->Root(), d.findText.toStdU16String(), d.findIgnoreCase);
    d.ShowFindResult(hit, false);
}

// Goes on only after a Find has run, in folder mode with items. The search resumes from the stored
// state, not from the list's current row.
void CRecoveryView::FindNext() {
    Impl& d = *impl_;
    if (d.tracerMode || !HasItems() || !d.find.FindDone())
        return;
    d.ShowFindResult(d.find.FindNext(*d.folders->Root()), true);
}

bool CRecoveryView::FindDone() const {
    return impl_->find.FindDone();
}

// Striping applies to the table only. Details only switches the stack, and the other three modes
// reconfigure the single QListView. An empty grid size in List mode lets cells size to their text.
void CRecoveryView::SetListMode(ListMode mode) {
    Impl& d = *impl_;
    d.mode = mode;
    d.proxy->SetStriped(mode == ListMode::Details);
    if (mode == ListMode::Details) {
        d.listStack->setCurrentWidget(d.details);
        return;
    }
    QListView* v = d.icons;
    switch (mode) {
    case ListMode::LargeIcons:
        v->setViewMode(QListView::IconMode);
        v->setIconSize({32, 32});
        v->setFlow(QListView::LeftToRight);
        v->setGridSize({96, 64});
        break;
    case ListMode::SmallIcons:
        v->setViewMode(QListView::ListMode);
        v->setIconSize({16, 16});
        v->setFlow(QListView::LeftToRight);
        v->setGridSize({180, 22});
        break;
    default: // List
        v->setViewMode(QListView::ListMode);
        v->setIconSize({16, 16});
        v->setFlow(QListView::TopToBottom);
        v->setGridSize({});
        break;
    }
    // setViewMode resets wrapping and movement, so both are set again after every switch.
    v->setWrapping(true);
    v->setMovement(QListView::Static);
    d.listStack->setCurrentWidget(v);
}

CRecoveryView::ListMode CRecoveryView::CurrentListMode() const {
    return impl_->mode;
}

// Showing the pane previews the current row at once, because ListCurrentChanged does nothing while
// the pane is hidden. Hiding the pane drops what it showed.
void CRecoveryView::SetPreviewVisible(bool visible) {
    Impl& d = *impl_;
    d.preview->setVisible(visible);
    if (visible)
        d.ListCurrentChanged(d.details->selectionModel()->currentIndex());
    else
        d.preview->ShowNothing();
}

bool CRecoveryView::PreviewVisible() const {
    return !impl_->preview->isHidden();
}

} // namespace qnfat::shell
