#pragma once
// Every message box and file chooser of the app goes through this service, so
// that tests answer them in code instead of waiting for a window.
#include <QString>

class QWidget;

namespace qnfat::shell {

class QuestionService {
  public:
    enum class Icon { None, Information, Question, Warning, Critical };
    enum class Answer { Yes, No, Cancel };

    virtual ~QuestionService() = default;

    // A Yes/No box; true for Yes.
    virtual bool Ask(QWidget* parent, const QString& text, const QString& caption,
                     Icon icon = Icon::Question) = 0;
    // A Yes/No/Cancel box.
    virtual Answer AskWithCancel(QWidget* parent, const QString& text, const QString& caption,
                                 Icon icon = Icon::Question) = 0;
    // A box with one OK button.
    virtual void Tell(QWidget* parent, const QString& text, const QString& caption,
                      Icon icon = Icon::Information) = 0;

    // File choosers; an empty string when the user cancels.
    virtual QString ChooseFolder(QWidget* parent, const QString& caption,
                                 const QString& startFolder) = 0;
    virtual QString ChooseOpenFile(QWidget* parent, const QString& caption,
                                   const QString& startFolder, const QString& filter) = 0;
    virtual QString ChooseSaveFile(QWidget* parent, const QString& caption,
                                   const QString& suggestedPath, const QString& filter) = 0;
};

// The real boxes: QMessageBox and QFileDialog.
class BoxQuestionService final : public QuestionService {
  public:
    bool Ask(QWidget* parent, const QString& text, const QString& caption, Icon icon) override;
    Answer AskWithCancel(QWidget* parent, const QString& text, const QString& caption,
                         Icon icon) override;
    void Tell(QWidget* parent, const QString& text, const QString& caption, Icon icon) override;
    QString ChooseFolder(QWidget* parent, const QString& caption,
                         const QString& startFolder) override;
    QString ChooseOpenFile(QWidget* parent, const QString& caption, const QString& startFolder,
                           const QString& filter) override;
    QString ChooseSaveFile(QWidget* parent, const QString& caption, const QString& suggestedPath,
                           const QString& filter) override;
};

} // namespace qnfat::shell
