/*
 * Gives the app one settings store, a per-user lock file that lets only one copy run, the search
 * for the help folder, the version and title, and the theme palettes. OpenSettings builds the
 * store from the organisation and application names, and the wizard start-up value is read and
 * written through it inside the wizard group. ApplyTheme needs the desktop palette that
 * RememberSystemPalette saves before any theme replaces the application palette. It saves that
 * palette itself if this has not happened yet, so Native XP can always return to the desktop's
 * colours.
 */
#include "shell/app/AppSetup.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QPalette>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleFactory>

namespace qnfat::shell {

// Each call makes a new store object over the same organisation and application names, so every
// caller sees what the others wrote. QSettings writes its pending changes back no later than when
// the returned object is destroyed.
std::unique_ptr<QSettings> OpenSettings() {
    return std::make_unique<QSettings>(QString::fromLatin1(SettingsNames::Organisation),
                                       QString::fromLatin1(SettingsNames::Application));
}

int WizardAtStartUp() {
    auto settings = OpenSettings();
    settings->beginGroup(QLatin1String(SettingsNames::WizardGroup));
    // An absent key yields the default 0, which the frame's StartUp reads as no wizard at
    // start-up.
    return settings->value(QLatin1String(SettingsNames::StartUpKey), 0).toInt();
}

void SetWizardAtStartUp(int value) {
    auto settings = OpenSettings();
    settings->beginGroup(QLatin1String(SettingsNames::WizardGroup));
    // The value is written out by the time the store goes out of scope at the end of this
    // function.
    settings->setValue(QLatin1String(SettingsNames::StartUpKey), value);
}

SingleInstance::SingleInstance() {
    // The runtime folder is used only when the variable names an existing folder; otherwise the
    // temporary folder is used, so a lock path is always formed.
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::tempPath();
    // The lock file name is fixed, so every copy of the app that resolves the same folder contends
    // for the same file.
    path_ = QDir(folder).filePath(QStringLiteral("GlobalMutexQN-FAT.lock"));
}

SingleInstance::~SingleInstance() = default;

SingleInstance::State SingleInstance::Acquire() {
    // A new lock object for each call, dropped again on failure, so lock_ holds an object only
    // while the lock is held; the lock then lasts as long as this SingleInstance does.
    lock_ = std::make_unique<QLockFile>(path_);
    // Never stale by age: only a lock whose process is gone is taken over.
    lock_->setStaleLockTime(0);
    // A timeout of 0 makes tryLock answer at once instead of waiting for the holder to let go.
    if (lock_->tryLock(0))
        return State::Acquired;
    const QLockFile::LockError error = lock_->error();
    lock_.reset();
    // LockFailedError means another process holds the lock. Any other error, such as a folder that
    // cannot be written, is reported as a failure to start.
    return error == QLockFile::LockFailedError ? State::AlreadyRunning : State::Failed;
}

QString AppVersion() {
    // QNFAT_VERSION is a string literal defined by the build.
    return QStringLiteral(QNFAT_VERSION);
}

QString AppTitle() {
    return QStringLiteral("Quarnel FAT Data Recovery %1").arg(AppVersion());
}

QString HelpFolder() {
    // Candidates are tried in order: beside the program, then the installed share folder relative
    // to the program, then the source tree's folder fixed at build time. The first that holds an
    // index.html wins and is returned with its '..' parts resolved, e.g.
    // /opt/q/bin/../share/qnfat/help becomes /opt/q/share/qnfat/help.
    const QString bin = QCoreApplication::applicationDirPath();
    const QStringList candidates{
        bin + QStringLiteral("/help"),
        bin + QStringLiteral("/../share/qnfat/help"),
        QStringLiteral(QNFAT_SOURCE_DIR "/data/help"),
    };
    for (const QString& c : candidates)
        if (QFileInfo(c + QStringLiteral("/index.html")).isFile())
            return QDir::cleanPath(c);
    return {};
}

namespace {
// Holds the palette saved by RememberSystemPalette; systemPaletteKnown says whether it has been
// filled yet.
QPalette& SystemPalette() {
    static QPalette palette;
    return palette;
}
bool systemPaletteKnown = false;

// Builds a light palette from two colours: accent for the highlight and, slightly darkened, for
// links; window for the window and, 4% lighter, for buttons. Disabled text, window text and button
// text all share one grey.
QPalette LightPalette(const QColor& accent, const QColor& window) {
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, QColor(0x20, 0x20, 0x20));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, QColor(0xf3, 0xf5, 0xf8));
    p.setColor(QPalette::Text, QColor(0x20, 0x20, 0x20));
    p.setColor(QPalette::Button, window.lighter(104));
    p.setColor(QPalette::ButtonText, QColor(0x20, 0x20, 0x20));
    p.setColor(QPalette::ToolTipBase, QColor(0xff, 0xff, 0xe6));
    p.setColor(QPalette::ToolTipText, Qt::black);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, accent.darker(110));
    p.setColor(QPalette::PlaceholderText, QColor(0x80, 0x80, 0x80));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x9a, 0x9a, 0x9a));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x9a, 0x9a, 0x9a));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x9a, 0x9a, 0x9a));
    return p;
}

// A fixed dark palette with no inputs. AlternateBase reuses the window colour, so alternating rows
// stay within the dark range.
QPalette DarkPalette() {
    QPalette p;
    const QColor window(0x2b, 0x2d, 0x31), base(0x1f, 0x21, 0x24), text(0xe6, 0xe6, 0xe6);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x35, 0x38, 0x3d));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, QColor(0x3a, 0x3d, 0x42));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Highlight, QColor(0x3d, 0x8e, 0xe6));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x6f, 0xb1, 0xff));
    p.setColor(QPalette::PlaceholderText, QColor(0x90, 0x90, 0x90));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x70, 0x70, 0x70));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x70, 0x70, 0x70));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x70, 0x70, 0x70));
    return p;
}
} // namespace

void RememberSystemPalette() {
    // Copies the application palette as it stands now. main calls this before any theme is
    // applied, and ApplyTheme calls it when that has not happened.
    SystemPalette() = QApplication::palette();
    systemPaletteKnown = true;
}

void ApplyTheme(Theme theme) {
    // Without this, Native XP would read a default-constructed palette instead of the desktop's.
    if (!systemPaletteKnown)
        RememberSystemPalette();
    // Every theme uses the same Fusion style; the themes differ only in their palettes.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    switch (theme) {
    case Theme::Office2000: // plain grey, as the classic desktop
        QApplication::setPalette(LightPalette(QColor(0x2f, 0x5f, 0xa8), QColor(0xe6, 0xe6, 0xe6)));
        break;
    case Theme::Office2003: // light, blue accent: the start-up look
        QApplication::setPalette(LightPalette(QColor(0x1e, 0x6f, 0xd9), QColor(0xee, 0xf2, 0xf7)));
        break;
    case Theme::OfficeXP: // dark
        QApplication::setPalette(DarkPalette());
        break;
    case Theme::NativeXP: {
        // The desktop's colours: dark when the desktop is dark.
        const QPalette& system = SystemPalette();
        // Lightness runs from 0 to 255. A desktop window colour under 128 counts as dark, and the
        // fixed dark palette is used in place of the saved colours.
        const bool dark = system.color(QPalette::Window).lightness() < 128;
        QApplication::setPalette(dark ? DarkPalette() : system);
        break;
    }
    }
}

} // namespace qnfat::shell
