/*
 * Runs a long operation behind a non-modal progress window. Begin has the factory create the
 * operation with the runner as its event sink, starts it, launches the worker and starts a timer.
 * Tick then takes the latest report and totals from the runner. The runner's end callback reaches
 * Ended, which leaves finishing to AskAbort while a question is open; Finish paints the last
 * report, stops the timer, marks the dialog ended and accepts it. Until then, reject and
 * closeEvent turn into the abort question instead of closing. CFileScanDlg supplies the tree
 * build's texts, an F4 shortcut and a bar that stays disabled until the first report is painted.
 */
#include "shell/dialogs/OperationDialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "core/Session.h"
#include "shell/app/QuestionService.h"

namespace qnfat::shell {

namespace {
// Phases not listed give an empty string, which ShowProgress takes as "keep the current label";
// both saving phases share one text.
QString PhaseText(Phase phase) {
    switch (phase) {
    case Phase::FolderSearch:
        return QStringLiteral("Searching for Root Directory  Entries");
    case Phase::Ordering:
        return QStringLiteral("Ordering the folders found");
    case Phase::FatValidation:
        return QStringLiteral("Validating the FAT");
    case Phase::TreeBuild:
        return QStringLiteral("Making the tree structure");
    case Phase::Saving:
    case Phase::TracedSaving:
        return QStringLiteral("Saving files and folders");
    default:
        return {};
    }
}
} // namespace

COperationDlg::COperationDlg(Session& session, QuestionService& questions, OperationTexts texts,
                             QWidget* parent)
    : QDialog(parent), session_(session), questions_(questions), texts_(std::move(texts)) {
    setObjectName(QStringLiteral("OperationDialog"));
    setWindowTitle(texts_.caption.isEmpty() ? QStringLiteral("Quarnel FAT") : texts_.caption);
    setModal(false);

    auto* wait = new QLabel(texts_.waitText, this);
    QFont bold = wait->font();
    bold.setBold(true);
    wait->setFont(bold);
    auto* processing = new QLabel(texts_.processingText, this);
    phaseLabel_ = new QLabel(texts_.firstLabel, this);
    phaseLabel_->setObjectName(QStringLiteral("phaseLabel"));
    detailLabel_ = new QLabel(this);
    detailLabel_->setObjectName(QStringLiteral("detailLabel"));
    // Plain text, so a file name holding markup characters is shown as written.
    detailLabel_->setTextFormat(Qt::PlainText);
    detailLabel_->setMinimumWidth(380);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("progressBar"));
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    // The product's bars are blue whatever the theme.
    QPalette barPalette = bar_->palette();
    barPalette.setColor(QPalette::Highlight, QColor(0x1e, 0x6f, 0xd9));
    bar_->setPalette(barPalette);
    percentLabel_ = new QLabel(QStringLiteral("0 %"), this);
    percentLabel_->setObjectName(QStringLiteral("percentLabel"));
    // Sized to the widest text, "100 %", plus a margin, so the label keeps its width as the
    // percentage grows.
    percentLabel_->setMinimumWidth(percentLabel_->fontMetrics().horizontalAdvance("100 %") + 8);

