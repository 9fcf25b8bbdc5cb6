/*
 * Shows the HTML help pages in a window with a text browser and Back, Forward and Contents
 * buttons, and provides the about box with the program's picture, name and version. ShowTopic
 * resolves a topic against HelpFolder and either loads the page or writes a notice into the
 * browser. The Back and Forward buttons start disabled and then follow the browser's history
 * signals.
 */
#include "shell/app/HelpWindow.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "shell/app/AppSetup.h"
#include "shell/resources/Icons.h"

namespace qnfat::shell {

// Qt::Window makes this a top-level window with its own frame, even though the parent still owns
// it.
CHelpWindow::CHelpWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("CHelpWindow"));
    setWindowTitle(QStringLiteral("Quarnel FAT Data Recovery Help"));
    setWindowIcon(ShellIcon(QStringLiteral("qnfat")));
    browser_ = new QTextBrowser(this);
    browser_->setOpenExternalLinks(true);
    auto* back = new QPushButton(QStringLiteral("&Back"), this);
    auto* forward = new QPushButton(QStringLiteral("&Forward"), this);
    auto* contents = new QPushButton(QStringLiteral("&Contents"), this);
    back->setEnabled(false);
    forward->setEnabled(false);
    connect(back, &QPushButton::clicked, browser_, &QTextBrowser::backward);
    connect(forward, &QPushButton::clicked, browser_, &QTextBrowser::forward);
    // The buttons only mirror the browser's history: they are enabled exactly when the browser
    // reports it can go back or forward.
    connect(browser_, &QTextBrowser::backwardAvailable, back, &QPushButton::setEnabled);
    connect(browser_, &QTextBrowser::forwardAvailable, forward, &QPushButton::setEnabled);
    connect(contents, &QPushButton::clicked, this,
            [this] { ShowTopic(QString::fromLatin1(HelpTopics::Contents)); });
    auto* bar = new QHBoxLayout;
    bar->addWidget(back);
    bar->addWidget(forward);
    bar->addWidget(contents);
    bar->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(browser_, 1);
    resize(760, 560);
}

bool CHelpWindow::ShowTopic(const QString& topic) {
    const QString folder = HelpFolder();
    // An empty help folder gives an empty path, which the next check handles the same way as a
    // page that does not exist.
    const QString path = folder.isEmpty() ? QString() : QDir(folder).filePath(topic);
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        // The topic is HTML-escaped because it is placed inside markup that the browser renders.
        browser_->setHtml(
            QStringLiteral("<h2>Help page missing</h2><p>The help page <b>%1</b> was not found. "
                           "The help pages are installed in share/qnfat/help beside the "
                           "program.</p>")
                .arg(topic.toHtmlEscaped()));
        return false;
    }
    // The search path lets relative links and images in a page resolve against the help folder.
    browser_->setSearchPaths({folder});
    browser_->setSource(QUrl::fromLocalFile(path));
    return true;
}

QString CHelpWindow::CurrentTopic() const {
    // Only the file name of the current source, e.g. '/x/help/faq.htm' gives 'faq.htm', which is
    // the form ShowTopic takes.
    return QFileInfo(browser_->source().toLocalFile()).fileName();
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CAboutDlg"));
    setWindowTitle(QStringLiteral("About Quarnel FAT Data Recovery"));
    auto* picture = new QLabel(this);
    picture->setPixmap(ShellIcon(QStringLiteral("qnfat")).pixmap(96, 96));
    auto* name = new QLabel(QStringLiteral("<h2>Quarnel FAT Data Recovery</h2>"), this);
    auto* version = new QLabel(QStringLiteral("Version %1").arg(AppVersion()), this);
    version->setObjectName(QStringLiteral("versionLabel"));
    auto* text = new QLabel(
        QStringLiteral("Recovers files and folders from damaged or formatted FAT16 and FAT32 "
                       "disks, cards and disk images, reading the source only.\n\n"
                       "Click anywhere to close."),
        this);
    text->setWordWrap(true);
    auto* column = new QVBoxLayout;
    column->addWidget(name);
    column->addWidget(version);
    column->addWidget(text, 1);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(picture, 0, Qt::AlignTop);
    layout->addLayout(column, 1);
    // Wrapped text needs its width first; the box then takes the height it needs.
    text->setMinimumWidth(340);
    // SetFixedSize holds the dialog at its layout's size hint, so the wrapped text, at its minimum
    // width, decides the height.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void CAboutDlg::mousePressEvent(QMouseEvent* event) {
    // Only a left click closes the box; other buttons get QDialog's usual handling.
    if (event->button() == Qt::LeftButton)
        accept();
    else
        QDialog::mousePressEvent(event);
}

} // namespace qnfat::shell
