#pragma once
// The main window: menu bar, the "Standard" toolbar, the recovery view in the
// centre, the "Process Log" pane at the bottom and the five-pane status bar.
// It runs the commands of the menus and toolbar under their enable rules,
// starts every long operation under its progress dialog, turns the
// operations' notices into log rows and runs the exit sequence.
#include <QMainWindow>
#include <QPointer>
#include <map>
#include <memory>

#include "core/Events.h"
#include "fat/Selection.h"
#include "flow/LogRows.h"
#include "flow/Operation.h"
#include "shell/app/AppSetup.h"
#include "shell/workers/OperationRunner.h"

class QAction;
class QActionGroup;
class QLabel;
class QProgressBar;
class QToolBar;

namespace qnfat {
class Session;
class SaveDestination;
} // namespace qnfat

namespace qnfat::shell {

class CFileScanDlg;
class CHelpWindow;
class COperationDlg;
class CRecoveryView;
class ProcessLogModel;
class ProcessLogPane;
class QuestionService;

class CMainFrame final : public QMainWindow {
    Q_OBJECT
  public:
    enum class Command {
        RunWizard,
        OpenScanInfo,
        OpenFoundDrive,
        OpenDiskOrImage,
        Exit,
        Find,
        FindNext,
        SaveChecked,
        SaveAll,
        SaveScanInfo,
        Stop,
        ZizaRuvize,
        ClearLog,
        SaveLog,
        ToolbarStandard,
        ToolbarTiny,
        ToolbarSmall,
        ToolbarNormal,
        ToolbarLarge,
        StatusBar,
        LargeIcons,
        SmallIcons,
        List,
        Details,
        Preview,
        ThemeOffice2000,
        ThemeOffice2003,
        ThemeOfficeXP,
        ThemeNativeXP,
        HelpContents,
        TipOfTheDay,
        Features,
        ContactUs,
        Faq,
        AboutUs,
    };

    // The session and the question service outlive the window.
    CMainFrame(Session& session, QuestionService& questions, QWidget* parent = nullptr);
    ~CMainFrame() override;

    // After the window is shown: the tip of the day and the wizard, as the
    // settings ask.
    void StartUp();

    // The command line's SOURCE: an image file or device, or a saved
    // ".qs3"/".qf3" file, opened as the File menu opens it.
    bool OpenSource(const QString& path);

    // The commands (also reachable through Action()).
    void OpenDiskOrImage();
    void OpenFoundLogicalDrive();
    void RunWizard();
    void ZizaRuvize();
    bool BuildTree();
    void Stop();
    void SaveAll() { RunSave(false); }
    void SaveChecked() { RunSave(true); }
    bool OpenScanInformation();
    bool OpenScanFile(const QString& path);
    bool SaveScanInformation();
    void ClearProcessLog();
    void SaveProcessLog();
    void ShowTipOfTheDay();
    void ShowHelp(const QString& topic);
    void ShowAbout();
    void SetTheme(Theme theme);
    void SetToolbarSize(int size); // 0 tiny .. 3 large

    // The exit sequence; true when the window may close.
    bool RunExitSequence();

    // Applies every command's enable rule now (a timer does it too).
    void RefreshCommands();

    QAction* Action(Command command) const;
    ProcessLogModel& LogModel() const { return *logModel_; }
    ProcessLogPane* LogPane() const { return logPane_; }
    CRecoveryView* View() const { return view_; }
    QToolBar* Toolbar() const { return toolbar_; }
    // The status bar's panes 0 to 4.
    QLabel* Pane(int pane) const;
    bool StatusProgressShown() const;
    // The progress dialog that runs now, if any (the tree build's is also
    // FileScanDialog()).
    COperationDlg* OperationDialog() const;
    CFileScanDlg* FileScanDialog() const;
    bool OperationRunning() const;
    bool CapsLockOn() const { return capsLock_; }

    // Adds the process-log rows of a notice (the user-interface thread only).
    void LogNotice(const Notice& notice);

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void CreateActions();
    void CreateMenus();
    void CreateToolbar();
    void CreateStatusBar();
    QAction* AddAction(Command command, const QString& text, const QString& prompt,
                       const QKeySequence& shortcut = {});
    void Tell(const QString& text, const QString& caption, int icon /* QuestionService::Icon */);
    void ShowMessage(const UserMessage& message);
    // Wires a progress dialog to the window's log and message boxes.
    void Adopt(COperationDlg* dialog);
    void OperationEnded();
    void TreeBuildEnded(const OperationOutcome& outcome);
    void ShowTotals(const OperationRunner::Totals& totals);
    void RemoveStatusProgress();
    void RunSave(bool checkedOnly);
    // Opens the source a reopened scan came from (asks for the image file).
    bool AttachSourceOfScan();
    void LogVolumeChosen(int disk);

    Session& session_;
    QuestionService& questions_;
    std::unique_ptr<ProcessLogModel> logModel_;
    ProcessLogPane* logPane_ = nullptr;
    CRecoveryView* view_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    std::map<Command, QAction*> actions_;
    QActionGroup* toolbarSizes_ = nullptr;
    QActionGroup* listModes_ = nullptr;
    QActionGroup* themes_ = nullptr;
    QLabel* panes_[5] = {};
    QProgressBar* statusProgress_ = nullptr;
    QPointer<COperationDlg> operationDlg_;
    bool fileScanRunning_ = false;
    QPointer<CHelpWindow> help_;
    std::unique_ptr<SaveDestination> saveDestination_;
    LogContext logContext_;
    QString lastFolder_;
    bool exitConfirmed_ = false;
    bool capsLock_ = false;
    SelectionTotals totals_; // of the view's checks, kept by SelectionChanged
};

} // namespace qnfat::shell
