// The tree build, Stop, saving and the scan information files, driven through
// the main window's commands on the damaged sample disk.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QtTest>

#include "ShellFixture.h"
#include "fat/Selection.h"
#include "shell/browser/RecoveryView.h"
#include "shell/dialogs/OperationDialog.h"
#include "shell/models/ProcessLogModel.h"

using namespace qnfat;
using namespace qnfat::shell;
using namespace qnfat::shell::test;
using Command = CMainFrame::Command;
using Answer = QuestionService::Answer;

namespace {
// These are the expected log row names. Paused differs from Started only in the case of
// "internal". Completed and Aborted share the lowercase form. Exact string comparison is what
// tells the start row apart from the pause and end rows.
const QString Started = "Processing Internal File Structure for FAT Partition";
const QString Creating = "Creating Directory Structure for FAT Logical Drive";
const QString Paused = "Processing internal File Structure for FAT Partition";
const QString Completed = "Processing internal File Structure for FAT Partition Completed";
const QString Aborted = "Processing internal File Structure for FAT Partition Aborted";
const QString TreeStarted = "Started making tree structure";
const QString Finished = "Finished making tree structure";
// The trailing space is part of the row name, because RowNames() is compared exactly.
const QString VolumeChosen = "Selected FAT Logical Drive ";

// Looks only at the direct children of the given list and skips entries flagged isListHead.
// Returns true at the first folder whose UTF-8 name starts with "LostFolder[". rfind with position
// 0 only matches at the start, so it works as a prefix test.
bool HasLostFolder(const DirNode& list) {
    for (const DirNode& n : list.children) {
        if (n.isListHead)
            continue;
        if (n.IsFolder() && Utf16ToUtf8(n.name).rfind("LostFolder[", 0) == 0)
            return true;
    }
    return false;
}

// Returns the first direct child, other than an isListHead entry, whose UTF-8 name equals `name`
// exactly. Returns nullptr when there is none.
DirNode* Child(DirNode& list, const std::string& name) {
    for (DirNode& n : list.children)
        if (!n.isListHead && Utf16ToUtf8(n.name) == name)
            return &n;
    return nullptr;
}

// An unopenable file yields the text "<missing>" rather than an empty array. A comparison against
// an empty expected file then still fails, and the failure message shows why.
QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
} // namespace

class TreeBuildTest : public QObject {
    Q_OBJECT
    std::unique_ptr<SampleDisk> disk_;
    // Pairs of (path, content) for the sample disk's files, with "/"-separated paths such as
    // "Music/...". These are the expected output of every save test.
    std::vector<std::pair<std::string, std::string>> live_;

  private slots:
    void initTestCase() {
        disk_ = std::make_unique<SampleDisk>();
        live_ = disk_->LiveFiles();
        // Guards against a sample disk with too few files, which would make the per-file
        // comparisons below pass vacuously.
        QVERIFY(live_.size() >= 6);
    }

    // The File menu's "Open disk or image..." to a tree: the progress dialog
    // runs while the worker logs, and the rows come in the order they happened.
    void buildThroughOpenDialog() {
        Window w;
        bool dialogSeen = false, barWasDisabled = false;
        // Runs for each RowsLogged batch and reads the batch's first row. It only acts on the
        // Started row, so the dialog, bar and action states are sampled while the build is still
        // running, not after WaitIdle.
        connect(&w.frame->LogModel(), &ProcessLogModel::RowsLogged, [&](int first, int) {
            const auto& row = w.frame->LogModel().Log().Rows()[std::size_t(first)];
            if (QString::fromStdString(row.name) == Started) {
                CFileScanDlg* dialog = w.frame->FileScanDialog();
                dialogSeen = dialog && dialog->isVisible();
                auto* bar = dialog ? dialog->findChild<QProgressBar*>("progressBar") : nullptr;
                barWasDisabled = bar && !bar->isEnabled();
                // A second request only brings the open dialog forward.
                QVERIFY(w.frame->BuildTree());
                QCOMPARE(w.frame->FileScanDialog(), dialog);
                // During the run Open is disabled and Stop is enabled. After WaitIdle Stop must be
                // disabled again.
                QVERIFY(!w.frame->Action(Command::OpenDiskOrImage)->isEnabled());
                QVERIFY(w.frame->Action(Command::Stop)->isEnabled());
            }
        });
        QVERIFY(w.BuildThroughMenu(disk_->QPath()));
        QVERIFY(w.WaitIdle());
        QVERIFY(dialogSeen);
        QVERIFY(barWasDisabled);
        // Five rows in this exact order with no Paused row, because Stop was never used in this
        // test.
        QCOMPARE(w.RowNames(), QStringList({VolumeChosen, Started, Creating, Completed, Finished}));
        QVERIFY(w.RowDescriptions()[0].startsWith("Start Sector[2048] Logical Drive Size:"));
        QCOMPARE(w.questions.shown.size(), std::size_t(0));
        QVERIFY(w.session.DirTreeRoot);
        // The damaged sample disk must yield at least one top-level LostFolder[...] folder in the
        // built tree.
        QVERIFY(HasLostFolder(*w.session.DirTreeRoot));
        // The running counter must be back to zero once the window is idle.
        QCOMPARE(w.session.run.TreeBuildRunning.load(), 0u);
        QVERIFY(w.frame->View()->HasItems());
        QVERIFY(w.frame->Pane(0)->text().startsWith("Total Entries Found:"));
        // Nothing has been checked after a fresh build, so the selection pane reports zero files
        // and folders.
        QCOMPARE(w.frame->Pane(1)->text(), QString("Selected 0.00 KB [0 Files && 0 Folders]"));
        QVERIFY(!w.frame->StatusProgressShown());
        QVERIFY(w.frame->FileScanDialog() == nullptr);
        // SaveAll is enabled as soon as a tree exists. SaveChecked stays disabled until a node is
        // checked, as saveChecked shows.
        QVERIFY(w.frame->Action(Command::SaveAll)->isEnabled());
        QVERIFY(!w.frame->Action(Command::SaveChecked)->isEnabled());
        QVERIFY(!w.frame->Action(Command::Stop)->isEnabled());
        QCOMPARE(w.questions.unscripted, 0);
    }

