#pragma once
// The Find dialog: a pattern with "*" and "?", and the check box that makes
// the comparison ignore the case of ASCII letters. OK is enabled only while
// the pattern holds a character.
#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace qnfat::shell {

class CFindDlg final : public QDialog {
    Q_OBJECT
  public:
    explicit CFindDlg(QWidget* parent = nullptr);

    QString Text() const;
    void SetText(const QString& text);
    bool IgnoreCase() const;
    void SetIgnoreCase(bool on);

    QLineEdit* Edit() const { return edit_; }
    QCheckBox* CaseBox() const { return caseBox_; }
    QPushButton* OkButton() const { return ok_; }

  private:
    QLineEdit* edit_;
    QCheckBox* caseBox_;
    QPushButton* ok_;
};

} // namespace qnfat::shell
