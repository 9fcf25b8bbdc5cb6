// "Open disk or image...": the volume list, a damaged partition table, and a
// source the user may not read.
#include <QFile>
#include <QTreeWidget>
#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>

#include "ShellFixture.h"
#include "disk/DiskRights.h"
#include "shell/dialogs/OpenSourceDialog.h"
#include "support/LoopDevice.h"

using namespace qnfat;
using namespace qnfat::shell;
using namespace qnfat::shell::test;
using namespace qnfat::test;

class OpenSourceTest : public QObject {
    Q_OBJECT
    TempDir dir_;

  private slots:
    // FAT volumes can be chosen; another file system is listed but not offered.
    void listsVolumes() {
        const std::string image = dir_.file("two.img");
        CreateSparseFile(image, std::uint64_t(2048 + 8192 + 4096) * 512);
        Partition(image, "label: dos\nstart=2048, size=8192, type=6\n"
                         "start=10240, size=4096, type=83\n");
        FatVolume vol = Format(image, 2048, 8192, 16, 1);
        WriteFile(vol, "a.txt", "hello");

        Session session;
        ScriptedQuestions questions;
        COpenSourceDlg dialog(session, questions);
        dialog.SetImagePath(QString::fromStdString(image));
        QVERIFY(dialog.ReadVolumes());
        QCOMPARE(dialog.VolumeCount(), 2);
        QCOMPARE(dialog.FatVolumes(), std::vector<int>{1});
        auto* list = dialog.findChild<QTreeWidget*>("volumeList");
        QCOMPARE(list->topLevelItem(0)->text(0), QString("Logical Drive(1)"));
        QCOMPARE(list->topLevelItem(0)->text(3), QString("2048"));
        QVERIFY(!(list->topLevelItem(1)->flags() & Qt::ItemIsEnabled));
        QVERIFY(!dialog.ChooseVolume(2));
        QVERIFY(dialog.ChooseVolume(1));
        QVERIFY(session.volumes.CurrentVolume);
        QCOMPARE(session.volumes.CurrentVolume->volumeStart, std::uint64_t(2048));
        QCOMPARE(questions.shown.size(), std::size_t(1)); // the refusal of volume 2
        QCOMPARE(questions.shown[0].text,
                 QString("Please use Ziza Ruvize to recovery this partition"));
    }

    // Sector 0 is neither a table nor a volume: said plainly, with the way on.
    void damagedTable() {
        const std::string image = dir_.file("noise.img");
        std::string noise = RandomContent(1 << 20, 7);
        QFile f(QString::fromStdString(image));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(noise.data(), qint64(noise.size()));
        f.close();
        Session session;
        ScriptedQuestions questions;
        COpenSourceDlg dialog(session, questions);
        dialog.SetImagePath(QString::fromStdString(image));
        QVERIFY(!dialog.ReadVolumes());
        QCOMPARE(questions.shown.size(), std::size_t(1));
        QVERIFY(questions.shown[0].text.startsWith("Partition Table is Damaged\n"));
        QVERIFY(questions.shown[0].text.contains("qnfat scan"));
    }

    // A disk the user may not read: the question names it; Yes opens it
    // read-only through the helper and lists its volumes, No leaves everything
    // as it was. The test plays both sides as root: it reads as "nobody", and
    // the helper (run without pkexec) gets root back, as pkexec would give it.
    void diskWithoutRights() {
        if (::geteuid() != 0)
            QSKIP("needs root to attach a loop device and to play the user without rights");
        const std::string image = dir_.file("card.img");
        CreateSparseFile(image, std::uint64_t(2048 + 8192) * 512);
        Partition(image, "label: dos\nstart=2048, size=8192, type=6\n");
        Format(image, 2048, 8192, 16, 1);
        LoopDevice loop(image);
        if (loop.path().empty())
            QSKIP("losetup may not attach loop devices here");
        QVERIFY(::chmod(loop.path().c_str(), 0600) == 0);
        const uid_t nobody = 65534;
        DiskRightsHelper helper;
        helper.lacksRights = [&](const std::string& path) { return path == loop.path(); };
        helper.open = [&](const std::string& path, std::string* error) {
            ::seteuid(0);
            const int fd = OpenDiskWithRights({QNFAT_OPEN_DISK}, path, error);
            ::seteuid(nobody);
            return fd;
        };
        for (bool yes : {false, true}) {
            Session session;
            ScriptedQuestions questions;
            questions.answers.push_back(yes ? QuestionService::Answer::Yes
                                            : QuestionService::Answer::No);
            COpenSourceDlg dialog(session, questions);
            dialog.SetDiskRightsHelper(helper);
            dialog.SetImagePath(QString::fromStdString(loop.path()));
            QVERIFY(::seteuid(nobody) == 0);
            const bool read = dialog.ReadVolumes();
            QVERIFY(::seteuid(0) == 0);
            QCOMPARE(read, yes);
            QCOMPARE(questions.shown[0].kind, QString("ask"));
            QVERIFY(questions.shown[0].text.contains(QString::fromStdString(loop.path())));
            QVERIFY(questions.shown[0].text.contains("pkexec"));
            QCOMPARE(session.HasSource(), yes);
            if (yes)
                QCOMPARE(dialog.FatVolumes(), std::vector<int>{1});
        }
    }

    // An image file the user may not read is no disk: it is said plainly,
    // with no offer of rights.
    void imageWithoutRights() {
        if (::geteuid() == 0)
            QSKIP("root reads every file");
        const std::string image = dir_.file("locked.img");
        CreateSparseFile(image, 1 << 20);
        QVERIFY(::chmod(image.c_str(), 0) == 0);
        Session session;
        ScriptedQuestions questions;
        COpenSourceDlg dialog(session, questions);
        dialog.SetImagePath(QString::fromStdString(image));
        QVERIFY(!dialog.ReadVolumes());
        QCOMPARE(questions.shown.size(), std::size_t(1));
        QCOMPARE(questions.shown[0].kind, QString("tell"));
        QVERIFY(questions.shown[0].text.contains("Permission denied"));
        QVERIFY(!session.HasSource());
    }
};

QTEST_MAIN(OpenSourceTest)
#include "tst_opensource.moc"
