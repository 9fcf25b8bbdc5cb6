// The folder tree and the file list over a tree rebuilt from a real volume:
// check boxes and their propagation, the totals text, sorting by column type,
// the Condition column and the list's row order.
#include <QHeaderView>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include "ViewFixture.h"
#include "core/Notices.h"

using namespace qnfat;
using namespace qnfat::shell;
using namespace qnfat::shell::test;

class FolderViews : public QObject {
    Q_OBJECT
    SmallDisk disk;
    std::unique_ptr<Session> session;

  private slots:
    void initTestCase() {
        MkDir(disk.vol, "Docs");
        MkDir(disk.vol, "Docs/Inner");
        MkDir(disk.vol, "Work");
        WriteFile(disk.vol, "Docs/a.txt", std::string(100, 'a'));
        WriteFile(disk.vol, "Docs/b.txt", std::string(2000, 'b'));
        WriteFile(disk.vol, "Docs/Inner/c.txt", std::string(24, 'c'));
        WriteFile(disk.vol, "kept.txt", std::string(900, 'k'));
        WriteFile(disk.vol, "Old report.doc", RandomContent(5000, 1));
        WriteFile(disk.vol, "gone file.txt", RandomContent(2000, 2));
        WriteFile(disk.vol, "big file.bin", RandomContent(700, 3));
        Delete(disk.vol, "Old report.doc");
        Delete(disk.vol, "gone file.txt");
        Delete(disk.vol, "big file.bin");
        // In another folder, so that no entry reuses a deleted one's slot; its
        // data takes exactly the clusters of Old report.doc: overwritten.
        // gone file.txt keeps its clusters: whole. big file.bin's size is made to claim
        // more clusters than the volume has after its first: incomplete.
        WriteFile(disk.vol, "Work/New report.doc", RandomContent(5000, 4));
        const std::uint64_t entry =
            FindBytes(disk.image, qnfat::test::Bytes("\xE5IGFIL~1BIN"), disk.vol.offsetBytes());
        QVERIFY(entry != kNotFound);
        // As long as the volume's cluster area: the longest size a file may claim.
        const FatLayout layout = ReadLayout(disk.vol);
        const std::uint32_t size = layout.clusterCount * layout.clusterBytes();
        Patch(disk.image, entry + 28,
              {std::uint8_t(size), std::uint8_t(size >> 8), std::uint8_t(size >> 16),
               std::uint8_t(size >> 24)});
        session = disk.Build();
    }

