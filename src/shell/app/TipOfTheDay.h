#pragma once
// Tip of the day: the tips are the lines of "stips.txt" in the help folder,
// created with the one support tip when it is missing. The dialog keeps its
// own "show at start-up" setting and where it left off.
#include <QDialog>
#include <QStringList>

class QCheckBox;
class QLabel;

namespace qnfat::shell {

inline constexpr const char* DefaultTip =
    "Need help with a recovery? Call Quarnel FAT technical support on +1 555 0100 "
    "(Monday to Friday, 9 am to 5 pm): our engineers walk you through it.";

// "stips.txt" in `helpFolder`. Creates it with the default tip when no file of
// that name exists (or the name is a folder, which is then left alone and the
// default tip used). Never returns an empty list.
QStringList LoadTips(const QString& helpFolder);

bool TipsAtStartUp();

class CTipDlg final : public QDialog {
    Q_OBJECT
  public:
    explicit CTipDlg(const QStringList& tips, QWidget* parent = nullptr);
    void done(int result) override;
    void NextTip();
    QString CurrentTip() const;

  private:
    QStringList tips_;
    int current_ = 0;
    QLabel* tip_ = nullptr;
    QCheckBox* atStartUp_ = nullptr;
};

} // namespace qnfat::shell
