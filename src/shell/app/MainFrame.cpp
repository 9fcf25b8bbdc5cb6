/*
 * Ties the recovery view, the process log pane, the menus, the toolbar and a five-pane status bar
 * to the session. Each command is a QAction stored in actions_ under its Command. RefreshCommands
 * works out their enabled state again from the session's run flags, the view and the log, on every
 * change signal and every 250 ms. Long operations run in at most one COperationDlg at a time:
 * Adopt sends its notices to the log and its messages to message boxes, and its onEnded callback
 * must end in OperationEnded. Scan information files are read and written on this thread through a
 * WindowSink.
 */
#include "shell/app/MainFrame.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <ctime>

#include "core/Session.h"
#include "core/Texts.h"
#include "fat/LocalFolder.h"
#include "flow/ProcessLog.h"
#include "flow/SavingOperations.h"
#include "flow/SizeText.h"
#include "flow/TreeBuild.h"
#include "scaninfo/ScanInfo.h"
#include "scaninfo/ScanInfoTexts.h"
#include "shell/app/HelpWindow.h"
#include "shell/app/ProcessLogPane.h"
#include "shell/app/QuestionService.h"
#include "shell/app/TipOfTheDay.h"
#include "shell/browser/RecoveryView.h"
#include "shell/dialogs/OpenSourceDialog.h"
#include "shell/dialogs/OperationDialog.h"
#include "shell/models/ProcessLogModel.h"
#include "shell/resources/Icons.h"

namespace qnfat::shell {

namespace {
using Icon = QuestionService::Icon;

const QString Information = QStringLiteral("Information");
const QString Confirmation = QStringLiteral("Confirmation");
const QString AppCaption = QString::fromLatin1(Texts::AppCaption);

namespace ExitTexts {
const QString StopFirst = QStringLiteral("Please stop the current process");
const QString SaveScan = QString::fromLatin1(ScanInfoTexts::SaveOnExitQuestion);
const QString ReallyExit = QStringLiteral("Do you want to exit\nQuarnel FAT data recovery?");
} // namespace ExitTexts

// Pixel sizes indexed by SetToolbarSize's 0 to 3: tiny, small, normal, large.
constexpr int ToolbarIconSizes[4] = {12, 16, 24, 32};

// localtime_r fills the caller's struct instead of storage shared between calls.
std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

// The size text of the build's running total, as the entries pane shows it.
QString EntriesSizeText(std::uint64_t bytes) {
    char text[64];
    const double b = static_cast<double>(bytes);
    // The thresholds are strict: exactly 1024 bytes prints '1024 bytes', while 1536 prints '1.50
    // KB'. Each unit keeps the trailing blanks the pane shows, and the int form is reached only
    // for 1024 bytes or less.
    if (bytes > (1ull << 30))
        std::snprintf(text, sizeof text, "%.2f GB   ", b / (1ull << 30));
    else if (bytes > (1ull << 20))
        std::snprintf(text, sizeof text, "%.2f MB   ", b / (1ull << 20));
    else if (bytes > 1024)
        std::snprintf(text, sizeof text, "%.2f KB   ", b / 1024);
    else
        std::snprintf(text, sizeof text, "%d bytes  ", static_cast<int>(bytes));
    return QString::fromLatin1(text);
}

// Events of the operations that run on the user-interface thread (the scan
// information files): straight to the log and the message boxes.
class WindowSink final : public EventSink {
  public:
    // The sink holds the frame by reference and is made as a local for the length of one scan-file
    // read or write. Messages go through tell, so the caller decides how they are shown.
    explicit WindowSink(CMainFrame& frame, std::function<void(const UserMessage&)> tell)
        : frame_(frame), tell_(std::move(tell)) {}
    void OnNotice(const Notice& n) override { frame_.LogNotice(n); }
    void OnMessage(const UserMessage& m) override { tell_(m); }

