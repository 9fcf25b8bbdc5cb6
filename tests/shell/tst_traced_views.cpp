// The Ziza Ruvize's results in the same views: the category and extension
// tree, its check boxes driving what the traced saving saves, the list of
// traced files and their preview, and Find left off in that mode.
#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <QTimer>
#include <filesystem>

#include "ViewFixture.h"
#include "fat/LocalFolder.h"
#include "shell/browser/PreviewPane.h"
#include "shell/models/TracedTreeModel.h"
#include "tracer/TracedSaving.h"

using namespace qnfat;
using namespace qnfat::shell;
using namespace qnfat::shell::test;

class TracedViews : public QObject {
    Q_OBJECT

  private slots:
    void checksSelectWhatIsSavedAndFilesPreview() {
        // A PNG at sector 300 of the source, as the tracer would have found it.
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(picture.save(&buffer, "PNG"));
        std::vector<std::uint8_t> disk(1 << 20, 0x41);
        std::memcpy(disk.data() + 300 * 512, png.constData(), static_cast<std::size_t>(png.size()));

        Session session;
        session.UseSource(std::make_unique<MemorySource>(std::move(disk)));
        session.run.TracerMode.store(1);
        TracedNode& root = session.TracedTreeRoot;
        AddTracedNode(root, "Pictures", "jpg", 100, 5000);
        AddTracedNode(root, "Pictures", "jpg", 200, 7000);
        AddTracedNode(root, "Pictures", "png", 300, static_cast<std::uint64_t>(png.size()));
        AddTracedNode(root, "Documents", "pdf", 400, 9000);

        ScriptedQuestions questions;
        CRecoveryView view(session, questions);
        ViewParts p(view);
        auto* traced = view.findChild<TracedTreeModel*>("tracedTreeModel");
        view.Reload();
        QVERIFY(view.HasItems());
        QCOMPARE(p.tree->model(), static_cast<QAbstractItemModel*>(traced));
        const QModelIndex rootItem = traced->index(0, 0);
        const QModelIndex pictures = traced->index(0, 0, rootItem);
        const QModelIndex jpg = traced->index(0, 0, pictures);
        QCOMPARE(rootItem.data().toString(), QString("Root"));
        QCOMPARE(pictures.data().toString(), QString("Pictures"));
        QCOMPARE(jpg.data().toString(), QString("jpg"));
        QCOMPARE(traced->rowCount(jpg), 0); // files have no tree item

        QSignalSpy panes(&view, &CRecoveryView::PaneText);
        ClickCheck(*traced, jpg);
        QCOMPARE(StateOf(jpg), Qt::Checked);
        QCOMPARE(StateOf(pictures), Qt::PartiallyChecked);
        QCOMPARE(StateOf(rootItem), Qt::PartiallyChecked);
        QCOMPARE(panes.last().at(1).toString(),
                 QString("Selected 11.72 KB [2 Files && 2 Folders]"));

        // What the saving takes is what the boxes show.
        TempDir out;
        LocalFolderDestination dest(out.path());
        RecordingSink sink;
        PauseGate gate;
        RunContext run(sink, gate, session.run.stop);
        const TracedSaveResult saved = SaveTracedLocal(session, dest, run);
        QCOMPARE(saved.files, std::uint64_t(2));
        QStringList names;
        for (const TracedSavedItem& item : saved.items)
            if (!item.folder)
                names << QString::fromStdString(item.name);
        QCOMPARE(names, QStringList({"100.jpg", "200.jpg"}));

        // The list: newest first; one file unchecked leaves its folder partly checked.
        p.tree->setCurrentIndex(jpg);
        QCOMPARE(p.Names(), QStringList({"200.jpg", "100.jpg"}));
        QCOMPARE(p.Cell("200.jpg", FileListModel::Size).data().toString(), QString("7000"));
        QCOMPARE(p.Cell("200.jpg", FileListModel::Type).data().toString(), QString("Regular File"));
        ClickCheck(*p.proxy, p.Cell("100.jpg", FileListModel::Name));
        QCOMPARE(StateOf(jpg), Qt::PartiallyChecked);
        QCOMPARE(view.Totals().SelectedFiles, 1u);
        QCOMPARE(view.Totals().SelectedBytes, 7000u);

        // A traced file's preview reads its sectors.
        auto* pane = view.findChild<PreviewPane*>("preview");
        p.tree->setCurrentIndex(traced->index(1, 0, pictures));
        QSignalSpy shown(pane, &PreviewPane::Shown);
        p.details->setCurrentIndex(p.Cell("300.png", 0));
        QVERIFY(shown.wait(10000));
        QCOMPARE(pane->Content().kind, PreviewContent::Kind::Picture);
        QCOMPARE(pane->Content().picture.size(), picture.size());

        // Find belongs to the folder tree: nothing opens in this mode.
        bool dialogOpened = false;
        QTimer::singleShot(0, [&] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                dialogOpened = true;
                modal->close();
            }
        });
        view.Find();
        QCoreApplication::processEvents();
        QVERIFY(!dialogOpened);
        QVERIFY(questions.shown.empty());
    }
};

QTEST_MAIN(TracedViews)
#include "tst_traced_views.moc"
