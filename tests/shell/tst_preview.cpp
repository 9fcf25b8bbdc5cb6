// The preview pane over a real volume: a deleted JPEG shown as a picture, texts
// in their guessed encodings, other bytes as hex, an overwritten file told as
// such, and a newer choice winning over an older read.
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QSignalSpy>

#include "ViewFixture.h"
#include "shell/browser/PreviewPane.h"

using namespace qnfat;
using namespace qnfat::shell;
using namespace qnfat::shell::test;

class Preview : public QObject {
    Q_OBJECT
    SmallDisk disk;
    std::unique_ptr<Session> session;
    QImage photo{320, 200, QImage::Format_RGB32};

  private slots:
    void initTestCase() {
        MkDir(disk.vol, "Work");
        WriteFile(disk.vol, "Old report.doc", RandomContent(5000, 1));
        WriteFile(disk.vol, "utf8.txt",
                  "Gr\xC3\xBC\xC3\x9F"
                  "e aus K\xC3\xB6ln\n");
        WriteFile(disk.vol, "utf16.txt", std::string("\xFF\xFEH\0i\0 \0\x03\x26", 10));
        WriteFile(disk.vol, "latin1.txt", "caf\xE9 cr\xE8me\n");
        std::string all(256, '\0');
        for (int i = 0; i < 256; ++i)
            all[static_cast<std::size_t>(i)] = static_cast<char>(i);
        WriteFile(disk.vol, "data.bin", all);

        // Noise does not compress: the JPEG is larger than the 64 KiB head.
        QRandomGenerator random(7);
        for (int y = 0; y < photo.height(); ++y)
            for (int x = 0; x < photo.width(); ++x)
                photo.setPixel(x, y, random.generate() | 0xFF000000u);
        const QString jpeg = QString::fromStdString(disk.dir.file("photo.jpg"));
        QVERIFY(photo.save(jpeg, "JPG", 100));
        QVERIFY(QFileInfo(jpeg).size() > 64 * 1024);
        CopyIn(disk.vol, jpeg.toStdString(), "holiday photo.jpg");

        // Deleted after every other entry of the root is written, so that no
        // entry takes their slots. The photo's clusters stay free and are read
        // as the saving would; New report.doc (in another folder) takes
        // exactly Old report.doc's clusters: its bytes are another file's now.
        Delete(disk.vol, "Old report.doc");
        Delete(disk.vol, "holiday photo.jpg");
        WriteFile(disk.vol, "Work/New report.doc", RandomContent(5000, 2));
        session = disk.Build();
    }

    void showsEachKindOfFile() {
        ScriptedQuestions questions;
        CRecoveryView view(*session, questions);
        ViewParts p(view);
        auto* pane = view.findChild<PreviewPane*>("preview");
        QVERIFY(pane);
        QVERIFY(view.PreviewVisible());
        view.Reload();
        auto choose = [&](const QString& name) {
            QSignalSpy shown(pane, &PreviewPane::Shown);
            p.details->setCurrentIndex(p.Cell(name, 0));
            if (shown.isEmpty())
                QVERIFY(shown.wait(10000));
        };

        choose("holiday photo.jpg");
        QCOMPARE(pane->Content().kind, PreviewContent::Kind::Picture);
        QCOMPARE(pane->Content().picture.size(), photo.size());

        const struct {
            const char* name;
            const char* encoding;
            QString text;
        } texts[] = {
            {"utf8.txt", "UTF-8",
             QString::fromUtf8("Gr\xC3\xBC\xC3\x9F"
                               "e aus K\xC3\xB6ln\n")},
            {"utf16.txt", "UTF-16LE", QString::fromUtf16(u"Hi \u2603")},
            {"latin1.txt", "Latin-1", QString::fromUtf8("caf\xC3\xA9 cr\xC3\xA8me\n")},
        };
        for (const auto& t : texts) {
            choose(t.name);
            QCOMPARE(pane->Content().kind, PreviewContent::Kind::Text);
            QCOMPARE(pane->Content().encoding, QString(t.encoding));
            QCOMPARE(pane->Content().text, t.text);
        }

        choose("data.bin");
        QCOMPARE(pane->Content().kind, PreviewContent::Kind::Hex);
        QVERIFY(pane->Content().text.startsWith(
            "00000000  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F  |................|\n"));
        QCOMPARE(pane->Content().text.count('\n'), 16);

        choose("Old report.doc");
        QCOMPARE(pane->Content().kind, PreviewContent::Kind::Message);
        QCOMPARE(pane->Content().text, QString("This file's clusters now belong to another file"));
    }

    void aNewerChoiceWinsOverAnOlderRead() {
        ScriptedQuestions questions;
        CRecoveryView view(*session, questions);
        ViewParts p(view);
        auto* pane = view.findChild<PreviewPane*>("preview");
        view.Reload();
        QSignalSpy shown(pane, &PreviewPane::Shown);
        p.details->setCurrentIndex(p.Cell("holiday photo.jpg", 0));
        p.details->setCurrentIndex(p.Cell("utf8.txt", 0));
        QVERIFY(shown.wait(10000));
        pane->WaitForReads();
        QCoreApplication::processEvents();
        QCOMPARE(pane->Content().kind, PreviewContent::Kind::Text);
        QCOMPARE(shown.size(), 1);

        // Hidden, the pane reads nothing.
        view.SetPreviewVisible(false);
        QVERIFY(!view.PreviewVisible());
        p.details->setCurrentIndex(p.Cell("data.bin", 0));
        QCOMPARE(pane->Content().kind, PreviewContent::Kind::Nothing);
    }

    void cleanupTestCase() { session.reset(); }
};

QTEST_MAIN(Preview)
#include "tst_preview.moc"
