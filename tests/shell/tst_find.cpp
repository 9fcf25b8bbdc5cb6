// Find and Find Next over a tree with deleted files and a deleted folder: the
// dialog's rules, the case box, the found row in orange, and the messages and
// markers when nothing (more) matches.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "ViewFixture.h"
#include "shell/dialogs/FindDialog.h"

using namespace qnfat;
using namespace qnfat::shell;
using namespace qnfat::shell::test;

namespace {
// Answers the Find dialog that Find() is about to open: the pattern, the case
// box, then OK (or Cancel with an empty pattern).
void AnswerFindDialog(const QString& pattern, bool ignoreCase, bool* okWasEnabledEmpty = nullptr) {
    QTimer::singleShot(0, [=] {
        auto* dialog = qobject_cast<CFindDlg*>(QApplication::activeModalWidget());
        if (!dialog) {
            qWarning("no Find dialog is open");
            return;
        }
        if (okWasEnabledEmpty) {
            dialog->Edit()->clear();
            *okWasEnabledEmpty = dialog->OkButton()->isEnabled();
        }
        QCOMPARE(dialog->windowTitle(), QString("Find Quarnel FAT  Data Recovery"));
        QCOMPARE(dialog->CaseBox()->text(), QString("&Select all matching entries"));
        dialog->Edit()->setText(pattern);
        dialog->CaseBox()->setChecked(ignoreCase);
        if (pattern.isEmpty())
            dialog->reject();
        else
            QTest::mouseClick(dialog->OkButton(), Qt::LeftButton);
    });
}
} // namespace

class FindCommand : public QObject {
    Q_OBJECT
    SmallDisk disk;
    std::unique_ptr<Session> session;

  private slots:
    void initTestCase() {
        MkDir(disk.vol, "DCIM");
        MkDir(disk.vol, "Old trips");
        WriteFile(disk.vol, "Notes.txt", "notes");
        WriteFile(disk.vol, "DCIM/PHOTO.JPG", RandomContent(3000, 1));
        WriteFile(disk.vol, "DCIM/beach day.jpg", RandomContent(3000, 2));
        WriteFile(disk.vol, "Old trips/trip photo.jpg", RandomContent(3000, 3));
        Delete(disk.vol, "DCIM/beach day.jpg");
        RemoveDir(disk.vol, "Old trips");
        session = disk.Build();
    }

    void findAndFindNextWalkTheDeletedEntries() {
        ScriptedQuestions questions;
        CRecoveryView view(*session, questions);
        ViewParts p(view);
        view.Reload();
        QVERIFY(!view.FindDone());

        // Without the case box, *.jpg misses PHOTO.JPG and finds the deleted beach.jpg.
        bool okEnabledWhenEmpty = true;
        AnswerFindDialog("*.jpg", false, &okEnabledWhenEmpty);
        view.Find();
        QVERIFY(!okEnabledWhenEmpty);
        QVERIFY(view.FindDone());
        QCOMPARE(p.tree->currentIndex(), p.Folder("Root/DCIM"));
        QCOMPARE(p.Orange(), QStringList({"beach day.jpg"}));
        QCOMPARE(p.details->currentIndex().row(), p.Row("beach day.jpg"));

        // Find Next goes on inside the deleted folder.
        view.FindNext();
        QCOMPARE(p.tree->currentIndex(), p.Folder("Root/Old trips"));
        QCOMPARE(p.Orange(), QStringList({"trip photo.jpg"}));
        QVERIFY(questions.shown.empty());

        // Nothing more: the message without an icon, the highlight gone, and
        // Find Next disabled.
        view.FindNext();
        QCOMPARE(questions.shown.size(), size_t(1));
        QCOMPARE(questions.shown.back().text, QString("Search Item not found"));
        QCOMPARE(questions.shown.back().caption, QString("Quarnel FAT"));
        QCOMPARE(questions.shown.back().icon, QuestionService::Icon::None);
        QCOMPARE(p.proxy->FoundName(), QString("^!&@^&#!^#&^"));
        QVERIFY(p.Orange().isEmpty());
        QVERIFY(!view.FindDone());
        view.FindNext(); // disabled: no second message
        QCOMPARE(questions.shown.size(), size_t(1));

        // With the case box, PHOTO.JPG is found first.
        AnswerFindDialog("*.jpg", true);
        view.Find();
        QCOMPARE(p.tree->currentIndex(), p.Folder("Root/DCIM"));
        QCOMPARE(p.Orange(), QStringList({"PHOTO.JPG"}));
        view.FindNext();
        QCOMPARE(p.Orange(), QStringList({"beach day.jpg"}));

        // A pattern nothing matches: the Information message and the other marker.
        AnswerFindDialog("*.mp3", true);
        view.Find();
        QCOMPARE(questions.shown.size(), size_t(2));
        QCOMPARE(questions.shown.back().text, QString("Search Item not found"));
        QCOMPARE(questions.shown.back().caption, QString("Information"));
        QCOMPARE(questions.shown.back().icon, QuestionService::Icon::Information);
        QCOMPARE(p.proxy->FoundName(), QString("$%*^(()*&&&"));
        QVERIFY(p.Orange().isEmpty());
        QVERIFY(!view.FindDone());

        // Cancel ends the command; an exact name is found by "?" too.
        AnswerFindDialog("", false);
        view.Find();
        QCOMPARE(questions.shown.size(), size_t(2));
        AnswerFindDialog("Note?.txt", false);
        view.Find();
        QCOMPARE(p.tree->currentIndex(), p.Folder("Root"));
        QCOMPARE(p.Orange(), QStringList({"Notes.txt"}));
        QCOMPARE(questions.unscripted, 0);
    }
};

QTEST_MAIN(FindCommand)
#include "tst_find.moc"
