#pragma once
// The progress dialog that drives every long operation: it creates the
// operation object with its worker bridge as the event sink, starts it (the
// run-state words are set before the worker exists), paints the progress the
// worker left on a timer, and runs the abort question: the worker waits at its
// next unit of work while the question is shown (the Ziza Ruvize's keeps
// running), "No" lets it go on, "Yes" aborts it. The dialog owns its worker;
// closing or rejecting it asks for the abort, and it ends only when the
// worker has ended.
#include <QDialog>
#include <QString>
#include <functional>
#include <memory>

#include "core/Events.h"
#include "flow/Operation.h"
#include "shell/workers/OperationRunner.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace qnfat {
class Session;
}

namespace qnfat::shell {

class QuestionService;

struct OperationTexts {
    QString caption; // the window title; the product's dialogs mostly have none
    QString waitText = QStringLiteral("Please wait...");
    QString processingText = QStringLiteral("Processing :");
    QString firstLabel;  // what runs, until the phase changes it
    QString abortButton; // empty: the dialog has none
    // Shown once the worker has ended after a confirmed abort, for operations
    // that do not tell it themselves.
    QString abortedMessage;
    QString abortedCaption = QStringLiteral("Information");
};

class COperationDlg : public QDialog {
    Q_OBJECT
  public:
    using Factory = std::function<std::unique_ptr<Operation>(EventSink&)>;

    COperationDlg(Session& session, QuestionService& questions, OperationTexts texts,
                  QWidget* parent = nullptr);
    ~COperationDlg() override;

    // Creates and starts the operation and its worker. False with the reason
    // when the session runs another operation.
    bool Begin(const Factory& make, QString* refusal = nullptr);

    // The abort button, the Stop command, the close box.
    void AskAbort();

    bool Running() const { return runner_.Running(); }
    bool Asking() const { return asking_; }
    Operation* CurrentOperation() const { return op_.get(); }
    OperationRunner& Runner() { return runner_; }

    // Called on the user-interface thread once the worker has ended, after the
    // abort message; the dialog closes afterwards.
    std::function<void(const OperationOutcome&)> onEnded;
    // The build's running totals, when they changed (status bar).
    std::function<void(const OperationRunner::Totals&)> onTotals;

    // The close box and Escape: ask for the abort while the worker runs.
    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;
    // Paints one progress report; CFileScanDlg enables its bar by the phase.
    virtual void ShowProgress(const Progress& progress);

    QLabel* phaseLabel_ = nullptr;
    QLabel* detailLabel_ = nullptr;
    QLabel* percentLabel_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QPushButton* abortButton_ = nullptr;

  private:
    void Tick();
    void Ended(const OperationOutcome& outcome);
    void Finish(const OperationOutcome& outcome);

    Session& session_;
    QuestionService& questions_;
    OperationTexts texts_;
    OperationRunner runner_;
    std::unique_ptr<Operation> op_;
    QTimer* timer_ = nullptr;
    bool asking_ = false;
    bool ended_ = false;
    bool endedWhileAsking_ = false;
    OperationRunner::Totals lastTotals_;
};

// The folder-tree build's dialog: "Searching for Root Directory  Entries",
// the bar disabled until clusters are read. It has no abort button of its own
// in the product: the main window's Stop command (F4) aborts; F4 also works
// while the dialog has the focus, and its Stop button runs the same command.
class CFileScanDlg final : public COperationDlg {
    Q_OBJECT
  public:
    CFileScanDlg(Session& session, QuestionService& questions, QWidget* parent = nullptr);

  protected:
    void ShowProgress(const Progress& progress) override;
};

} // namespace qnfat::shell
