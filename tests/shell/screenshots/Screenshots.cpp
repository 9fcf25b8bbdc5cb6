// Takes screenshots of the app's windows for a person to look at:
//   qnfat_gui_screenshots IMAGE OUTPUT_FOLDER
// Runs the real windows on IMAGE (the sample disk); message boxes are answered
// by the scripted question service so nothing waits for a click.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <cstdio>

#include "../ShellFixture.h"
#include "shell/app/HelpWindow.h"
#include "shell/app/TipOfTheDay.h"
#include "shell/dialogs/FindDialog.h"
#include "shell/dialogs/OperationDialog.h"
#include "shell/models/ProcessLogModel.h"

using namespace qnfat;
using namespace qnfat::shell;
using namespace qnfat::shell::test;

namespace {
QString out;

void Save(QWidget* w, const QString& name) {
    QCoreApplication::processEvents();
    const QString path = QDir(out).filePath(name + ".png");
    if (!w->grab().save(path))
        std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}
} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    RememberSystemPalette();
    if (argc != 3) {
        std::fprintf(stderr, "usage: qnfat_gui_screenshots IMAGE OUTPUT_FOLDER\n");
        return 2;
    }
    const QString image = QString::fromLocal8Bit(argv[1]);
    out = QString::fromLocal8Bit(argv[2]);
    QDir().mkpath(out);

    Window w;
    w.frame->resize(1280, 800);
    w.frame->show();

    // The progress dialog, caught while the folder search runs.
    bool caught = false;
    QObject::connect(&w.frame->LogModel(), &ProcessLogModel::RowsLogged, [&](int first, int) {
        const auto& row = w.frame->LogModel().Log().Rows()[std::size_t(first)];
        if (!caught &&
            row.name == "Processing internal File Structure for FAT Partition Completed") {
            caught = true;
            if (CFileScanDlg* dialog = w.frame->FileScanDialog()) {
                // The worker waits in this call; the dialog's timer paints meanwhile.
                QTest::qWait(100);
                dialog->adjustSize();
                Save(dialog, "operation-dialog");
            }
        }
    });
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<COpenSourceDlg*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        dialog->SetImagePath(image);
        dialog->ReadVolumes();
        Save(dialog, "open-disk-or-image");
        dialog->accept();
    });
    w.frame->OpenDiskOrImage();
    w.WaitIdle();
    w.frame->LogModel().Flush();
    Save(w.frame.get(), "main-window-after-build");

    const struct {
        CMainFrame::Command command;
        const char* name;
    } themes[] = {{CMainFrame::Command::ThemeOffice2000, "theme-office2000"},
                  {CMainFrame::Command::ThemeOffice2003, "theme-office2003"},
                  {CMainFrame::Command::ThemeOfficeXP, "theme-officexp"},
                  {CMainFrame::Command::ThemeNativeXP, "theme-nativexp"}};
    for (const auto& t : themes) {
        w.frame->Action(t.command)->trigger();
        Save(w.frame.get(), t.name);
    }
    w.frame->Action(CMainFrame::Command::ThemeOffice2003)->trigger();

    // Find over the deleted entries: the match's folder is shown, its row in
    // orange, and the preview shows what the deleted picture holds.
    QTimer::singleShot(0, [&] {
        auto* find = qobject_cast<CFindDlg*>(QApplication::activeModalWidget());
        if (!find)
            return;
        find->SetText(QStringLiteral("*.jpg"));
        find->SetIgnoreCase(true);
        find->adjustSize();
        Save(find, "find-dialog");
        find->accept();
    });
    w.frame->Action(CMainFrame::Command::Find)->trigger();
    QTest::qWait(500); // the preview reads on a worker
    Save(w.frame.get(), "find-results-and-preview");

    CTipDlg tip(LoadTips(HelpFolder()), w.frame.get());
    tip.show();
    Save(&tip, "tip-of-the-day");
    CAboutDlg about(w.frame.get());
    about.show();
    Save(&about, "about");
    CHelpWindow help;
    help.ShowTopic(QStringLiteral("fathowtorecoverdata.htm"));
    help.show();
    Save(&help, "help");
    return 0;
}
