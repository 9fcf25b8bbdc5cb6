// The process log pane: rows in batches, the orange newest row, Clear and
// Save with their enable rules and messages.
#include <QAction>
#include <QFile>
#include <QSignalSpy>
#include <QTableView>
#include <QtTest>

#include "ShellFixture.h"
#include "shell/app/ProcessLogPane.h"
#include "shell/models/ProcessLogModel.h"

using namespace qnfat;
using namespace qnfat::shell;
using namespace qnfat::shell::test;
using Command = CMainFrame::Command;

namespace {
const QColor Orange(255, 159, 89);

std::optional<std::tm> Saturday() {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 5;
    t.tm_wday = 6;
    t.tm_hour = 14;
    t.tm_min = 3;
    t.tm_sec = 9;
    return t;
}

QColor Background(const QAbstractItemModel& m, int row) {
    return m.data(m.index(row, 1), Qt::BackgroundRole).value<QColor>();
}
} // namespace

class ProcessLogTest : public QObject {
    Q_OBJECT
  private slots:
    // The log takes a notice's rows at once; the view hears of them in one
    // batch, and only the newest row is orange.
    void rowsInBatches() {
        ProcessLogModel model(Saturday, nullptr);
        QSignalSpy logged(&model, &ProcessLogModel::RowsLogged);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        LogContext context;
        context.start = 2048;
        context.sizeText = "47 MB";
        model.Add(Notice{LogChannel::FileStructure, 1, {}}, context); // two rows
        model.Add(Notice{LogChannel::FileStructure, 7, {}}, context);
        model.Add(Notice{LogChannel::FileStructure, 99, {}}, context); // no row
        QCOMPARE(model.Log().Rows().size(), std::size_t(3));
        QCOMPARE(logged.count(), 2);
        QCOMPARE(model.rowCount(), 0);
        QTRY_COMPARE(model.rowCount(), 3);
        QCOMPARE(inserted.count(), 1);

        QCOMPARE(model.columnCount(), 3);
        QCOMPARE(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QString("Process Name"));
        QCOMPARE(model.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(),
                 QString("Status"));
        QCOMPARE(model.data(model.index(0, 0), Qt::DisplayRole).toString(),
                 QString("Processing Internal File Structure for FAT Partition"));
        QCOMPARE(model.data(model.index(0, 1), Qt::DisplayRole).toString(),
                 QString("Start Sector[2048] Logical Drive Size:47 MB"));
        QCOMPARE(model.data(model.index(0, 2), Qt::DisplayRole).toString(),
                 QString::fromStdString(ProcessLogTime(*Saturday())));
        QVERIFY(!model.data(model.index(0, 0), Qt::DecorationRole).value<QIcon>().isNull());
        QCOMPARE(Background(model, 0), QColor(Qt::white));
        QCOMPARE(Background(model, 2), Orange);

        // A new row: the one before it goes back to white.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.Add(LogRow{"Disk Processing", "x", 0});
        model.Flush();
        QCOMPARE(Background(model, 2), QColor(Qt::white));
        QCOMPARE(Background(model, 3), Orange);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).value<QModelIndex>().row(), 2);
    }

    // A time that cannot be formed leaves the Status cell empty; the row stays.
    void noClock() {
        ProcessLogModel model([] { return std::optional<std::tm>(); }, nullptr);
        model.Add(LogRow{"Name", "Description", 2});
        model.Flush();
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.data(model.index(0, 2), Qt::DisplayRole).toString(), QString());
    }

    // Every icon is drawn (the SVGs are in the resources).
    void icons() {
        for (int i = 0; i < 8; ++i)
            QVERIFY2(!ProcessLogModel::Icon(i).pixmap(16, 16).isNull(),
                     qPrintable(QString::number(i)));
    }

    // Clear and Save are enabled only while the log has a row; the pane's
    // columns have their widths and the pane cannot be closed.
    void commandsAndPane() {
        Window w;
        QAction* clear = w.frame->Action(Command::ClearLog);
        QAction* save = w.frame->Action(Command::SaveLog);
        QCOMPARE(clear->text(), QString("Cl&ear Process  Log"));
        QCOMPARE(save->text(), QString("Sa&ve Process Log"));
        QVERIFY(!clear->isEnabled());
        QVERIFY(!save->isEnabled());
        w.frame->LogModel().Add(LogRow{"A", "b", 0});
        QVERIFY(clear->isEnabled());
        QVERIFY(save->isEnabled());
        clear->trigger();
        QCOMPARE(w.frame->LogModel().rowCount(), 0);
        QVERIFY(w.frame->LogModel().Empty());
        QVERIFY(!clear->isEnabled());

        ProcessLogPane* pane = w.frame->LogPane();
        QCOMPARE(pane->windowTitle(), QString("Process Log"));
        QVERIFY(!(pane->features() & QDockWidget::DockWidgetClosable));
        QCOMPARE(w.frame->dockWidgetArea(pane), Qt::BottomDockWidgetArea);
        QCOMPARE(pane->View()->columnWidth(0), 265);
        QCOMPARE(pane->View()->columnWidth(1), 299);
    }

    // Save Process Log: the plain log's file, the report name in the message,
    // and "Error creating log file" when the file cannot be written.
    void save() {
        Window w;
        w.frame->LogModel().Add(
            LogRow{"Disk Processing", "Physical Drive selected #0 S.No:[] ", 0});
        qnfat::test::TempDir dir;
        const QString path = QString::fromStdString(dir.file("log.txt"));
        w.questions.chosen.push_back(path);
        w.frame->Action(Command::SaveLog)->trigger();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray::fromStdString(w.frame->LogModel().Log().Text()));
        QCOMPARE(w.questions.shown.size(), std::size_t(2));
        QCOMPARE(w.questions.shown[0].kind, QString("save"));
        QVERIFY(w.questions.shown[1].text.startsWith("VI VEV Process Log # "));
        QVERIFY(w.questions.shown[1].text.endsWith(".txt Process Log Saved"));
        QCOMPARE(w.questions.shown[1].caption, QString("Information"));

        w.questions.shown.clear();
        w.questions.chosen.push_back(QString::fromStdString(dir.file("no/such/folder/log.txt")));
        w.frame->SaveProcessLog();
        QCOMPARE(w.questions.shown.back().text, QString("Error creating log file"));
        QCOMPARE(w.questions.shown.back().caption, QString("VI VEV"));
        QCOMPARE(w.questions.shown.back().icon, QuestionService::Icon::None);

        // Cancelled: nothing is written, nothing is said.
        w.questions.shown.clear();
        w.frame->SaveProcessLog();
        QCOMPARE(w.questions.shown.size(), std::size_t(1));
    }
};

QTEST_MAIN(ProcessLogTest)
#include "tst_processlog.moc"
