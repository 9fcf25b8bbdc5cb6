#pragma once
// The help pages (HTML under data/help, one file per topic) in a window of
// their own, and the about box.
#include <QDialog>
#include <QWidget>

class QTextBrowser;

namespace qnfat::shell {

class CHelpWindow final : public QWidget {
    Q_OBJECT
  public:
    explicit CHelpWindow(QWidget* parent = nullptr);
    // Shows a topic such as "fathowtorecoverdata.htm" ("index.html": the contents).
    // False when the help folder or the page is missing (the window then says so).
    bool ShowTopic(const QString& topic);
    QString CurrentTopic() const;
    QTextBrowser* Browser() const { return browser_; }

  private:
    QTextBrowser* browser_ = nullptr;
};

namespace HelpTopics {
inline constexpr const char* Contents = "index.html";
inline constexpr const char* HowToRecover = "fathowtorecoverdata.htm";
inline constexpr const char* Features = "features.htm";
inline constexpr const char* ContactUs = "contact.htm";
inline constexpr const char* Faq = "faq.htm";
} // namespace HelpTopics

// "About us": the program's picture, name and version; a click anywhere closes it.
class CAboutDlg final : public QDialog {
    Q_OBJECT
  public:
    explicit CAboutDlg(QWidget* parent = nullptr);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
};

} // namespace qnfat::shell
