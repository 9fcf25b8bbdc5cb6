// How the desktop app's event loop fares while a tree build runs on its
// worker: a 10 ms timer on the user-interface thread notes the longest gap
// between two of its ticks, and the build's wall time is reported beside it.
//   qnfat_gui_event_loop_bench IMAGE      (QT_QPA_PLATFORM=offscreen is fine)
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>

#include "core/Session.h"
#include "shell/app/MainFrame.h"
#include "shell/app/QuestionService.h"
#include "shell/models/ProcessLogModel.h"

using namespace qnfat;
using namespace qnfat::shell;

namespace {
// Answers every box at once, as a user who always says No would.
class SilentQuestions final : public QuestionService {
  public:
    int told = 0;
    bool Ask(QWidget*, const QString&, const QString&, Icon) override { return false; }
    Answer AskWithCancel(QWidget*, const QString&, const QString&, Icon) override {
        return Answer::No;
    }
    void Tell(QWidget*, const QString& text, const QString&, Icon) override {
        ++told;
        std::fprintf(stderr, "told: %s\n", qPrintable(text));
    }
    QString ChooseFolder(QWidget*, const QString&, const QString&) override { return {}; }
    QString ChooseOpenFile(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
    QString ChooseSaveFile(QWidget*, const QString&, const QString&, const QString&) override {
        return {};
    }
};
} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: qnfat_gui_event_loop_bench IMAGE\n");
        return 2;
    }
    Session session;
    SilentQuestions questions;
    CMainFrame frame(session, questions);
    frame.resize(1280, 800);
    frame.show();

    QElapsedTimer sinceTick;
    qint64 longestGap = 0, ticks = 0;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (ticks++ > 0)
            longestGap = std::max(longestGap, sinceTick.elapsed());
        sinceTick.restart();
    });

    QElapsedTimer wall;
    QTimer::singleShot(0, [&] {
        ticker.start();
        sinceTick.start();
        wall.start();
        if (!frame.OpenSource(QString::fromLocal8Bit(argv[1])))
            app.exit(1);
    });
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (wall.isValid() && !frame.OperationRunning() && wall.elapsed() > 50)
            app.exit(0);
    });
    poll.start();
    const int rc = app.exec();
    const double seconds = static_cast<double>(wall.elapsed()) / 1000.0;
    std::printf("tree build in the app: %.3f s\n", seconds);
    std::printf("timer ticks: %lld (10 ms timer), longest gap between ticks: %lld ms\n",
                static_cast<long long>(ticks), static_cast<long long>(longestGap));
    std::printf("log rows: %zu, messages shown: %d\n", frame.LogModel().Log().Rows().size(),
                questions.told);
    return rc;
}