  private:
    CMainFrame& frame_;
    std::function<void(const UserMessage&)> tell_;
};

// The icon from the desktop icon theme when it has one, else the current style's standard pixmap.
QIcon StandardIcon(const char* themeName, QStyle::StandardPixmap fallback) {
    return QIcon::fromTheme(QLatin1String(themeName), qApp->style()->standardIcon(fallback));
}
} // namespace

CMainFrame::CMainFrame(Session& session, QuestionService& questions, QWidget* parent)
    : QMainWindow(parent), session_(session), questions_(questions),
      logModel_(std::make_unique<ProcessLogModel>(nullptr)) {
    setObjectName(QStringLiteral("CMainFrame"));
    setWindowTitle(AppTitle());
    setWindowIcon(ShellIcon(QStringLiteral("qnfat")));
    lastFolder_ = QDir::homePath();

    view_ = new CRecoveryView(session_, questions_, this);
    setCentralWidget(view_);
    // The totals walk the whole tree: only when the checks change.
    connect(view_, &CRecoveryView::SelectionChanged, this, [this] {
        // Kept in totals_ so that RefreshCommands, which runs every 250 ms, reads the checked
        // counts without walking the tree again.
        totals_ = view_->Totals();
        RefreshCommands();
    });
    connect(view_, &CRecoveryView::PaneText, this, [this](int pane, const QString& text) {
        // Only panes 1 to 3 take view text; pane 0 holds the status prompt and pane 4 the caps
        // indicator.
        if (pane >= 1 && pane <= 3)
            panes_[pane]->setText(text);
    });
    // The view's own rows (the selection after each change of the checks).
    connect(view_, &CRecoveryView::LogNotice, this, [this](const Notice& n) { LogNotice(n); });

    // The actions must exist first, because the menus and the toolbar look them up in actions_.
    // CreateToolbar also needs the 'toolbarMenu' made by CreateMenus.
    CreateActions();
    CreateMenus();
    CreateToolbar();
    CreateStatusBar();

    logPane_ = new ProcessLogPane(*logModel_, this);
    addDockWidget(Qt::BottomDockWidgetArea, logPane_);
    resizeDocks({logPane_}, {160}, Qt::Vertical);
    // Clear and Save log follow whether the log has rows, so they are refreshed when rows arrive
    // or the model resets.
    connect(logModel_.get(), &ProcessLogModel::RowsLogged, this, &CMainFrame::RefreshCommands);
    connect(logModel_.get(), &QAbstractItemModel::modelReset, this, &CMainFrame::RefreshCommands);

    // The enable rules follow words that workers change: look again often.
    auto* refresh = new QTimer(this);
    refresh->setInterval(250);
    connect(refresh, &QTimer::timeout, this, &CMainFrame::RefreshCommands);
    refresh->start();
    // Filtering the whole application lets Caps Lock presses reach eventFilter whichever widget
    // has focus.
    qApp->installEventFilter(this);

    // Office 2003 is the start-up look; SetTheme also checks its menu action.
    SetTheme(Theme::Office2003);
    RefreshCommands();
}

CMainFrame::~CMainFrame() {
    // Removed first, so no more events reach the frame while it is being torn down.
    qApp->removeEventFilter(this);
    // A dialog still running is aborted and waited for before the log goes.
    delete operationDlg_.data();
    // The pane is deleted here, before logModel_, which as a member is destroyed only after this
    // body ends.
    delete logPane_;
}

QAction* CMainFrame::AddAction(Command command, const QString& text, const QString& prompt,
                               const QKeySequence& shortcut) {
    // Each action is owned by the frame and stored under its command; adding the same command
    // again would replace the map entry.
    auto* action = new QAction(text, this);
    action->setStatusTip(prompt);
    // The tooltip is the text without mnemonic marks, e.g. 'Open &disk or image...' becomes 'Open
    // disk or image...'.
    action->setToolTip(QString(text).remove(QLatin1Char('&')));
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    actions_[command] = action;
    return action;
}

QAction* CMainFrame::Action(Command command) const {
    auto it = actions_.find(command);
    // Null for a command that was never added.
    return it == actions_.end() ? nullptr : it->second;
}

void CMainFrame::CreateActions() {
    // Connects triggered to a lambda with the frame as context, so the connection ends when the
    // frame is destroyed.
    auto on = [this](QAction* a, auto fn) { connect(a, &QAction::triggered, this, fn); };
    on(AddAction(Command::RunWizard, QStringLiteral("Run &Wizard"),
                 QStringLiteral("Runs the recovery wizard"), QKeySequence(Qt::CTRL | Qt::Key_W)),
       [this] { RunWizard(); });
    on(AddAction(Command::OpenDiskOrImage, QStringLiteral("Open &disk or image..."),
                 QStringLiteral("Opens a disk or an image file and builds the folder tree of one "
                                "of its FAT volumes")),
       [this] { OpenDiskOrImage(); });
    on(AddAction(Command::OpenScanInfo, QStringLiteral("Open Scan Information"),
                 QStringLiteral("Opens saved scan information"),
                 QKeySequence(Qt::CTRL | Qt::Key_O)),
       [this] { OpenScanInformation(); });
    on(AddAction(Command::OpenFoundDrive, QStringLiteral("Open found &Logical Drive"),
                 QStringLiteral("Opens one of the logical drives found"),
                 QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)),
       [this] { OpenFoundLogicalDrive(); });
    on(AddAction(Command::Exit, QStringLiteral("E&xit"),
                 QStringLiteral("Quits the application; prompts to save scan information"),
                 QKeySequence(Qt::ALT | Qt::Key_F4)),
       [this] { close(); });

