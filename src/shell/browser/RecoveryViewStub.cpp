// A stand-in for the folder tree, file list and preview until they join the
// app: an empty area that answers what the main window asks of the view.
#include <QLabel>
#include <QVBoxLayout>

#include "core/Session.h"
#include "shell/browser/RecoveryView.h"

namespace qnfat::shell {

// Keeps only the flags the main window asks about. The layout holds one empty centred label.
struct CRecoveryView::Impl {
    Session& session;
    QuestionService& questions;
    bool loaded = false;
    ListMode mode = ListMode::Details;
    bool preview = true;
};

CRecoveryView::CRecoveryView(Session& session, QuestionService& questions, QWidget* parent)
    : QWidget(parent), impl_(std::make_unique<Impl>(Impl{session, questions})) {
    setObjectName(QStringLiteral("CRecoveryView"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}

CRecoveryView::~CRecoveryView() = default;

// Reload and Clear only flip loaded and announce the change.
void CRecoveryView::Reload() {
    impl_->loaded = true;
    emit SelectionChanged();
}

void CRecoveryView::Clear() {
    impl_->loaded = false;
    emit SelectionChanged();
}

// Answers from the session directly. In tracer mode the traced root must have children; otherwise
// a folder tree must exist.
bool CRecoveryView::HasItems() const {
    if (!impl_->loaded)
        return false;
    if (impl_->session.run.TracerMode.load() == 1)
        return !impl_->session.TracedTreeRoot.children.empty();
    return impl_->session.DirTreeRoot.has_value();
}

// An unloaded view, tracer mode or a missing folder tree give empty totals. Otherwise
// ComputeSelection runs over the session's whole folder tree.
SelectionTotals CRecoveryView::Totals() const {
    if (!impl_->loaded || impl_->session.run.TracerMode.load() == 1 || !impl_->session.DirTreeRoot)
        return {};
    return ComputeSelection(*impl_->session.DirTreeRoot);
}

// Find and FindNext do nothing, and FindDone always answers false.
void CRecoveryView::Find() {}
void CRecoveryView::FindNext() {}
bool CRecoveryView::FindDone() const {
    return false;
}

// The list mode and the preview flag are only stored and read back; nothing on screen changes.
void CRecoveryView::SetListMode(ListMode mode) {
    impl_->mode = mode;
}
CRecoveryView::ListMode CRecoveryView::CurrentListMode() const {
    return impl_->mode;
}
void CRecoveryView::SetPreviewVisible(bool visible) {
    impl_->preview = visible;
}
bool CRecoveryView::PreviewVisible() const {
    return impl_->preview;
}

} // namespace qnfat::shell
