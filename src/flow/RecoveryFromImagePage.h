#pragma once
// The rules of the image page of the recovery wizard (CRecoveryFromImagePage):
// an image file stands for a disk under drive code 0, and the processing mode
// decides whether its partition table is read or its sectors are scanned for
// lost volumes. The scans themselves (scan-mode and sector-range dialogs) belong
// to the lost-volume scanning; this page only hands over to them and takes
// their outcome back.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Events.h"
#include "flow/ScanSetup.h"

namespace qnfat {

class Session;

class RecoveryFromImagePage {
  public:
    // The processing modes of the disk page: table, scan, or the table first.
    using Mode = ProcessingMode;

    // Where Next leads.
    enum class Step {
        Stay,        // the page stays (a dialog was cancelled, or No)
        VolumeList,  // the wizard's logical-drive list page (index 6)
        AskScan,     // ask `question`; answer with DamagedTableAnswered
        ScanDialogs, // run the scan-mode and sector-range dialogs over the image,
                     // then call ScanDialogsEnded
    };
    static constexpr int VolumeListPageIndex = 6;

    // Entering from the wizard's first page resets the page; coming back from a
    // later page keeps the choices.
    void Activate(bool fromFirstPage);
    static std::vector<std::string> InstructionLines();

    // The open-file dialog returned `path`: shows it, stores it in
    // ImageFilePath, measures the file. Returns the messages to show in order
    // ("!The Image File Could not be Opened", "!Could not retrieve Image File
    // Size"); the options are offered either way.
    std::vector<UserMessage> SelectImageFile(const std::string& path, Session& session);
    void ChooseMode(Mode m) { mode = m; }

    // Next: SourceDrive = 0, the partition list emptied, DriveSizeSectors from
    // the file; then the partition table (modes 1 and 3) or the scans (mode 2).
    Step Next(Session& session);
    // "Partition Table is Damaged\nDo you wish to scan for logical drives?":
    // Yes switches to scanning and leads to the scan dialogs.
    Step DamagedTableAnswered(bool yes);
    // The scan dialogs ended: OK goes to the volume list, Cancel stays.
    Step ScanDialogsEnded(bool ok);

    Mode mode = Mode::Auto;
    std::optional<Mode> modeForWizard; // stored when the page moves on
    std::string pathText;
    std::string sizeText;
    bool optionsEnabled = false; // the three radios and the two labels
    bool buttonChecked = false;
    bool nextShown = false;
    Question question; // the question of Step::AskScan

  private:
    Step VolumeListReached();
};

} // namespace qnfat
