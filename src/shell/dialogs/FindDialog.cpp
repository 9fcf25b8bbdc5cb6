/*
 * Builds the Find dialog: a labelled line edit and a check box on the left, and OK and Cancel
 * stacked on the right. OK starts disabled and follows the edit's text, so OK can accept only a
 * non-empty pattern. The getters and setters read and fill the two fields.
 */
#include "shell/dialogs/FindDialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "shell/browser/BrowserTexts.h"

namespace qnfat::shell {

CFindDlg::CFindDlg(QWidget* parent)
    : QDialog(parent), edit_(new QLineEdit(this)),
      caseBox_(new QCheckBox(BrowserTexts::FindSelectAll, this)),
      ok_(new QPushButton(BrowserTexts::FindOk, this)) {
    setWindowTitle(BrowserTexts::FindCaption);
    setObjectName(QStringLiteral("findDialog"));
    auto* label = new QLabel(BrowserTexts::FindWhat, this);
    // The buddy makes the label's mnemonic move focus to the edit.
    label->setBuddy(edit_);
    auto* cancel = new QPushButton(BrowserTexts::FindCancel, this);
    ok_->setDefault(true);
    ok_->setEnabled(false);

    auto* fields = new QVBoxLayout;
    auto* what = new QHBoxLayout;
    what->addWidget(label);
    what->addWidget(edit_, 1);
    fields->addLayout(what);
    fields->addWidget(caseBox_);
    fields->addStretch(1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(fields, 1);
    layout->addLayout(buttons);

    // setText also emits textChanged, so a pattern filled in through SetText enables OK as well.
    connect(edit_, &QLineEdit::textChanged, this,
            [this](const QString& text) { ok_->setEnabled(!text.isEmpty()); });
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString CFindDlg::Text() const {
    return edit_->text();
}

// Selecting the filled-in text lets typing replace the previous pattern at once.
void CFindDlg::SetText(const QString& text) {
    edit_->setText(text);
    edit_->selectAll();
}

bool CFindDlg::IgnoreCase() const {
    return caseBox_->isChecked();
}

void CFindDlg::SetIgnoreCase(bool on) {
    caseBox_->setChecked(on);
}

} // namespace qnfat::shell