    on(AddAction(Command::Find, QStringLiteral("&Find"),
                 QStringLiteral("Finds specified files/folders"),
                 QKeySequence(Qt::CTRL | Qt::Key_F)),
       [this] { view_->Find(); });
    on(AddAction(Command::FindNext, QStringLiteral("Find Next"),
                 QStringLiteral("Finds the next matching file/folder"), QKeySequence(Qt::Key_F3)),
       [this] { view_->FindNext(); });
    on(AddAction(Command::SaveChecked, QStringLiteral("Save Checked"),
                 QStringLiteral("Saves the checked files and folders"),
                 QKeySequence(Qt::CTRL | Qt::Key_S)),
       [this] { SaveChecked(); });
    on(AddAction(Command::SaveAll, QStringLiteral("Save All"),
                 QStringLiteral("Saves all files and folders"),
                 QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)),
       [this] { SaveAll(); });
    on(AddAction(Command::SaveScanInfo, QStringLiteral("Save Scan Information"),
                 QStringLiteral("Saves the scan information"), QKeySequence(Qt::CTRL | Qt::Key_I)),
       [this] { SaveScanInformation(); });
    on(AddAction(Command::Stop, QStringLiteral("Stop"), QStringLiteral("Stops running process"),
                 QKeySequence(Qt::Key_F4)),
       [this] { Stop(); });
    on(AddAction(Command::ZizaRuvize, QStringLiteral("File &Tracer"),
                 QStringLiteral("Runs the Ziza Ruvize: recovers files by their contents"),
                 QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_G)),
       [this] { ZizaRuvize(); });
    on(AddAction(Command::ClearLog, QStringLiteral("Cl&ear Process  Log"),
                 QStringLiteral("Clears the process log")),
       [this] { ClearProcessLog(); });
    on(AddAction(Command::SaveLog, QStringLiteral("Sa&ve Process Log"),
                 QStringLiteral("Saves the process log as a text file")),
       [this] { SaveProcessLog(); });

    // The four size actions are exclusive within their group; index i is the same index
    // SetToolbarSize uses in ToolbarIconSizes.
    toolbarSizes_ = new QActionGroup(this);
    const char* const sizeNames[] = {"&Tiny", "S&mall", "Normal", "&Large"};
    const Command sizeCommands[] = {Command::ToolbarTiny, Command::ToolbarSmall,
                                    Command::ToolbarNormal, Command::ToolbarLarge};
    for (int i = 0; i < 4; ++i) {
        QAction* a = AddAction(sizeCommands[i], QString::fromLatin1(sizeNames[i]),
                               QStringLiteral("Sets the size of the toolbar's buttons"));
        a->setCheckable(true);
        toolbarSizes_->addAction(a);
        connect(a, &QAction::triggered, this, [this, i] { SetToolbarSize(i); });
    }
    // Checked by default because the status bar starts shown. It listens to toggled rather than
    // triggered, so setting the check from code also shows or hides the bar.
    QAction* statusBarToggle = AddAction(Command::StatusBar, QStringLiteral("&Status Bar"),
                                         QStringLiteral("Shows or hides the status bar"));
    statusBarToggle->setCheckable(true);
    statusBarToggle->setChecked(true);
    connect(statusBarToggle, &QAction::toggled, this,
            [this](bool shown) { statusBar()->setVisible(shown); });

    listModes_ = new QActionGroup(this);
    const struct {
        Command command;
        const char* text;
        CRecoveryView::ListMode mode;
    } modes[] = {{Command::LargeIcons, "&Large Icons", CRecoveryView::ListMode::LargeIcons},
                 {Command::SmallIcons, "S&mall Icons", CRecoveryView::ListMode::SmallIcons},
                 {Command::List, "L&ist", CRecoveryView::ListMode::List},
                 {Command::Details, "&Details", CRecoveryView::ListMode::Details}};
    for (const auto& m : modes) {
        QAction* a = AddAction(m.command, QString::fromLatin1(m.text),
                               QStringLiteral("Shows the file list as %1")
                                   .arg(QString::fromLatin1(m.text).remove(QLatin1Char('&'))));
        a->setCheckable(true);
        listModes_->addAction(a);
        // Copied into a local so the lambda captures the mode by value and not a reference into
        // the function-local table.
        const CRecoveryView::ListMode mode = m.mode;
        connect(a, &QAction::triggered, this, [this, mode] { view_->SetListMode(mode); });
    }
    // Only the check mark is set: setChecked does not emit triggered, so the view's list mode is
    // not changed here.
    Action(Command::Details)->setChecked(true);
    QAction* preview = AddAction(Command::Preview, QStringLiteral("&Preview"),
                                 QStringLiteral("Shows or hides the preview of the chosen file"));
    preview->setCheckable(true);
    // Starts in step with the view's own preview state.
    preview->setChecked(view_->PreviewVisible());
    connect(preview, &QAction::toggled, this,
            [this](bool shown) { view_->SetPreviewVisible(shown); });

    // Exclusive theme actions; SetTheme checks the matching one, so a theme set from code shows in
    // the menu too.
    themes_ = new QActionGroup(this);
    const struct {
        Command command;
        const char* text;
        Theme theme;
    } themeList[] = {{Command::ThemeOffice2000, "Office 2000", Theme::Office2000},
                     {Command::ThemeOffice2003, "Office 2003", Theme::Office2003},
                     {Command::ThemeOfficeXP, "Office XP", Theme::OfficeXP},
                     {Command::ThemeNativeXP, "Native XP", Theme::NativeXP}};
    for (const auto& t : themeList) {
        QAction* a = AddAction(t.command, QString::fromLatin1(t.text),
                               QStringLiteral("Switches the look of the window"));
        a->setCheckable(true);
        themes_->addAction(a);
        const Theme theme = t.theme;
        connect(a, &QAction::triggered, this, [this, theme] { SetTheme(theme); });
    }

    on(AddAction(Command::HelpContents, QStringLiteral("&Contents"),
                 QStringLiteral("Opens the help contents"), QKeySequence(Qt::Key_F1)),
       [this] { ShowHelp(QString::fromLatin1(HelpTopics::Contents)); });
    on(AddAction(Command::TipOfTheDay, QStringLiteral("&Tip of the day"),
                 QStringLiteral("Shows a tip")),
       [this] { ShowTipOfTheDay(); });
    on(AddAction(Command::Features, QStringLiteral("Software &Features"),
                 QStringLiteral("What Quarnel FAT Data Recovery does")),
       [this] { ShowHelp(QString::fromLatin1(HelpTopics::Features)); });
    on(AddAction(Command::ContactUs, QStringLiteral("C&ontact us"),
                 QStringLiteral("How to reach technical support")),
       [this] { ShowHelp(QString::fromLatin1(HelpTopics::ContactUs)); });
    on(AddAction(Command::Faq, QStringLiteral("FA&Q"),
                 QStringLiteral("Frequently asked questions")),
       [this] { ShowHelp(QString::fromLatin1(HelpTopics::Faq)); });
    on(AddAction(Command::AboutUs, QStringLiteral("&About us"),
                 QStringLiteral("Program information and version"),
                 QKeySequence(Qt::CTRL | Qt::Key_B)),
       [this] { ShowAbout(); });

    // Every toolbar action gets an icon here, plus Open disk or image; the remaining actions stay
    // text-only.
    Action(Command::RunWizard)->setIcon(StandardIcon("tools-wizard", QStyle::SP_DriveHDIcon));
    Action(Command::ZizaRuvize)
        ->setIcon(StandardIcon("edit-find-replace", QStyle::SP_FileDialogContentsView));
    Action(Command::Find)->setIcon(StandardIcon("edit-find", QStyle::SP_FileDialogDetailedView));
    Action(Command::FindNext)->setIcon(StandardIcon("go-next", QStyle::SP_ArrowForward));
    Action(Command::SaveAll)
        ->setIcon(StandardIcon("document-save-all", QStyle::SP_DialogSaveButton));
    Action(Command::SaveChecked)
        ->setIcon(StandardIcon("document-save", QStyle::SP_DialogApplyButton));
    Action(Command::Stop)->setIcon(StandardIcon("process-stop", QStyle::SP_BrowserStop));
    Action(Command::HelpContents)
        ->setIcon(StandardIcon("help-contents", QStyle::SP_DialogHelpButton));
    Action(Command::OpenDiskOrImage)
        ->setIcon(StandardIcon("document-open", QStyle::SP_DialogOpenButton));
}