    // Stop while the folder search runs: the worker waits while the question is
    // shown; No lets it go on, Yes ends the search and builds from what it found.
    void stop_data() {
        // closeBox picks the way of stopping: rejecting the progress dialog, or triggering the
        // Stop action. yes is the scripted answer. rows and shown are the expected log names and
        // "kind:text" prompts.
        QTest::addColumn<bool>("closeBox");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("shown");
        const QString question = "ask:Do you want to abort current scanning process? ";
        // Answering No gives two Paused rows, which are the pause and the resume (see the
        // descriptions checked below). The build then completes normally.
        QTest::newRow("F4, No") << false << false
                                << QStringList{VolumeChosen, Started,   Creating, Paused,
                                               Paused,       Completed, Finished}
                                << QStringList{question};
        // The close box must produce exactly the same rows and prompt as F4.
        QTest::newRow("close box, No")
            << true << false
            << QStringList{VolumeChosen, Started, Creating, Paused, Paused, Completed, Finished}
            << QStringList{question};
        // Answering Yes logs Aborted, then still makes a tree from what was found (TreeStarted,
        // Finished). A second "tell" prompt reports the abort.
        QTest::newRow("F4, Yes") << false << true
                                 << QStringList{VolumeChosen, Started,     Creating, Paused,
                                                Aborted,      TreeStarted, Finished}
                                 << QStringList{question, "tell:Tree creation aborted"};
    }
    void stop() {
        QFETCH(bool, closeBox);
        QFETCH(bool, yes);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, shown);
        Window w;
        // Only one answer is queued, because the stop question is asked once.
        w.questions.answers.push_back(yes ? Answer::Yes : Answer::No);
        bool stopped = false;
        // Inspects the last row of each batch (first + count - 1). The `stopped` flag makes only
        // the first Creating row stop the build, even though the stop itself logs more rows
        // through this same handler.
        connect(&w.frame->LogModel(), &ProcessLogModel::RowsLogged, [&](int first, int count) {
            // The worker waits in this call: it is inside the folder search.
            const auto& row = w.frame->LogModel().Log().Rows()[std::size_t(first + count - 1)];
            if (!stopped && QString::fromStdString(row.name) == Creating) {
                stopped = true;
                if (closeBox)
                    w.frame->FileScanDialog()->reject();
                else
                    w.frame->Action(Command::Stop)->trigger();
            }
        });
        QVERIFY(w.BuildThroughMenu(disk_->QPath()));
        QVERIFY(w.WaitIdle());
        QVERIFY(stopped);
        QCOMPARE(w.RowNames(), rows);
        if (!yes) {
            // Indexes 3 and 4 are the two Paused rows. Their descriptions tell the pause from the
            // resume.
            QCOMPARE(w.RowDescriptions()[3], QString("Process Paused"));
            QCOMPARE(w.RowDescriptions()[4], QString("Process Resumed"));
            QVERIFY(HasLostFolder(*w.session.DirTreeRoot));
        }
        QCOMPARE(w.Shown(), shown);
        QCOMPARE(w.session.run.TreeBuildRunning.load(), 0u);
        // The root exists in every data row, including Yes, because the aborted search still leads
        // to a tree.
        QVERIFY(w.session.DirTreeRoot); // a tree from what was found
        QVERIFY(!w.frame->OperationRunning());
        QCOMPARE(w.questions.unscripted, 0);
    }

    // Save All to a local folder: every live file comes back byte for byte.
    void saveAll() {
        Window w;
        QVERIFY(w.BuildThroughMenu(disk_->QPath()));
        QVERIFY(w.WaitIdle());
        const QString out = QString::fromStdString(disk_->Folder("all"));
        QVERIFY(QDir().mkpath(out));
        // Queues the answer for the folder prompt that Save All opens.
        w.questions.chosen.push_back(out);
        w.frame->Action(Command::SaveAll)->trigger();
        // Checked right after the trigger and before WaitIdle: the save runs with an operation
        // dialog and SaveAll disabled.
        QVERIFY(w.frame->OperationDialog() != nullptr);
        QVERIFY(!w.frame->Action(Command::SaveAll)->isEnabled());
        QVERIFY(w.WaitIdle());
        // Each file lands under "#DR/" in the chosen folder at its volume path, and must match its
        // live content byte for byte.
        for (const auto& [path, content] : live_)
            QCOMPARE(FileBytes(out + "/#DR/" + QString::fromStdString(path)),
                     QByteArray::fromStdString(content));
        QVERIFY(w.RowNames().contains("Saving file Completed"));
        // The row name is the output folder followed by ": Drive Saving Selected".
        QVERIFY(w.RowNames().contains(QString::fromStdString(out.toStdString()) +
                                      ": Drive Saving Selected"));
        // The last prompt is a "tell" reporting that the save completed.
        QCOMPARE(w.questions.shown.back().kind, QString("tell"));
        QVERIFY(w.questions.shown.back().text.startsWith("Saving Completed"));
        QCOMPARE(w.questions.unscripted, 0);
    }

    // Save Checked saves what the nodes' checked bytes say, nothing else.
    void saveChecked() {
        Window w;
        QVERIFY(w.BuildThroughMenu(disk_->QPath()));
        QVERIFY(w.WaitIdle());
        QVERIFY(!w.frame->Action(Command::SaveChecked)->isEnabled());
        DirNode* music = Child(*w.session.DirTreeRoot, "Music");
        QVERIFY(music);
        // Checks only the Music node. The view learns of it through the signal emitted on the next
        // line.
        SetChecked(*music, true);
        emit w.frame->View()->SelectionChanged(); // as the view does after a check
        QVERIFY(w.frame->Action(Command::SaveChecked)->isEnabled());
        const QString out = QString::fromStdString(disk_->Folder("checked"));
        QVERIFY(QDir().mkpath(out));
        w.questions.chosen.push_back(out);
        w.frame->Action(Command::SaveChecked)->trigger();
        QVERIFY(w.WaitIdle());
        int saved = 0;
        // Walks every file written below `out`, subfolders included. It fails with the first path
        // found outside #DR/Music/.
        for (QDirIterator it(out, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
            const QString file = it.next();
            QVERIFY2(file.startsWith(out + "/#DR/Music/"), qPrintable(file));
            ++saved;
        }
        // Counts the live files under "Music/" and compares each one's bytes. Together with
        // `saved`, this proves that exactly these files were written, no more and no fewer.
        int expected = 0;
        for (const auto& [path, content] : live_) {
            if (path.rfind("Music/", 0) != 0)
                continue;
            ++expected;
            QCOMPARE(FileBytes(out + "/#DR/" + QString::fromStdString(path)),
                     QByteArray::fromStdString(content));
        }
        // Keeps the check from passing vacuously if the sample disk had no Music files.
        QVERIFY(expected > 0);
        QCOMPARE(saved, expected);
    }

    // Saved scan information reopens as the same tree, and the reopened image
    // is asked for so that its files can be saved again.
    void scanInformationRoundTrip() {
        // The expected path carries .qs3, while the name chosen below has no extension.
        const QString file = QString::fromStdString(disk_->Folder("scan.qs3"));
        std::size_t entries = 0;
        {
            Window w;
            QVERIFY(w.BuildThroughMenu(disk_->QPath()));
            QVERIFY(w.WaitIdle());
            w.questions.chosen.push_back(QString::fromStdString(disk_->Folder("scan")));
            QVERIFY(w.frame->SaveScanInformation()); // the extension is added
            // The saved file must start with the bytes "TAF-".
            QCOMPARE(FileBytes(file).left(4), QByteArray("TAF-"));
            QCOMPARE(w.RowNames().back(), QString("Save Scan info is Selected "));
            // The file count of the built tree is kept to compare with the reopened tree.
            entries = ComputeSelection(*w.session.DirTreeRoot, true).SelectedFiles;
        }
        Window w;
        // A fresh window has no tree, so saving scan information is disabled.
        QVERIFY(!w.frame->Action(Command::SaveScanInfo)->isEnabled());
        // Two queued answers, consumed in order: the scan file for the first open prompt, then the
        // image for the second.
        w.questions.chosen.push_back(file);
        w.questions.chosen.push_back(disk_->QPath()); // the image it was made of
        QVERIFY(w.frame->OpenScanInformation());
        // The prompt order is: open the scan file, report success, open the image.
        QCOMPARE(w.questions.shown[0].kind, QString("open"));
        QCOMPARE(w.questions.shown[1].text,
                 QString("Scan Info File %1 opened successfully").arg(file));
        QCOMPARE(w.questions.shown[2].kind, QString("open"));
        QCOMPARE(w.RowNames(), QStringList{"Open Scan info is Opened"});
        QVERIFY(w.frame->View()->HasItems());
        QCOMPARE(ComputeSelection(*w.session.DirTreeRoot, true).SelectedFiles, entries);
        QVERIFY(w.session.HasSource());

        const QString out = QString::fromStdString(disk_->Folder("reopened"));
        QVERIFY(QDir().mkpath(out));
        w.questions.chosen.push_back(out);
        // Called directly rather than through the action. The folder queued above answers its
        // prompt.
        w.frame->SaveAll();
        QVERIFY(w.WaitIdle());
        // Only the first live file is compared after the reopen.
        const auto& [path, content] = live_.front();
        QCOMPARE(FileBytes(out + "/#DR/" + QString::fromStdString(path)),
                 QByteArray::fromStdString(content));
        QCOMPARE(w.questions.unscripted, 0);
    }

    // The exit sequence's three questions.
    void exitSequence_data() {
        // built: build a tree first. answers: queued in order. closes: the expected result of
        // close(). shown: every prompt in order.
        QTest::addColumn<bool>("built");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QStringList>("shown");
        // A three-way question. Cancel ends the sequence before the exit question is asked.
        const QString save = "ask3:Do you want to save the scan information?";
        const QString exit = "ask:Do you want to exit\nQuarnel FAT data recovery?";
        // Without a tree only the exit question is asked.
        QTest::newRow("empty tree, Yes")
            << false << QList<int>{int(Answer::Yes)} << true << QStringList{exit};
        QTest::newRow("empty tree, No")
            << false << QList<int>{int(Answer::No)} << false << QStringList{exit};
        QTest::newRow("tree, Cancel")
            << true << QList<int>{int(Answer::Cancel)} << false << QStringList{save};
        QTest::newRow("tree, No, Yes") << true << QList<int>{int(Answer::No), int(Answer::Yes)}
                                       << true << QStringList{save, exit};
        // Yes to saving opens a save prompt (empty text) and a confirmation, then the exit
        // question follows.
        QTest::newRow("tree, Yes (save), Yes")
            << true << QList<int>{int(Answer::Yes), int(Answer::Yes)} << true
            << QStringList{save, "save:", "tell:Scan Info is Saved", exit};
    }
    void exitSequence() {
        QFETCH(bool, built);
        QFETCH(QList<int>, answers);
        QFETCH(bool, closes);
        QFETCH(QStringList, shown);
        Window w;
        w.frame->show();
        if (built) {
            QVERIFY(w.BuildThroughMenu(disk_->QPath()));
            QVERIFY(w.WaitIdle());
        }
        for (int a : answers)
            w.questions.answers.push_back(Answer(a));
        // Answers the save prompt; only the "Yes (save)" row uses it. The file is removed first,
        // so every data row starts without it.
        w.questions.chosen.push_back(QString::fromStdString(disk_->Folder("exit.qs3")));
        QFile::remove(QString::fromStdString(disk_->Folder("exit.qs3")));
        // close() returns false when the window stays open.
        QCOMPARE(w.frame->close(), closes);
        QCOMPARE(w.Shown(), shown);
        QCOMPARE(w.questions.unscripted, 0);
    }

    // Closing while a tree is built is refused, whatever the answers would be.
    void exitRefusedWhileBuilding() {
        Window w;
        w.frame->show();
        bool refused = false;
        // close() is attempted from inside the Started row handler, that is, while the build runs.
        // `refused` records that close() returned false.
        connect(&w.frame->LogModel(), &ProcessLogModel::RowsLogged, [&](int first, int) {
            const auto& row = w.frame->LogModel().Log().Rows()[std::size_t(first)];
            if (QString::fromStdString(row.name) == Started)
                refused = !w.frame->close();
        });
        QVERIFY(w.BuildThroughMenu(disk_->QPath()));
        QVERIFY(w.WaitIdle());
        QVERIFY(refused);
        // Only the request to stop is shown; none of the exit questions is asked.
        QCOMPARE(w.Shown(), QStringList{"tell:Please stop the current process"});
    }
};

QTEST_MAIN(TreeBuildTest)
#include "tst_treebuild.moc"
