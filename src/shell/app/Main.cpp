// qnfat-gui: the desktop app.
//   qnfat-gui [SOURCE]    SOURCE: an image file, a device, or a saved .qs3/.qf3 file
//   qnfat-gui --version
#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QTimer>
#include <cstdio>
#include <string_view>

#include "core/Session.h"
#include "shell/app/AppSetup.h"
#include "shell/app/MainFrame.h"
#include "shell/app/QuestionService.h"
#include "shell/resources/Icons.h"

using namespace qnfat;
using namespace qnfat::shell;

int main(int argc, char* argv[]) {
    // --version answers without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--version") {
            std::printf("qnfat-gui %s\n", QNFAT_VERSION);
            return 0;
        }
    }

    QApplication app(argc, argv);
    QApplication::setOrganizationName(QString::fromLatin1(SettingsNames::Organisation));
    QApplication::setApplicationName(QString::fromLatin1(SettingsNames::Application));
    QApplication::setApplicationDisplayName(QStringLiteral("Quarnel FAT Data Recovery"));
    QApplication::setApplicationVersion(AppVersion());
    QApplication::setWindowIcon(ShellIcon(QStringLiteral("qnfat")));
    QApplication::setDesktopFileName(QStringLiteral("qnfat-gui"));
    // Saved before any theme is applied. The frame's constructor sets the start-up theme later,
    // and Native XP needs the colours as they were at launch.
    RememberSystemPalette();

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Quarnel FAT Data Recovery"));
    parser.addHelpOption();
    parser.addPositionalArgument(
        QStringLiteral("SOURCE"),
        QStringLiteral("An image file, a device, or a saved scan information file (.qs3, .qf3)"),
        QStringLiteral("[SOURCE]"));
    // process() handles --help itself and ends the program on an unknown option, so everything
    // below runs only with valid arguments.
    parser.process(app);

    BoxQuestionService questions;
    SingleInstance instance;
    // The lock is taken after the arguments are parsed and before any session or window exists.
    // instance lives until app.exec() returns, so the lock is held for the whole run.
    switch (instance.Acquire()) {
    case SingleInstance::State::Acquired:
        break;
    case SingleInstance::State::AlreadyRunning:
        questions.Tell(nullptr, QString::fromLatin1(StartUpTexts::AlreadyRunning),
                       QString::fromLatin1(StartUpTexts::Caption), QuestionService::Icon::Critical);
        return 1;
    case SingleInstance::State::Failed:
        questions.Tell(nullptr, QString::fromLatin1(StartUpTexts::FailedToLoad),
                       QString::fromLatin1(StartUpTexts::Caption), QuestionService::Icon::Critical);
        return 1;
    }

    Session session;
    CMainFrame frame(session, questions);
    frame.showMaximized();
    const QStringList sources = parser.positionalArguments();
    // Only the first positional argument is used. It is opened from the event loop once that
    // starts, after the maximised window is shown. Without a source, StartUp may queue the tip and
    // the wizard in the same way.
    if (!sources.isEmpty())
        QTimer::singleShot(0, &frame,
                           [&frame, source = sources.first()] { frame.OpenSource(source); });
    else
        frame.StartUp();
    return app.exec();
}