    void checksClimbAndTheTotalsFollow() {
        ScriptedQuestions questions;
        CRecoveryView view(*session, questions);
        ViewParts p(view);
        QSignalSpy panes(&view, &CRecoveryView::PaneText);
        QSignalSpy log(&view, &CRecoveryView::LogNotice);
        auto lastText = [&] {
            for (qsizetype i = panes.size() - 1; i >= 0; --i)
                if (panes.at(i).at(0).toInt() == 1)
                    return panes.at(i).at(1).toString();
            return QString();
        };
        view.Reload();
        QCOMPARE(lastText(), QString("Selected 0.00 KB [0 Files && 0 Folders]"));

        // Checking a folder checks everything below it; Root becomes partly checked.
        ClickCheck(*p.folders, p.Folder("Root/Docs"));
        QCOMPARE(StateOf(p.Folder("Root/Docs")), Qt::Checked);
        QCOMPARE(StateOf(p.Folder("Root/Docs/Inner")), Qt::Checked);
        QCOMPARE(StateOf(p.Folder("Root")), Qt::PartiallyChecked);
        // Files below a checked folder count although they have no tree item.
        QCOMPARE(lastText(), QString("Selected 2.07 KB [3 Files && 2 Folders]"));
        QCOMPARE(view.Totals().SelectedBytes, 2124u);
        QVERIFY(!log.isEmpty());
        const auto notice = log.last().at(0).value<Notice>();
        QCOMPARE(notice.code, int(SavingEvent::FolderSelected));
        QCOMPARE(QString::fromStdString(notice.text), lastText());

        // Unchecking one file in the list leaves its folder (and Root) partly checked.
        p.Open("Root/Docs");
        ClickCheck(*p.proxy, p.Cell("a.txt", FileListModel::Name));
        QCOMPARE(StateOf(p.Cell("a.txt", 0)), Qt::Unchecked);
        QCOMPARE(StateOf(p.Folder("Root/Docs")), Qt::PartiallyChecked);
        QCOMPARE(StateOf(p.Folder("Root")), Qt::PartiallyChecked);
        QCOMPARE(lastText(), QString("Selected 1.98 KB [2 Files && 1 Folders]"));

        // A click on a partly checked folder unchecks it and all below; never checks it.
        ClickCheck(*p.folders, p.Folder("Root/Docs"));
        QCOMPARE(StateOf(p.Folder("Root/Docs")), Qt::Unchecked);
        QCOMPARE(StateOf(p.Folder("Root/Docs/Inner")), Qt::Unchecked);
        QCOMPARE(StateOf(p.Folder("Root")), Qt::Unchecked);
        QCOMPARE(lastText(), QString("Selected 0.00 KB [0 Files && 0 Folders]"));

        // Checking every entry of the root, one by one in the list, checks Root.
        p.Open("Root");
        for (const QString& name : p.Names()) {
            QCOMPARE(StateOf(p.Folder("Root")) == Qt::Checked, false);
            ClickCheck(*p.proxy, p.Cell(name, FileListModel::Name));
        }
        QCOMPARE(StateOf(p.Folder("Root")), Qt::Checked);
        QCOMPARE(StateOf(p.Folder("Root/Work")), Qt::Checked);
        const SelectionTotals all = ComputeSelection(*session->DirTreeRoot, true);
        QCOMPARE(view.Totals().SelectedFiles, all.SelectedFiles);
        QCOMPARE(view.Totals().SelectedFolders, all.SelectedFolders);

        // Unchecking one folder's entry climbs back up as partly checked.
        p.Open("Root/Docs/Inner");
        ClickCheck(*p.proxy, p.Cell("c.txt", FileListModel::Name));
        QCOMPARE(StateOf(p.Folder("Root/Docs/Inner")), Qt::Unchecked);
        QCOMPARE(StateOf(p.Folder("Root/Docs")), Qt::PartiallyChecked);
        QCOMPARE(StateOf(p.Folder("Root")), Qt::PartiallyChecked);
        SetChecked(*session->DirTreeRoot, false);
        QCOMPARE(questions.shown.size(), size_t(0));
    }

    void listShowsEntriesNewestFirstWithTheirColumns() {
        ScriptedQuestions questions;
        CRecoveryView view(*session, questions);
        ViewParts p(view);
        view.Reload();
        p.Open("Root/Docs");
        // The reverse of the folder's chain order.
        QCOMPARE(p.Names(), QStringList({"b.txt", "a.txt", "Inner"}));
        QCOMPARE(p.Cell("b.txt", FileListModel::Size).data().toString(), QString("2000"));
        QCOMPARE(p.Cell("b.txt", FileListModel::Type).data().toString(), QString("Regular File"));
        QCOMPARE(p.Cell("Inner", FileListModel::Type).data().toString(), QString("Folder"));
        // mtools stamps 2024-06-10.
        QCOMPARE(p.Cell("b.txt", FileListModel::Modified).data().toString(), QString("10/6/2024"));
        QCOMPARE(FatDateText(0), QString("0/0/1980"));
        // A double click on a folder row opens it in the list and in the tree.
        emit p.details->doubleClicked(p.Cell("Inner", 0));
        QCOMPARE(p.Names(), QStringList({"c.txt"}));
        QCOMPARE(p.tree->currentIndex(), p.Folder("Root/Docs/Inner"));
    }

