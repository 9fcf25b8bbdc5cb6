// Start-up and the main window: the single-instance lock, the settings, the
// tips file, the commands' texts, shortcuts and toolbar order, the status bar,
// the help pages, the about box and the themes.
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QStyle>
#include <QTextBrowser>
#include <QToolBar>
#include <QtTest>

#include "ShellFixture.h"
#include "shell/app/AppSetup.h"
#include "shell/app/HelpWindow.h"
#include "shell/app/TipOfTheDay.h"
#include "shell/browser/RecoveryView.h"

using namespace qnfat;
using namespace qnfat::shell;
using namespace qnfat::shell::test;
using Command = CMainFrame::Command;

// Qt Test runs each private slot below as a test, initTestCase first; each test that needs a main
// window makes its own Window, with a fresh Session and scripted question service, so tests share
// only the lock file, the settings and the application-wide palette and style.
class MainWindowTest : public QObject {
    Q_OBJECT
  private slots:
    // If this slot fails, Qt Test skips every later slot, so the lock and the settings below are
    // only touched when the environment points at the test's folders.
    void initTestCase() {
        // The test's own folders (set by CTest), never the user's.
        QVERIFY(qEnvironmentVariable("XDG_RUNTIME_DIR").contains("/home/tst_mainwindow"));
    }

