/*
 * Implements the question service with real Qt dialogs: every box goes through Show, which builds
 * a modal QMessageBox with the mapped icon, buttons and default button and returns the button
 * clicked, and the three box methods turn that result into their own answers, while the choosers
 * hand straight to QFileDialog's static functions.
 */
#include "shell/app/QuestionService.h"

#include <QFileDialog>
#include <QMessageBox>

namespace qnfat::shell {

namespace {
QMessageBox::Icon BoxIcon(QuestionService::Icon icon) {
    switch (icon) {
    case QuestionService::Icon::None:
        return QMessageBox::NoIcon;
    case QuestionService::Icon::Information:
        return QMessageBox::Information;
    case QuestionService::Icon::Question:
        return QMessageBox::Question;
    case QuestionService::Icon::Warning:
        return QMessageBox::Warning;
    case QuestionService::Icon::Critical:
        return QMessageBox::Critical;
    }
    // Reached only for a value outside the enum's five members, which then gets no icon.
    return QMessageBox::NoIcon;
}

int Show(QWidget* parent, const QString& text, const QString& caption, QuestionService::Icon icon,
         QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) {
    QMessageBox box(BoxIcon(icon), caption, text, buttons, parent);
    box.setDefaultButton(defaultButton);
    // exec blocks until the box closes and returns the StandardButton that was pressed.
    return box.exec();
}
} // namespace

bool BoxQuestionService::Ask(QWidget* parent, const QString& text, const QString& caption,
                             Icon icon) {
    // No is the default button, so pressing Enter without choosing answers false.
    return Show(parent, text, caption, icon, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

QuestionService::Answer BoxQuestionService::AskWithCancel(QWidget* parent, const QString& text,
                                                          const QString& caption, Icon icon) {
    switch (Show(parent, text, caption, icon,
                 QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes)) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    // Anything but Yes or No, such as Cancel or closing the box, counts as Cancel.
    default:
        return Answer::Cancel;
    }
}

void BoxQuestionService::Tell(QWidget* parent, const QString& text, const QString& caption,
                              Icon icon) {
    Show(parent, text, caption, icon, QMessageBox::Ok, QMessageBox::Ok);
}

QString BoxQuestionService::ChooseFolder(QWidget* parent, const QString& caption,
                                         const QString& startFolder) {
    // QFileDialog returns an empty string when the user cancels, which is what the interface
    // promises.
    return QFileDialog::getExistingDirectory(parent, caption, startFolder);
}

QString BoxQuestionService::ChooseOpenFile(QWidget* parent, const QString& caption,
                                           const QString& startFolder, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, caption, startFolder, filter);
}

QString BoxQuestionService::ChooseSaveFile(QWidget* parent, const QString& caption,
                                           const QString& suggestedPath, const QString& filter) {
    // The dialog asks before it replaces an existing file.
    return QFileDialog::getSaveFileName(parent, caption, suggestedPath, filter);
}

} // namespace qnfat::shell