void CMainFrame::CreateMenus() {
    menuBar()->setObjectName(QStringLiteral("Menu Bar"));
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(Action(Command::RunWizard));
    file->addAction(Action(Command::OpenDiskOrImage));
    file->addAction(Action(Command::OpenScanInfo));
    file->addAction(Action(Command::OpenFoundDrive));
    file->addSeparator();
    file->addAction(Action(Command::Exit));

    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    tools->addAction(Action(Command::Find));
    tools->addAction(Action(Command::FindNext));
    tools->addSeparator();
    tools->addAction(Action(Command::SaveChecked));
    tools->addAction(Action(Command::SaveAll));
    tools->addAction(Action(Command::SaveScanInfo));
    tools->addSeparator();
    tools->addAction(Action(Command::Stop));
    tools->addAction(Action(Command::ZizaRuvize));
    tools->addSeparator();
    tools->addAction(Action(Command::ClearLog));
    tools->addAction(Action(Command::SaveLog));

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    // The object name lets CreateToolbar find this menu and put the toolbar's show/hide action
    // first. The separator then sits between that action and the size choices.
    QMenu* toolbarMenu = view->addMenu(QStringLiteral("&Toolbar"));
    // "&Standard" is the toolbar's own show/hide action (CreateToolbar).
    toolbarMenu->setObjectName(QStringLiteral("toolbarMenu"));
    toolbarMenu->addSeparator();
    for (QAction* a : toolbarSizes_->actions())
        toolbarMenu->addAction(a);
    view->addAction(Action(Command::StatusBar));
    view->addSeparator();
    for (QAction* a : listModes_->actions())
        view->addAction(a);
    view->addAction(Action(Command::Preview));
    view->addSeparator();
    QMenu* themes = view->addMenu(QStringLiteral("T&hemes"));
    for (QAction* a : themes_->actions())
        themes->addAction(a);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(Action(Command::HelpContents));
    help->addAction(Action(Command::TipOfTheDay));
    help->addSeparator();
    help->addAction(Action(Command::Features));
    help->addAction(Action(Command::ContactUs));
    help->addAction(Action(Command::Faq));
    help->addSeparator();
    help->addAction(Action(Command::AboutUs));
}

void CMainFrame::CreateToolbar() {
    toolbar_ = addToolBar(QStringLiteral("Standard"));
    toolbar_->setObjectName(QStringLiteral("Standard"));
    toolbar_->setMovable(true);
    toolbar_->addAction(Action(Command::RunWizard));
    toolbar_->addSeparator();
    toolbar_->addAction(Action(Command::ZizaRuvize));
    toolbar_->addSeparator();
    toolbar_->addAction(Action(Command::Find));
    toolbar_->addAction(Action(Command::FindNext));
    toolbar_->addSeparator();
    toolbar_->addAction(Action(Command::SaveAll));
    toolbar_->addAction(Action(Command::SaveChecked));
    toolbar_->addSeparator();
    toolbar_->addAction(Action(Command::Stop));
    toolbar_->addSeparator();
    toolbar_->addAction(Action(Command::HelpContents));

    // Qt's own toggle action for the toolbar is stored as ToolbarStandard, so it is looked up like
    // every other command.
    QAction* standard = toolbar_->toggleViewAction();
    standard->setText(QStringLiteral("&Standard"));
    standard->setStatusTip(QStringLiteral("Shows or hides the toolbar"));
    actions_[Command::ToolbarStandard] = standard;
    if (QMenu* menu = findChild<QMenu*>(QStringLiteral("toolbarMenu")))
        menu->insertAction(menu->actions().value(0), standard);
    // Starts at normal size: 24 px with text beside the icon.
    SetToolbarSize(2);
}

