#pragma once
// What the app sets up around its window: the one settings store, the
// single-instance lock, where the help pages are, the version, the themes.
#include <QSettings>
#include <QString>
#include <memory>

class QApplication;
class QLockFile;

namespace qnfat::shell {

// The settings store: organisation and application "QN_FAT".
namespace SettingsNames {
inline constexpr const char* Organisation = "QN_FAT";
inline constexpr const char* Application = "QN_FAT";
inline constexpr const char* WizardGroup = "QN_FAT_Wizard";
inline constexpr const char* StartUpKey = "QN_FAT_StartUp";
inline constexpr const char* TipsGroup = "QN_FAT_Tips";
inline constexpr const char* TipsAtStartUpKey = "ShowAtStartUp";
inline constexpr const char* TipsNextKey = "NextTip";
inline constexpr const char* ThemeKey = "Theme";
} // namespace SettingsNames

std::unique_ptr<QSettings> OpenSettings();
// "QN_FAT_StartUp" of "QN_FAT_Wizard", 0 when absent.
int WizardAtStartUp();
void SetWizardAtStartUp(int value);

// The single-instance guard: a lock file in the user's runtime folder that
// stands for the named mutex "GlobalMutexQN-FAT". Held for the life of the
// object; a lock left by a process that died is taken over.
class SingleInstance {
  public:
    enum class State { Acquired, AlreadyRunning, Failed };
    SingleInstance();
    ~SingleInstance();
    State Acquire();
    QString LockPath() const { return path_; }

  private:
    QString path_;
    std::unique_ptr<QLockFile> lock_;
};

namespace StartUpTexts {
inline constexpr const char* Caption = "Quarnel FAT";
inline constexpr const char* AlreadyRunning =
    "Quarnel FAT already running.\nPlease close the running instance first.";
inline constexpr const char* FailedToLoad = "Failed to load Quarnel FAT";
} // namespace StartUpTexts

// "1.0.1", from the top CMakeLists.
QString AppVersion();
// "Quarnel FAT Data Recovery 1.0.1": the main window's title.
QString AppTitle();

// The folder of the help pages (and of "stips.txt"): beside the program, in
// ../share/qnfat/help, else the source tree's data/help. Empty if none exists.
QString HelpFolder();

// The four themes of the View menu, as Qt styles and palettes.
enum class Theme { Office2000, Office2003, OfficeXP, NativeXP };
void ApplyTheme(Theme theme);
// The app's palette when it started: what "Native XP" follows (the desktop's
// light or dark colours).
void RememberSystemPalette();

} // namespace qnfat::shell
