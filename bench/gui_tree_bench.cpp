// How long the desktop app's recovery view takes to show a tree of a million
// entries, and how much memory it holds then.
//
// The tree is made in memory (1,000 folders of 999 files each, or with --flat
// one folder of a million files), written to a FAT scan-information file and
// read back from it, as a user opens a saved scan. Then the view is filled
// (models set) and shown, and the clock stops at the first paint of both the
// folder tree and the file list. Also timed: checking "Root", which marks every
// entry and recounts the totals.
//
//   qnfat_gui_tree_bench [--flat] [--entries N] [--scan PATH] [--shot PICTURE.png]
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTreeView>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/Session.h"
#include "fat/Selection.h"
#include "scaninfo/ScanInfo.h"
#include "shell/app/QuestionService.h"
#include "shell/browser/RecoveryView.h"

using namespace qnfat;

namespace {

class SilentQuestions final : public shell::QuestionService {
  public:
    bool Ask(QWidget*, const QString&, const QString&, Icon) override { return false; }
    Answer AskWithCancel(QWidget*, const QString&, const QString&, Icon) override {
        return Answer::Cancel;
    }
    void Tell(QWidget*, const QString&, const QString&, Icon) override {}
    QString ChooseFolder(QWidget*, const QString&, const QString&) override { return {}; }
    QString ChooseOpenFile(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    QString ChooseSaveFile(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
};

class NullSink final : public EventSink {
  public:
    void OnNotice(const Notice&) override {}
    void OnMessage(const UserMessage& m) override { last = m.text; }
    std::string last;
};

// Counts the paints of the widgets it watches.
class PaintWatch final : public QObject {
  public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

DirNode Head(std::u16string path) {
    DirNode h;
    h.isListHead = 1;
    h.name = std::move(path);
    return h;
}

DirNode MakeTree(std::uint64_t entries, bool flat) {
    DirNode root;
    const std::u16string rootPath = RootPathLabel;
    root.children.push_back(Head(rootPath));
    std::uint32_t cluster = 3;
    auto file = [&](std::uint64_t i) {
        DirNode f;
        std::string name = "IMG_" + std::to_string(i) + ".JPG";
        f.name.assign(name.begin(), name.end());
        f.size = 1000 + (i * 7919) % 5000000;
        f.firstCluster = cluster++;
        f.createDate = f.writeDate =
            static_cast<std::uint16_t>((44 << 9) | (1 + i % 12) << 5 | (1 + i % 28));
        f.deleted = i % 10 == 0 ? DirNode::DeletedBit : 0;
        return f;
    };
    if (flat) {
        root.children.reserve(entries + 1);
        for (std::uint64_t i = 0; i < entries; ++i)
            root.children.push_back(file(i));
        return root;
    }
    const std::uint64_t folders = 1000;
    const std::uint64_t perFolder = entries / folders - 1;
    root.children.reserve(folders + 1);
    std::uint64_t n = 0;
    for (std::uint64_t k = 0; k < folders; ++k) {
        DirNode folder;
        std::string name = "Folder " + std::to_string(k);
        folder.name.assign(name.begin(), name.end());
        folder.folderFlag = 0x10;
        folder.firstCluster = cluster++;
        folder.children.reserve(perFolder + 1);
        folder.children.push_back(Head(rootPath + u"\\" + folder.name));
        for (std::uint64_t i = 0; i < perFolder; ++i)
            folder.children.push_back(file(n++));
        root.children.push_back(std::move(folder));
    }
    return root;
}

std::uint64_t CountEntries(const DirNode& n) {
    std::uint64_t c = 0;
    for (const DirNode& k : n.children)
        if (!k.isListHead)
            c += 1 + CountEntries(k);
    return c;
}

long PeakRssKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    bool flat = false;
    std::uint64_t entries = 1000000;
    std::string scan = "/tmp/qnfat-gui-bench.qs3";
    std::string shot; // a picture of the view once shown, to look at
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--flat"))
            flat = true;
        else if (!std::strcmp(argv[i], "--entries") && i + 1 < argc)
            entries = std::stoull(argv[++i]);
        else if (!std::strcmp(argv[i], "--scan") && i + 1 < argc)
            scan = argv[++i];
        else if (!std::strcmp(argv[i], "--shot") && i + 1 < argc)
            shot = argv[++i];
    }
    NullSink sink;
    QElapsedTimer clock;
    clock.start();
    // Written by a child process, so that the peak memory below is the
    // reading and the view's alone.
    const pid_t child = fork();
    if (child == 0) {
        Session maker;
        auto volume = std::make_shared<LogicalDrive>();
        volume->sectorsPerCluster = 8;
        volume->fatType = 2;
        volume->fatSectors = 16384;
        volume->fatEntries = 16384 * 128;
        volume->dataStart = 32 + 2 * 16384;
        volume->totalSectors = volume->dataStart + std::uint64_t{volume->fatEntries - 2} * 8;
        maker.volumes.CurrentVolume = volume;
        maker.DriveSizeSectors = volume->totalSectors;
        maker.DirTreeRoot = MakeTree(entries, flat);
        _exit(WriteFatScanInfo(maker, scan, sink) ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "could not write %s\n", scan.c_str());
        return 1;
    }
    const double writeSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;

    QApplication app(argc, argv);
    Session session;
    clock.restart();
    if (!ReadFatScanInfo(session, scan, sink) || !session.DirTreeRoot) {
        std::fprintf(stderr, "could not read %s back: %s\n", scan.c_str(), sink.last.c_str());
        return 1;
    }
    const double readSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    std::remove(scan.c_str());

    SilentQuestions questions;
    shell::CRecoveryView view(session, questions);
    view.resize(1400, 800);
    PaintWatch treePaints, listPaints;
    auto* tree = view.findChild<QTreeView*>("folderTree");
    auto* list = view.findChild<QWidget*>("fileDetails");
    tree->viewport()->installEventFilter(&treePaints);
    static_cast<QAbstractScrollArea*>(list)->viewport()->installEventFilter(&listPaints);

    clock.restart();
    view.Reload();
    const double modelsSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    view.show();
    while (treePaints.paints == 0 || listPaints.paints == 0)
        app.processEvents(QEventLoop::AllEvents, 50);
    const double shownSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;

    if (!shot.empty())
        view.grab().save(QString::fromStdString(shot));

    // A click on Root's check box: every entry is marked and counted.
    clock.restart();
    auto* model = tree->model();
    model->setData(model->index(0, 0), Qt::Checked, Qt::CheckStateRole);
    app.processEvents();
    const double checkSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    const SelectionTotals totals = view.Totals();

    std::printf("tree: %llu entries (%s)\n",
                static_cast<unsigned long long>(CountEntries(*session.DirTreeRoot)),
                flat ? "one folder" : "1000 folders");
    std::printf("scan information file: written in %.2f s, read in %.2f s\n", writeSeconds,
                readSeconds);
    std::printf("view: models set in %.3f s, shown (first paint) in %.3f s\n", modelsSeconds,
                shownSeconds);
    std::printf("check Root: %.3f s (%u files, %u folders selected)\n", checkSeconds,
                totals.SelectedFiles, totals.SelectedFolders);
    std::printf("peak RSS: %.0f MB\n", static_cast<double>(PeakRssKiB()) / 1024.0);
    return 0;
}