    void conditionTellsWhatADeletedFileIsWorth() {
        ScriptedQuestions questions;
        CRecoveryView view(*session, questions);
        ViewParts p(view);
        view.Reload();
        const struct {
            const char* name;
            const char* condition;
        } cases[] = {
            {"Old report.doc", "overwritten"}, // its cluster went to a live file
            {"big file.bin", "incomplete"},    // the clusters after it run out
            {"gone file.txt", ""},             // whole: its clusters are still free
            {"kept.txt", ""},                  // live
            {"Docs", ""},
        };
        for (const auto& c : cases) {
            QVERIFY2(p.Row(c.name) >= 0, c.name);
            QCOMPARE(p.Cell(c.name, FileListModel::Condition).data().toString(),
                     QString(c.condition));
        }
        QCOMPARE(p.proxy->headerData(FileListModel::Condition, Qt::Horizontal).toString(),
                 QString("Condition"));
    }

    void headersSortByColumnType() {
        ScriptedQuestions questions;
        CRecoveryView view(*session, questions);
        ViewParts p(view);
        view.resize(2400, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Dates whose text order differs from their order in time.
        DirNode& root = *session->DirTreeRoot;
        auto node = [&](const char* name) -> DirNode& {
            for (DirNode& n : root.children)
                if (n.name == Utf8ToUtf16(name))
                    return n;
            throw std::runtime_error(name);
        };
        node("kept.txt").createDate = (2001 - 1980) << 9 | 1 << 5 | 1; // 1/1/2001
        node("Docs").createDate = (2000 - 1980) << 9 | 1 << 5 | 2;     // 2/1/2000
        view.Reload();
        auto* header = static_cast<QTableView*>(p.details)->horizontalHeader();
        auto click = [&](int column) {
            static_cast<QTableView*>(p.details)->scrollTo(p.proxy->index(0, column));
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              {header->sectionViewportPosition(column) + 10, header->height() / 2});
        };
        auto column = [&](int c, int role) {
            QVariantList values;
            for (int r = 0; r < p.proxy->rowCount(); ++r)
                values << p.proxy->index(r, c).data(role);
            return values;
        };
        auto ordered = [&](int c, bool up) {
            const QVariantList v = column(c, FileListModel::SortRole);
            for (qsizetype i = 1; i < v.size(); ++i) {
                const bool less = c == FileListModel::Size
                                      ? v[i - 1].toULongLong() <= v[i].toULongLong()
                                      : v[i - 1].toUInt() <= v[i].toUInt();
                const bool more = c == FileListModel::Size
                                      ? v[i - 1].toULongLong() >= v[i].toULongLong()
                                      : v[i - 1].toUInt() >= v[i].toUInt();
                if (up ? !less : !more)
                    return false;
            }
            return true;
        };

        click(FileListModel::Size);
        QVERIFY(ordered(FileListModel::Size, true));
        // 900 before 2000... as numbers, not as texts.
        QVERIFY(p.Row("kept.txt") < p.Row("Old report.doc"));
        click(FileListModel::Size); // the same column again: reversed
        QVERIFY(ordered(FileListModel::Size, false));
        click(FileListModel::Cluster); // another column keeps the direction
        QVERIFY(ordered(FileListModel::Cluster, false));
        click(FileListModel::Cluster);
        QVERIFY(ordered(FileListModel::Cluster, true));
        click(FileListModel::Created);
        QVERIFY(ordered(FileListModel::Created, true));
        QVERIFY(p.Row("Docs") < p.Row("kept.txt"));
        click(FileListModel::Name);
        const QVariantList names = column(FileListModel::Name, Qt::DisplayRole);
        for (qsizetype i = 1; i < names.size(); ++i)
            QVERIFY(names[i - 1].toString().compare(names[i].toString(), Qt::CaseInsensitive) <= 0);
        // Stripes follow the shown rows; no row is orange.
        QCOMPARE(p.proxy->index(0, 0).data(Qt::BackgroundRole).value<QBrush>().color(),
                 FileListProxy::EvenRow);
        QCOMPARE(p.proxy->index(1, 0).data(Qt::BackgroundRole).value<QBrush>().color(),
                 FileListProxy::OddRow);
        node("kept.txt").createDate = node("Docs").createDate = 0;
    }

    void cleanupTestCase() { session.reset(); }
};

QTEST_MAIN(FolderViews)
#include "tst_folder_views.moc"