    // A second instance finds the lock taken; once the first ends it may start.
    void singleInstance() {
        // Held through a unique_ptr so that reset() can end the first owner in mid-test; the
        // second object's two Acquire calls show that the lock is held only while its owner lives
        // and that a refused Acquire may be retried on the same object.
        auto first = std::make_unique<SingleInstance>();
        QCOMPARE(first->Acquire(), SingleInstance::State::Acquired);
        QVERIFY(first->LockPath().endsWith("/GlobalMutexQN-FAT.lock"));
        QVERIFY(first->LockPath().startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR")));
        SingleInstance second;
        QCOMPARE(second.Acquire(), SingleInstance::State::AlreadyRunning);
        first.reset();
        QCOMPARE(second.Acquire(), SingleInstance::State::Acquired);
    }

    // "QN_FAT_StartUp" of "QN_FAT_Wizard", 0 while absent.
    void wizardSetting() {
        // Expects 0 because the key is absent in a fresh settings store; the test writes 0 back at
        // its end, which also reads as 0.
        QCOMPARE(WizardAtStartUp(), 0);
        SetWizardAtStartUp(1);
        QCOMPARE(WizardAtStartUp(), 1);
        // A raw QSettings with organization and application "QN_FAT" checks the stored "group/key"
        // path itself, not just the round trip through the two helpers.
        QSettings raw("QN_FAT", "QN_FAT");
        QCOMPARE(raw.value("QN_FAT_Wizard/QN_FAT_StartUp").toInt(), 1);
        SetWizardAtStartUp(0);
    }

    // A missing "stips.txt" is made with the support tip; a folder of that
    // name is left alone and the tip still shows.
    void tips() {
        // A new empty folder, so LoadTips finds no tips file and has to write one.
        qnfat::test::TempDir dir;
        const QString folder = QString::fromStdString(dir.path());
        QCOMPARE(LoadTips(folder), QStringList{DefaultTip});
        QFile file(folder + "/stips.txt");
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The written file holds the default tip followed by one newline.
        QCOMPARE(file.readAll(), QByteArray(DefaultTip) + "\n");
        file.close();
        QVERIFY(QFile::remove(folder + "/stips.txt"));
        // A folder named like the file makes both reading and writing it fail; LoadTips still
        // returns the default tip, not an empty list.
        QVERIFY(QDir(folder).mkdir("stips.txt"));
        QCOMPARE(LoadTips(folder), QStringList{DefaultTip});

        // The tips start on by default; clearing the dialog's check box and then rejecting it
        // turns them off, so the choice is stored even when the dialog is rejected.
        QVERIFY(TipsAtStartUp());
        CTipDlg dialog({"one", "two"});
        QCOMPARE(dialog.CurrentTip(), QString("one"));
        dialog.NextTip();
        QCOMPARE(dialog.CurrentTip(), QString("two"));
        dialog.findChild<QCheckBox*>()->setChecked(false);
        dialog.reject();
        QVERIFY(!TipsAtStartUp());
    }

    // Texts, shortcuts and status prompts of the commands.
    void commands_data() {
        // One row per command; commands() reads these columns by name with QFETCH, so each type
        // here must match its QFETCH there. The command is stored as an int and cast back, and an
        // empty QKeySequence means the command has no shortcut.
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QKeySequence>("shortcut");
        QTest::newRow("wizard") << int(Command::RunWizard) << "Run &Wizard"
                                << QKeySequence("Ctrl+W");
        QTest::newRow("open") << int(Command::OpenScanInfo) << "Open Scan Information"
                              << QKeySequence("Ctrl+O");
        QTest::newRow("found") << int(Command::OpenFoundDrive) << "Open found &Logical Drive"
                               << QKeySequence("Ctrl+Shift+O");
        QTest::newRow("exit") << int(Command::Exit) << "E&xit" << QKeySequence("Alt+F4");
        QTest::newRow("find") << int(Command::Find) << "&Find" << QKeySequence("Ctrl+F");
        QTest::newRow("next") << int(Command::FindNext) << "Find Next" << QKeySequence("F3");
        QTest::newRow("checked") << int(Command::SaveChecked) << "Save Checked"
                                 << QKeySequence("Ctrl+S");
        QTest::newRow("all") << int(Command::SaveAll) << "Save All" << QKeySequence("Ctrl+Shift+S");
        QTest::newRow("scan") << int(Command::SaveScanInfo) << "Save Scan Information"
                              << QKeySequence("Ctrl+I");
        QTest::newRow("stop") << int(Command::Stop) << "Stop" << QKeySequence("F4");
        QTest::newRow("tracer") << int(Command::ZizaRuvize) << "File &Tracer"
                                << QKeySequence("Ctrl+Alt+G");
        QTest::newRow("contents") << int(Command::HelpContents) << "&Contents"
                                  << QKeySequence("F1");
        QTest::newRow("about") << int(Command::AboutUs) << "&About us" << QKeySequence("Ctrl+B");
        QTest::newRow("standard") << int(Command::ToolbarStandard) << "&Standard" << QKeySequence();
        QTest::newRow("tiny") << int(Command::ToolbarTiny) << "&Tiny" << QKeySequence();
        QTest::newRow("status") << int(Command::StatusBar) << "&Status Bar" << QKeySequence();
        QTest::newRow("details") << int(Command::Details) << "&Details" << QKeySequence();
        QTest::newRow("native") << int(Command::ThemeNativeXP) << "Native XP" << QKeySequence();
        QTest::newRow("features") << int(Command::Features) << "Software &Features"
                                  << QKeySequence();
        QTest::newRow("contact") << int(Command::ContactUs) << "C&ontact us" << QKeySequence();
        QTest::newRow("faq") << int(Command::Faq) << "FA&Q" << QKeySequence();
    }
    // Each row gets a fresh window; status tips are only checked to be non-empty here, their exact
    // texts for two commands in emptyWindow.
    void commands() {
        QFETCH(int, command);
        QFETCH(QString, text);
        QFETCH(QKeySequence, shortcut);
        Window w;
        QAction* a = w.frame->Action(Command(command));
        QVERIFY(a);
        QCOMPARE(a->text(), text);
        QCOMPARE(a->shortcut(), shortcut);
        QVERIFY(!a->statusTip().isEmpty());
    }

    // The enable rules of an empty window, and the toolbar's order.
    void emptyWindow() {
        // Nothing has been opened yet, so the commands that need a built tree, a running operation
        // or log rows are expected disabled, while start-up and help commands are enabled.
        Window w;
        QCOMPARE(w.frame->Action(Command::Stop)->statusTip(), QString("Stops running process"));
        QCOMPARE(w.frame->Action(Command::Find)->statusTip(),
                 QString("Finds specified files/folders"));
        for (Command c : {Command::Find, Command::FindNext, Command::SaveChecked, Command::SaveAll,
                          Command::SaveScanInfo, Command::Stop, Command::OpenFoundDrive,
                          Command::ClearLog, Command::SaveLog})
            QVERIFY2(!w.frame->Action(c)->isEnabled(), qPrintable(w.frame->Action(c)->text()));
        for (Command c : {Command::RunWizard, Command::OpenScanInfo, Command::ZizaRuvize,
                          Command::OpenDiskOrImage, Command::Exit, Command::HelpContents})
            QVERIFY2(w.frame->Action(c)->isEnabled(), qPrintable(w.frame->Action(c)->text()));

        // Separators are recorded as "|" so the comparison also fixes where the groups break;
        // texts keep their "&" mnemonics as the actions hold them.
        QStringList order;
        for (QAction* a : w.frame->Toolbar()->actions())
            order << (a->isSeparator() ? "|" : a->text());
        QCOMPARE(order,
                 QStringList({"Run &Wizard", "|", "File &Tracer", "|", "&Find", "Find Next", "|",
                              "Save All", "Save Checked", "|", "Stop", "|", "&Contents"}));
        // The normal toolbar size is the default at 24 pixels; triggering Large gives 32.
        QVERIFY(w.frame->Action(Command::ToolbarNormal)->isChecked());
        QCOMPARE(w.frame->Toolbar()->iconSize(), QSize(24, 24));
        w.frame->Action(Command::ToolbarLarge)->trigger();
        QCOMPARE(w.frame->Toolbar()->iconSize(), QSize(32, 32));
        QCOMPARE(w.frame->Toolbar()->windowTitle(), QString("Standard"));

        // Five panes: the message pane, three wide text panes, Caps Lock.
        const int wide = w.frame->Pane(1)->fontMetrics().horizontalAdvance(QString(66, ' '));
        for (int i = 1; i <= 3; ++i)
            QCOMPARE(w.frame->Pane(i)->minimumWidth(), wide);
        QCOMPARE(w.frame->Pane(4)->text(), QString("CAP"));
        QCOMPARE(static_cast<QWidget*>(w.frame->View()), w.frame->centralWidget());
        QVERIFY(w.frame->Action(Command::ThemeOffice2003)->isChecked());
        // The title carries the build's version text macro, the same one the about box shows.
        QCOMPARE(w.frame->windowTitle(),
                 QString("Quarnel FAT Data Recovery %1").arg(QNFAT_VERSION_TEXT));
    }

    // The Ziza Ruvize is not in this version yet: its command says so plainly.
    void zizaRuvizeSaysSo() {
        Window w;
        // The command runs nothing: it shows exactly one message, which points to "qnfat carve".
        w.frame->Action(Command::ZizaRuvize)->trigger();
        QCOMPARE(w.questions.shown.size(), std::size_t(1));
        QVERIFY(w.questions.shown[0].text.contains("qnfat carve"));
    }

    // Every help topic the menus and pages open exists and opens.
    void helpPages() {
        // An empty help folder would make every topic below fail to open.
        QVERIFY(!HelpFolder().isEmpty());
        CHelpWindow help;
        for (const char* topic :
             {"index.html", "features.htm", "contact.htm", "faq.htm", "fathowtorecoverdata.htm",
              "fathowtorecoverdatafromimage.htm", "fatwizardwindow.htm",
              "fatselectphysicaldrive.htm", "fatselectavolumeforrecovery.htm",
              "fatselectanimagefileforproce.htm", "fatclonedisk.htm", "fatclonewindow.htm",
              "fatdiskimaging.htm", "fatdiskimaging2.htm", "fatfiletracerwizard.htm",
              "fileselectfiletypesforrecovery.htm"}) {
            // ShowTopic returns whether the page opened; the length check over 100 characters
            // rules out a blank page being shown.
            QVERIFY2(help.ShowTopic(topic), topic);
            QCOMPARE(help.CurrentTopic(), QString(topic));
            QVERIFY2(help.Browser()->toPlainText().size() > 100, topic);
        }
        // An unknown topic makes ShowTopic return false.
        QVERIFY(!help.ShowTopic("nosuchpage.htm"));
        QFile tips(HelpFolder() + "/stips.txt");
        QVERIFY(tips.exists());
    }

    void aboutShowsVersion() {
        // The label is found by its object name, so renaming it breaks this lookup.
        CAboutDlg about;
        QVERIFY(about.findChild<QLabel*>("versionLabel")->text().contains(QNFAT_VERSION_TEXT));
    }

    // Office XP is the dark theme; the others are light; all are Fusion.
    void themes() {
        Window w;
        // Themes change the application-wide palette and style, so the checks read QApplication,
        // not the window; lightness runs 0 to 255, and under 128 counts as dark.
        w.frame->Action(Command::ThemeOfficeXP)->trigger();
        QVERIFY(QApplication::palette().color(QPalette::Window).lightness() < 128);
        QCOMPARE(QApplication::style()->name().toLower(), QString("fusion"));
        w.frame->Action(Command::ThemeOffice2000)->trigger();
        QVERIFY(QApplication::palette().color(QPalette::Window).lightness() > 128);
        // The theme actions are exclusive: checking Office 2000 unchecks Office XP.
        QVERIFY(w.frame->Action(Command::ThemeOffice2000)->isChecked());
        QVERIFY(!w.frame->Action(Command::ThemeOfficeXP)->isChecked());
    }
};

// QTEST_MAIN creates the QApplication and runs the slots; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