    auto* top = new QHBoxLayout;
    top->addWidget(processing);
    top->addWidget(phaseLabel_, 1);
    auto* barRow = new QHBoxLayout;
    barRow->addWidget(bar_, 1);
    barRow->addWidget(percentLabel_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(wait);
    layout->addLayout(top);
    layout->addWidget(detailLabel_);
    layout->addLayout(barRow);
    if (!texts_.abortButton.isEmpty()) {
        abortButton_ = new QPushButton(texts_.abortButton, this);
        abortButton_->setObjectName(QStringLiteral("abortButton"));
        connect(abortButton_, &QPushButton::clicked, this, &COperationDlg::AskAbort);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        buttons->addWidget(abortButton_);
        layout->addLayout(buttons);
    }
    setMinimumWidth(460);

    // A few dozen paints a second at most, whatever the worker reports.
    timer_ = new QTimer(this);
    // 40 ms allows at most 25 paints a second.
    timer_->setInterval(40);
    connect(timer_, &QTimer::timeout, this, &COperationDlg::Tick);

    // The runner reports the worker's end here; Ended decides whether to finish now or after an
    // open question.
    runner_.onEnded = [this](const OperationOutcome& outcome) { Ended(outcome); };
}

COperationDlg::~COperationDlg() {
    // The worker uses the operation object: it ends before the object goes.
    runner_.Shutdown();
}

bool COperationDlg::Begin(const Factory& make, QString* refusal) {
    // The runner is the operation's event sink, so the worker's reports land where Tick collects
    // them.
    op_ = make(runner_);
    std::string reason;
    // A null operation or a refused Start leaves no operation behind; for a null one the refusal
    // text is empty.
    if (!op_ || !op_->Start(&reason)) {
        if (refusal)
            *refusal = QString::fromStdString(reason);
        op_.reset();
        return false;
    }
    // The worker is launched only after Start succeeded, and polling starts once the worker
    // exists.
    runner_.Launch(*op_);
    timer_->start();
    return true;
}

void COperationDlg::AskAbort() {
    // Nothing to ask without a running worker, while a question is already open (F4 pressed
    // again), or once an abort was confirmed.
    if (!op_ || !runner_.Running() || asking_ || op_->AbortConfirmed())
        return;
    // While asking_ is true, an end report only sets endedWhileAsking_ instead of closing the
    // dialog under the question.
    asking_ = true;
    // Pause holds the worker and returns the question's text, caption and icon kind.
    const Question q = op_->Pause();
    const bool yes = questions_.Ask(
        this, QString::fromStdString(q.text), QString::fromStdString(q.caption),
        q.informationIcon ? QuestionService::Icon::Information : QuestionService::Icon::Question);
    asking_ = false;
    if (yes) {
        op_->Abort();
        // Keeps a second abort from being offered while the worker winds down.
        if (abortButton_)
            abortButton_->setEnabled(false);
    } else {
        op_->Resume();
    }
    // A worker that keeps running while asked (the Ziza Ruvize) may have
    // ended meanwhile: the answer only set its word, and the dialog ends now.
    if (endedWhileAsking_) {
        endedWhileAsking_ = false;
        // The outcome is read from the operation, since the one Ended received was not kept.
        Finish(op_->Outcome());
    }
}

void COperationDlg::reject() {
    // Once ended, Escape closes as usual; before that it turns into the abort question and the
    // dialog stays open.
    if (ended_) {
        QDialog::reject();
        return;
    }
    AskAbort();
}

void COperationDlg::closeEvent(QCloseEvent* event) {
    if (ended_) {
        QDialog::closeEvent(event);
        return;
    }
    // Ignoring the event keeps the window up; it closes later through Finish's accept.
    event->ignore();
    AskAbort();
}

void COperationDlg::ShowProgress(const Progress& progress) {
    // Out-of-range reports are pinned: 130 paints 100 %, -5 paints 0 %.
    const int percent = std::clamp(progress.percent, 0, 100);
    bar_->setValue(percent);
    percentLabel_->setText(QStringLiteral("%1 %").arg(percent));
    if (const QString phase = PhaseText(progress.phase); !phase.isEmpty())
        phaseLabel_->setText(phase);
    // An empty detail keeps the previous one; a long one is cut in the middle to the label's
    // width, so both ends of a path stay visible.
    if (!progress.detail.empty())
        detailLabel_->setText(detailLabel_->fontMetrics().elidedText(
            QString::fromStdString(progress.detail), Qt::ElideMiddle, detailLabel_->width()));
}

void COperationDlg::Tick() {
    if (std::optional<Progress> p = runner_.TakeProgress())
        ShowProgress(*p);
    if (onTotals) {
        const OperationRunner::Totals t = runner_.CurrentTotals();
        // onTotals fires only when one of the five counts differs from the last ones sent.
        if (t.entries != lastTotals_.entries || t.bytes != lastTotals_.bytes ||
            t.files != lastTotals_.files || t.folders != lastTotals_.folders ||
            t.entriesSeen != lastTotals_.entriesSeen) {
            lastTotals_ = t;
            onTotals(t);
        }
    }
}

void COperationDlg::Ended(const OperationOutcome& outcome) {
    if (asking_) {
        endedWhileAsking_ = true;
        return;
    }
    Finish(outcome);
}

void COperationDlg::Finish(const OperationOutcome& outcome) {
    // The last waiting report is painted before the timer stops, so the bar shows where the worker
    // ended.
    Tick();
    timer_->stop();
    // Set before accept, so reject and closeEvent let the dialog go from here on.
    ended_ = true;
    // Shown only for an aborted outcome with a non-empty text; CFileScanDlg gives none.
    if (outcome.kind == OutcomeKind::Aborted && !texts_.abortedMessage.isEmpty())
        questions_.Tell(this, texts_.abortedMessage, texts_.abortedCaption,
                        QuestionService::Icon::Information);
    if (onEnded)
        onEnded(outcome);
    accept();
}

CFileScanDlg::CFileScanDlg(Session& session, QuestionService& questions, QWidget* parent)
    : COperationDlg(session, questions,
                    OperationTexts{QStringLiteral("Quarnel FAT"),
                                   QStringLiteral("Please wait..."),
                                   QStringLiteral("Processing :"),
                                   QStringLiteral("Searching for Root Directory  Entries"),
                                   QStringLiteral("&Stop (F4)"),
                                   {},
                                   QStringLiteral("Information")},
                    parent) {
    setObjectName(QStringLiteral("CFileScanDlg"));
    bar_->setEnabled(false);
    // F4 works while this dialog's window has the focus and asks the same question as the Stop
    // button.
    auto* stop = new QShortcut(QKeySequence(Qt::Key_F4), this);
    connect(stop, &QShortcut::activated, this, &COperationDlg::AskAbort);
}

void CFileScanDlg::ShowProgress(const Progress& progress) {
    // Clusters are being read: from here on the bar means something. The
    // reports are coalesced, so a later phase may be the first one painted.
    bar_->setEnabled(true);
    COperationDlg::ShowProgress(progress);
}

} // namespace qnfat::shell