void CMainFrame::SetToolbarSize(int size) {
    // Out-of-range sizes are clamped, e.g. 7 becomes 3 (32 px) and -1 becomes 0 (12 px).
    size = std::clamp(size, 0, 3);
    const int px = ToolbarIconSizes[size];
    toolbar_->setIconSize(QSize(px, px));
    // The larger sets name their buttons too; the small ones are icons only.
    toolbar_->setToolButtonStyle(size >= 2 ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    // Keeps the menu check in step when the size is set from code and not through the action.
    toolbarSizes_->actions().at(size)->setChecked(true);
}

void CMainFrame::CreateStatusBar() {
    QStatusBar* bar = statusBar();
    // Pane 0 stretches on the left; panes 1 to 3 and the caps pane are permanent widgets on the
    // right.
    for (int i = 0; i < 5; ++i) {
        panes_[i] = new QLabel(bar);
        panes_[i]->setObjectName(QStringLiteral("pane%1").arg(i));
        panes_[i]->setTextFormat(Qt::PlainText);
    }
    bar->addWidget(panes_[0], 1);
    // Panes 1 to 3 are as wide as a text of 66 blanks.
    const int wide = panes_[1]->fontMetrics().horizontalAdvance(QString(66, QLatin1Char(' ')));
    for (int i = 1; i <= 3; ++i) {
        panes_[i]->setMinimumWidth(wide);
        panes_[i]->setFrameShape(QFrame::StyledPanel);
        bar->addPermanentWidget(panes_[i]);
    }
    panes_[4]->setText(QStringLiteral("CAP"));
    panes_[4]->setAlignment(Qt::AlignCenter);
    // Wide enough for 'CAP' with 12 px of room around it.
    panes_[4]->setMinimumWidth(panes_[4]->fontMetrics().horizontalAdvance(QStringLiteral("CAP")) +
                               12);
    // Shown greyed out: Caps Lock is taken to be off at start, and eventFilter flips it.
    panes_[4]->setEnabled(false);
    bar->addPermanentWidget(panes_[4]);
    panes_[0]->setText(QStringLiteral("Ready"));
}

QLabel* CMainFrame::Pane(int pane) const {
    // Null for an index outside 0 to 4.
    return pane >= 0 && pane < 5 ? panes_[pane] : nullptr;
}

bool CMainFrame::StatusProgressShown() const {
    return statusProgress_ != nullptr;
}

COperationDlg* CMainFrame::OperationDialog() const {
    return operationDlg_.data();
}

CFileScanDlg* CMainFrame::FileScanDialog() const {
    // Set only while a tree build runs; a save dialog is also an operation dialog but is not
    // returned here.
    return fileScanRunning_ ? qobject_cast<CFileScanDlg*>(operationDlg_.data()) : nullptr;
}

bool CMainFrame::OperationRunning() const {
    // Busy while a dialog still exists or while the session reports a worker busy, so a dialog
    // being torn down and a worker still finishing both count.
    return operationDlg_ != nullptr || session_.run.busy.load();
}

void CMainFrame::RefreshCommands() {
    const RunState& run = session_.run;
    // The run flags are atomics that worker threads write; each is loaded once, so all the rules
    // below use one snapshot.
    const bool treeRunning = run.TreeBuildRunning.load() != 0;
    const bool tracerRunning = run.TracerRunning.load() != 0;
    const bool tracerMode = run.TracerMode.load() != 0;
    const bool busy = OperationRunning();
    const bool hasItems = view_->HasItems();
    const SelectionTotals& totals = totals_;
    const bool anyVolumeList =
        !session_.volumes.PartitionList.empty() || !session_.volumes.ScanVolumeList.empty() ||
        !session_.volumes.RestoredVolumeList.empty() || session_.volumes.CurrentVolume != nullptr;
    const bool logRows = !logModel_->Empty();
    // Enables or disables one action. Stop is enabled only during a tree build outside the tracer,
    // and Save Checked only once something is checked, as counted in totals_.
    auto set = [this](Command c, bool on) { Action(c)->setEnabled(on); };
    // Only one operation runs at a time: the commands that start one also wait
    // for the running one to end.
    set(Command::RunWizard, !treeRunning && !tracerRunning && !busy);
    set(Command::OpenDiskOrImage, !treeRunning && !tracerRunning && !busy);
    set(Command::ZizaRuvize, !treeRunning && !tracerRunning && !busy);
    set(Command::OpenScanInfo, !treeRunning && !tracerRunning && !busy);
    set(Command::OpenFoundDrive,
        anyVolumeList && !treeRunning && !tracerMode && !busy && session_.HasSource());
    set(Command::Find, !treeRunning && hasItems && !tracerMode);
    set(Command::FindNext, !treeRunning && hasItems && !tracerMode && view_->FindDone());
    set(Command::SaveChecked,
        !treeRunning && !busy && (totals.SelectedFiles > 0 || totals.SelectedFolders > 0));
    set(Command::SaveAll, hasItems && !busy);
    set(Command::SaveScanInfo, hasItems && !busy);
    set(Command::Stop, treeRunning && !tracerRunning);
    set(Command::ClearLog, logRows);
    set(Command::SaveLog, logRows);
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    // Qt does not report the Caps Lock state; the pane follows the key.
    if (event->type() == QEvent::KeyPress && watched == QApplication::focusWidget()) {
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_CapsLock) {
            // Flipped on each press that the focused widget receives; the state starts off and is
            // never read from the keyboard.
            capsLock_ = !capsLock_;
            panes_[4]->setEnabled(capsLock_);
        }
    }
    // The event is never consumed, so the key still reaches its widget.
    return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::Tell(const QString& text, const QString& caption, int icon) {
    // icon carries a QuestionService::Icon value as an int.
    questions_.Tell(this, text, caption, static_cast<Icon>(icon));
}

void CMainFrame::ShowMessage(const UserMessage& message) {
    // Error messages get the warning icon and all others the information icon.
    Tell(QString::fromStdString(message.text), QString::fromStdString(message.caption),
         static_cast<int>(message.error ? Icon::Warning : Icon::Information));
}

void CMainFrame::LogNotice(const Notice& notice) {
    // Each row is stamped with logContext_, which Adopt, LogVolumeChosen and the save paths
    // refresh from the session before they log.
    logModel_->Add(notice, logContext_);
}

void CMainFrame::Adopt(COperationDlg* dialog) {
    operationDlg_ = dialog;
    // Taken from the session as the operation is adopted, so its rows carry the context of when it
    // began.
    logContext_ = LogContextFor(session_);
    // The runner's callbacks feed the log and the message boxes, so a dialog must be adopted
    // before its operation starts.
    dialog->Runner().onNotice = [this](const Notice& n) { LogNotice(n); };
    dialog->Runner().onMessage = [this](const UserMessage& m) { ShowMessage(m); };
}

void CMainFrame::OperationEnded() {
    // deleteLater, because this usually runs inside the dialog's own onEnded callback, and
    // deleting the dialog at once would destroy the object whose code is still running.
    if (operationDlg_)
        operationDlg_->deleteLater();
    // After this, OperationRunning depends only on the session's busy flag.
    operationDlg_ = nullptr;
    fileScanRunning_ = false;
    RefreshCommands();
}

// ---- Tree build -------------------------------------------------------------

bool CMainFrame::BuildTree() {
    if (operationDlg_) {
        // The dialog exists at most once: a second request brings it forward.
        operationDlg_->show();
        operationDlg_->raise();
        operationDlg_->activateWindow();
        // True only when the existing dialog is a tree build.
        return fileScanRunning_;
    }
    // Without a current volume there is nothing to build, and no dialog is made.
    if (!session_.volumes.CurrentVolume)
        return false;
    // The old tree and panes 0 to 2 are cleared before the build starts filling them again.
    view_->Clear();
    for (int i = 0; i <= 2; ++i)
        panes_[i]->clear();
    auto* dialog = new CFileScanDlg(session_, questions_, this);
    Adopt(dialog);
    // Set before Begin so FileScanDialog already returns this dialog while it starts.
    fileScanRunning_ = true;
    dialog->onTotals = [this](const OperationRunner::Totals& t) { ShowTotals(t); };
    dialog->onEnded = [this](const OperationOutcome& outcome) { TreeBuildEnded(outcome); };
    QString refusal;
    // Begin gets a factory that makes the tree build from the sink the dialog supplies; a refusal
    // fills refusal instead.
    if (!dialog->Begin(
            [this](EventSink& sink) {
                return std::make_unique<TreeBuildOperation>(session_, sink);
            },
            &refusal)) {
        // On refusal, what Adopt and the flag set up is undone and the dialog is deleted at once,
        // since it never ran.
        fileScanRunning_ = false;
        operationDlg_ = nullptr;
        delete dialog;
        Tell(refusal, Information, static_cast<int>(Icon::Information));
        return false;
    }
    dialog->show();
    RefreshCommands();
    return true;
}

void CMainFrame::ShowTotals(const OperationRunner::Totals& t) {
    if (t.entriesSeen)
        panes_[0]->setText(QStringLiteral("Total Entries Found:%1").arg(t.entries));
    // progressSeen means byte totals are known: pane 2 then shows the size and counts, and pane 1
    // a progress bar.
    if (t.progressSeen) {
        panes_[2]->setText(EntriesSizeText(t.bytes) +
                           QStringLiteral("[ %1 Files && %2 Folders]").arg(t.files).arg(t.folders));
        // The bar over pane 1: bytes of the files counted against the volume's size.
        if (!statusProgress_) {
            // Made once per build, laid into pane 1 by a layout of its own, and removed by
            // RemoveStatusProgress when the build ends.
            statusProgress_ = new QProgressBar(panes_[1]);
            statusProgress_->setObjectName(QStringLiteral("statusProgress"));
            statusProgress_->setRange(0, 100);
            statusProgress_->setTextVisible(false);
            QPalette p = statusProgress_->palette();
            p.setColor(QPalette::Highlight, QColor(0x1e, 0x6f, 0xd9));
            statusProgress_->setPalette(p);
            auto* layout = new QHBoxLayout(panes_[1]);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(statusProgress_);
            statusProgress_->show();
        }
        std::uint64_t volumeBytes = 0;
        if (const auto& v = session_.volumes.CurrentVolume)
            volumeBytes = v->totalSectors * 512;
        const std::uint64_t hundredth = volumeBytes / 100;
        // Percent as bytes per hundredth of the volume. For a 1,000,000,000-byte volume a
        // hundredth is 10,000,000, so 250,000,000 bytes gives 25. A volume under 100 bytes gives
        // 0, and the value is capped at 100.
        const std::uint64_t position = hundredth ? t.bytes / hundredth : 0;
        statusProgress_->setValue(static_cast<int>(std::min<std::uint64_t>(position, 100)));
    } else if (t.entriesSeen) {
        // Entries are counted but no sizes are known yet.
        panes_[2]->setText(
            QStringLiteral("0.00KB in %1 Files in %2 Folders").arg(t.files).arg(t.folders));
    }
}

void CMainFrame::RemoveStatusProgress() {
    if (!statusProgress_)
        return;
    // The layout goes first; with the bar deleted too, pane 1 is a plain label again, ready for
    // the selection text.
    delete panes_[1]->layout();
    delete statusProgress_;
    statusProgress_ = nullptr;
}

void CMainFrame::TreeBuildEnded(const OperationOutcome& outcome) {
    RemoveStatusProgress();
    // The view reloads whatever the outcome, so a partial or aborted tree is still shown.
    view_->Reload();
    totals_ = view_->Totals();
    if (view_->HasItems())
        panes_[1]->setText(QString::fromStdString(SelectionText(view_->Totals())));
    // The build tells "no files" and an abort itself; other failures and a
    // partial tree are told here.
    const std::string& error = outcome.error;
    if (!error.empty() && error != Texts::NoFilesFound)
        Tell(QString::fromStdString(error), AppCaption, static_cast<int>(Icon::Information));
    // Last, because it schedules deletion of the dialog whose callback this is and refreshes the
    // commands.
    OperationEnded();
}

void CMainFrame::Stop() {
    // In tracer mode Stop does nothing; otherwise only a running file scan dialog is asked to
    // abort.
    if (session_.run.TracerMode.load() != 0)
        return;
    if (CFileScanDlg* dialog = FileScanDialog())
        dialog->AskAbort();
}

// ---- Opening sources ----------------------------------------------------------

void CMainFrame::LogVolumeChosen(int disk) {
    logContext_ = LogContextFor(session_);
    // A negative disk, as OpenFoundLogicalDrive passes, logs only the volume row.
    if (disk >= 0)
        LogNotice({LogChannel::DiskProcessing, DiskEvent::DiskSelected, {}});
    LogNotice({LogChannel::DiskProcessing, DiskEvent::VolumeSelected, {}});
}

void CMainFrame::OpenDiskOrImage() {
    if (OperationRunning())
        return;
    // Modal; BuildTree then works from the volume the session holds as current after the dialog.
    COpenSourceDlg dialog(session_, questions_, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    LogVolumeChosen(dialog.ChosenDisk());
    BuildTree();
}

void CMainFrame::OpenFoundLogicalDrive() {
    if (OperationRunning() || !session_.HasSource())
        return;
    COpenSourceDlg dialog(session_, questions_, this);
    // Offers the volumes the session already knows instead of reading a new source.
    dialog.ListCurrentVolumes();
    if (dialog.exec() != QDialog::Accepted)
        return;
    LogVolumeChosen(-1);
    BuildTree();
}

void CMainFrame::RunWizard() {
    // The recovery wizard is not part of this version: its first steps (a
    // source, then a volume) are what "Open disk or image..." asks.
    OpenDiskOrImage();
}

void CMainFrame::ZizaRuvize() {
    // No operation is started; the message only points to the command line's carving.
    Tell(QStringLiteral("The Ziza Ruvize (File Tracer) is not part of this version of the "
                        "desktop app yet.\n\nUntil it is, the command line recovers files by "
                        "their contents:\n    qnfat carve SOURCE --out FOLDER"),
         Information, static_cast<int>(Icon::Information));
}

bool CMainFrame::OpenSource(const QString& path) {
    // Files that ScanInfoKindOf recognises are opened as scan information; any other path is
    // treated as an image or device.
    const std::optional<ScanInfoKind> kind = ScanInfoKindOf(path.toStdString());
    if (kind)
        return OpenScanFile(path);
    COpenSourceDlg dialog(session_, questions_, this);
    dialog.SetImagePath(path);
    if (!dialog.ReadVolumes())
        return false;
    const std::vector<int> fat = dialog.FatVolumes();
    // A single FAT volume is chosen without showing the dialog; with none or several, the user
    // chooses.
    if (fat.size() == 1) {
        if (!dialog.ChooseVolume(fat.front()))
            return false;
    } else if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    LogVolumeChosen(dialog.ChosenDisk());
    return BuildTree();
}

// ---- Scan information -----------------------------------------------------------

bool CMainFrame::OpenScanInformation() {
    if (OperationRunning())
        return false;
    // The suggestion joins the last folder with a default name for the current local time and the
    // .qs3 extension.
    const QString suggested =
        QDir(lastFolder_)
            .filePath(QString::fromStdString(
                DefaultScanInfoName(ScanInfoNameUse::Open, LocalNow()) + ".qs3"));
    const QString path = questions_.ChooseOpenFile(
        this, QStringLiteral("Open Scan Information"), suggested,
        QStringLiteral("Quarnel FAT Scan info (*.qs3);;Quarnel FAT Ziza Ruvize Scan info "
                       "(*.qf3);;All Files (*.*)"));
    if (path.isEmpty())
        return false;
    // Remembered so the next file or folder dialog starts here.
    lastFolder_ = QFileInfo(path).absolutePath();
    return OpenScanFile(path);
}

bool CMainFrame::OpenScanFile(const QString& path) {
    if (OperationRunning())
        return false;
    // Cleared before the read so the old tree is never shown over the new session contents.
    view_->Clear();
    WindowSink sink(*this, [this](const UserMessage& m) { ShowMessage(m); });
    // opened is nonzero on success; the source is attached only after a successful read.
    const int opened = OpenScanInfo(session_, path.toStdString(), sink);
    if (opened)
        AttachSourceOfScan();
    // Reloaded even after a failure, so the view shows whatever the session now holds.
    view_->Reload();
    totals_ = view_->Totals();
    if (view_->HasItems())
        panes_[1]->setText(QString::fromStdString(SelectionText(view_->Totals())));
    RefreshCommands();
    return opened != 0;
}

bool CMainFrame::AttachSourceOfScan() {
    std::string image;
    if (session_.SourceDrive == 0) {
        // The file names an image only by the drive code: ask which one.
        const QString start = session_.ImageFilePath.empty()
                                  ? lastFolder_
                                  : QString::fromStdString(session_.ImageFilePath);
        // The dialog starts at the stored image path, if there is one, else at the last folder.
        const QString chosen = questions_.ChooseOpenFile(
            this, QStringLiteral("Open the image file the scan was made of"), start,
            QStringLiteral("Disk images (*.qn3 *.img *.dd *.raw *.bin *.iso);;All Files (*)"));
        if (chosen.isEmpty()) {
            Tell(QStringLiteral("The scan information is shown without its image file: "
                                "open the image to save files."),
                 Information, static_cast<int>(Icon::Information));
            return false;
        }
        image = chosen.toStdString();
    }
    std::string error;
    // image stays empty unless the user picked a file above. Any result other than Attached is
    // told, and the caller goes on without a source.
    if (AttachScanSource(session_, image, &error) != ScanSourceResult::Attached) {
        Tell(QString::fromStdString(error), Information, static_cast<int>(Icon::Information));
        return false;
    }
    return true;
}

bool CMainFrame::SaveScanInformation() {
    if (!view_->HasItems() || OperationRunning())
        return false;
    // TracerMode 1 saves the traced tree as .qf3; any other value saves the folder tree as .qs3.
    const bool tracer = session_.run.TracerMode.load() == 1;
    const QString ext = tracer ? QStringLiteral("qf3") : QStringLiteral("qs3");
    const QString suggested =
        QDir(lastFolder_)
            .filePath(
                QString::fromStdString(DefaultScanInfoName(
                    tracer ? ScanInfoNameUse::SaveTracer : ScanInfoNameUse::SaveFat, LocalNow())) +
                QLatin1Char('.') + ext);
    QString path = questions_.ChooseSaveFile(
        this, QStringLiteral("Save Scan Information"), suggested,
        tracer ? QStringLiteral("Quarnel FAT Ziza Ruvize's scan info (*.qf3)")
               : QStringLiteral("Quarnel FAT scan info (*.qs3)"));
    if (path.isEmpty())
        return false;
    // The extension is added when it is missing, e.g. 'scan' becomes 'scan.qs3'.
    if (!path.endsWith(QLatin1Char('.') + ext))
        path += QLatin1Char('.') + ext;
    lastFolder_ = QFileInfo(path).absolutePath();
    // Refreshed so the rows the save logs carry the current context.
    logContext_ = LogContextFor(session_);
    WindowSink sink(*this, [this](const UserMessage& m) { ShowMessage(m); });
    return SaveScanInfo(session_, path.toStdString(), sink) != 0;
}

// ---- Saving -----------------------------------------------------------------------

void CMainFrame::RunSave(bool checkedOnly) {
    if (OperationRunning() || !view_->HasItems())
        return;
    // A tree read from a scan file has no source until its image or drive is attached, and saving
    // needs one.
    if (!session_.HasSource() && !AttachSourceOfScan())
        return;
    const QString folder =
        questions_.ChooseFolder(this, QStringLiteral("Save Files and Folders"), lastFolder_);
    if (folder.isEmpty())
        return;
    // Checked before the folder is remembered, so a refused folder is not offered again.
    if (const std::string problem = DestinationFolderProblem(folder.toStdString());
        !problem.empty()) {
        Tell(QString::fromStdString(problem), Information, static_cast<int>(Icon::Information));
        return;
    }
    lastFolder_ = folder;
    logContext_ = LogContextFor(session_);
    LogNotice(DriveSavingSelected(folder.toStdString()));
    // The operation made by the factory keeps a reference to *saveDestination_, so the destination
    // is stored in the frame and lives until the next save replaces it.
    saveDestination_ = std::make_unique<LocalFolderDestination>(folder.toStdString());

    OperationTexts texts;
    texts.caption = QStringLiteral("Saving...");
    texts.firstLabel = QStringLiteral("Saving files and folders");
    texts.abortButton = QStringLiteral("&Abort Saving");
    texts.abortedMessage = QStringLiteral("Saving process aborted");
    auto* dialog = new COperationDlg(session_, questions_, texts, this);
    dialog->setObjectName(QStringLiteral("CSaveDlg"));
    Adopt(dialog);
    // Read once here, so the factory makes the saving operation that matches the tree shown when
    // the command ran.
    const bool tracer = session_.run.TracerMode.load() == 1;
    dialog->onEnded = [this, dialog](const OperationOutcome& outcome) {
        // Only completed and failed saves report their counts; other outcomes just end the
        // operation.
        if (outcome.kind == OutcomeKind::Completed || outcome.kind == OutcomeKind::Failed) {
            std::uint64_t files = 0, folders = 0, failed = 0;
            // The counts come from whichever saving operation the dialog ran; if neither type
            // matches, zeros are shown.
            if (auto* op = dynamic_cast<SavingOperation*>(dialog->CurrentOperation())) {
                files = op->Result().files;
                folders = op->Result().folders;
                failed = op->Result().failedItems;
            } else if (auto* traced =
                           dynamic_cast<TracedSavingOperation*>(dialog->CurrentOperation())) {
                files = traced->Result().files;
                folders = traced->Result().folders;
                failed = traced->Result().failedItems;
            }
            QString text = outcome.kind == OutcomeKind::Completed
                               ? QStringLiteral("Saving Completed")
                               : QStringLiteral("Saving stopped: %1")
                                     .arg(QString::fromStdString(outcome.error));
            // E.g. 'Saving Completed', a blank line, then '12 files and 3 folders saved', with the
            // count of failed items added when it is not zero.
            text += QStringLiteral("\n\n%1 files and %2 folders saved").arg(files).arg(folders);
            if (failed)
                text += QStringLiteral(", %1 items could not be written (see the process log)")
                            .arg(failed);
            Tell(text, AppCaption, static_cast<int>(Icon::Information));
        }
        OperationEnded();
    };
    QString refusal;
    const bool started = dialog->Begin(
        [this, checkedOnly, tracer](EventSink& sink) -> std::unique_ptr<Operation> {
            if (tracer)
                return std::make_unique<TracedSavingOperation>(session_, sink, *saveDestination_,
                                                               checkedOnly);
            return std::make_unique<SavingOperation>(session_, sink, *saveDestination_,
                                                     checkedOnly);
        },
        &refusal);
    // Refused before starting: the adopted pointer is cleared and the dialog deleted, as in
    // BuildTree.
    if (!started) {
        operationDlg_ = nullptr;
        delete dialog;
        Tell(refusal, Information, static_cast<int>(Icon::Information));
        return;
    }
    dialog->show();
    RefreshCommands();
}

// ---- Process log ------------------------------------------------------------------

void CMainFrame::ClearProcessLog() {
    // Clearing resets the model, whose signal also refreshes the commands.
    if (!logModel_->Empty())
        logModel_->Clear();
    RefreshCommands();
}

void CMainFrame::SaveProcessLog() {
    if (logModel_->Empty())
        return;
    const std::tm now = LocalNow();
    // The report name is built from the local time now and used only in the confirmation text; the
    // user names the file.
    const QString reportName = QString::fromStdString(ProcessLogReportName(now));
    const QString path = questions_.ChooseSaveFile(
        this, QStringLiteral("Save Process Log"),
        QDir(lastFolder_).filePath(QString::fromLatin1(ProcessLogTexts::DefaultFileName)),
        QStringLiteral("Text File (*.txt);;All Files (*.*)"));
    if (path.isEmpty())
        return;
    std::string error;
    if (!logModel_->Log().Save(path.toStdString(), session_.ImageFilePath, &error)) {
        // The error text is not shown; a fixed message is told instead.
        Tell(QString::fromLatin1(ProcessLogTexts::SaveFailed),
             QString::fromLatin1(ProcessLogTexts::SaveFailedCaption), static_cast<int>(Icon::None));
        return;
    }
    lastFolder_ = QFileInfo(path).absolutePath();
    Tell(reportName + QString::fromLatin1(ProcessLogTexts::SavedAfter), Information,
         static_cast<int>(Icon::Information));
}

// ---- Help, tips, themes -------------------------------------------------------------

void CMainFrame::ShowTipOfTheDay() {
    // The help folder may be empty when no help pages are found; LoadTips is given it as it is.
    CTipDlg dialog(LoadTips(HelpFolder()), this);
    dialog.exec();
}

void CMainFrame::ShowHelp(const QString& topic) {
    // One help window is made on first use and reused for every later topic.
    if (!help_)
        help_ = new CHelpWindow(this);
    help_->ShowTopic(topic);
    help_->show();
    help_->raise();
}

void CMainFrame::ShowAbout() {
    CAboutDlg dialog(this);
    dialog.exec();
}

void CMainFrame::SetTheme(Theme theme) {
    ApplyTheme(theme);
    const Command commands[] = {Command::ThemeOffice2000, Command::ThemeOffice2003,
                                Command::ThemeOfficeXP, Command::ThemeNativeXP};
    // Indexed by the enum's value, so commands must list the themes in Theme's order.
    Action(commands[static_cast<int>(theme)])->setChecked(true);
}

void CMainFrame::StartUp() {
    // Both are queued to the event loop so they appear after the main window, and both are queued
    // when both settings ask for them.
    if (TipsAtStartUp())
        QTimer::singleShot(0, this, &CMainFrame::ShowTipOfTheDay);
    if (WizardAtStartUp() != 0)
        QTimer::singleShot(0, this, &CMainFrame::RunWizard);
}

// ---- Exit ---------------------------------------------------------------------------

bool CMainFrame::RunExitSequence() {
    // A running tree build blocks exit until the user stops it.
    if (session_.run.TreeBuildRunning.load() != 0) {
        Tell(ExitTexts::StopFirst, Information, static_cast<int>(Icon::Information));
        return false;
    }
    if (view_->HasItems()) {
        // Yes saves and then goes on to the exit question whatever the save's result; Cancel ends
        // the exit here.
        switch (questions_.AskWithCancel(this, ExitTexts::SaveScan, Confirmation, Icon::Question)) {
        case QuestionService::Answer::Yes:
            SaveScanInformation();
            break;
        case QuestionService::Answer::Cancel:
            return false;
        case QuestionService::Answer::No:
            break;
        }
    }
    // The final yes or no decides whether the window closes.
    return questions_.Ask(this, ExitTexts::ReallyExit, Confirmation, Icon::Question);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // exitConfirmed_ skips the questions on any later close once they have been answered.
    if (!exitConfirmed_ && !RunExitSequence()) {
        event->ignore();
        return;
    }
    exitConfirmed_ = true;
    // Another operation than a tree build may still run: it is aborted, and
    // the window waits for its worker before it goes.
    delete operationDlg_.data();
    // The help window is closed too, since it is a separate top-level window.
    if (help_)
        help_->close();
    event->accept();
}

} // namespace qnfat::shell
