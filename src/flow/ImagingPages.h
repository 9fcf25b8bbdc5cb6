#pragma once
// The rules of the cloning page, the start of a clone, and the imaging page,
// without a window: what is enabled, which shared words a choice sets, what the
// user is told or asked. The desktop app draws them; tests call them directly.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/Events.h"
#include "disk/DriveCode.h"
#include "disk/DriveEnumeration.h"
#include "flow/DiskItems.h"

namespace qnfat {

class Session;

// The cloning page (CCloneDiskPage): a source and a destination tree of the
// same disks.
class ClonePage {
  public:
    explicit ClonePage(std::vector<PhysicalDisk> disks) : disks_(std::move(disks)) {}

    // First activation: both trees filled, the destination tree disabled, Back only.
    void Activate();
    const std::vector<PhysicalDisk>& Disks() const { return disks_; }
    std::vector<std::string> ItemTexts() const;
    static std::vector<std::string> InstructionLines();

    // A disk item chosen in the source tree, by its position in Disks(). The
    // root item (-1, or any position past the list) changes nothing. Sets
    // SourceDrive, DriveSizeSectors and SerialNumber.
    void SelectSource(int index, Session& session);
    // The same for the destination: DestinationDrive, DestinationSizeSectors,
    // DestinationSerialNumber; enables Finish.
    void SelectDestination(int index, Session& session);

    // Finish: the refusal to show (caption "Information") when the two disks
    // are the same, else nothing and the wizard closes.
    std::optional<UserMessage> Finish(const Session& session) const;

    int checkedSource = -1; // index of the checked item in each tree
    int checkedDestination = -1;
    std::string sourceLabel, destinationLabel; // the chosen disk numbers
    std::vector<std::string> properties;       // the property block of the last choice
    bool destinationTreeEnabled = false;
    bool backEnabled = false;
    bool finishEnabled = false;

  private:
    std::vector<PhysicalDisk> disks_;
};

// The main window's check before a clone starts.
struct CloneStart {
    std::string refusal;             // not empty: nothing starts; shown with caption "Information"
    std::vector<Question> questions; // asked in order; the last one's Yes starts the clone
    std::uint64_t count = 0;         // sectors the clone will copy
    std::string sourcePath, destinationPath;
};
// Destination smaller than the source: the warning (its answer is not used)
// and the question whose Yes copies what fits. Also refuses a destination
// that is the source, overlaps it or is in use (see DestinationCheck.h).
CloneStart CheckCloneStart(const Session& session, const DeviceTree& tree = {},
                           const std::string& mountInfoPath = "/proc/self/mountinfo");

// The imaging page (CCreateImageDiskPage).
class ImagePage {
  public:
    explicit ImagePage(std::vector<PhysicalDisk> disks) : disks_(std::move(disks)) {}
    void Activate();
    const std::vector<PhysicalDisk>& Disks() const { return disks_; }
    static std::vector<std::string> InstructionLines();

    // A disk chosen by its position in Disks(): SourceDrive, DriveSizeSectors,
    // SerialNumber; Browse enabled. A position outside the list changes nothing.
    void SelectDisk(int index, Session& session);
    // The save dialog's default name, e.g. "VI VEV Image, Saturday,5-12-2026"
    // (weekday in the current locale); the extension "qn3" is the dialog's default.
    static std::string DefaultFileName(const std::tm& localTime);

    // A file was chosen; `freeBytes` is the free space of its folder for the
    // caller. Fills the texts; returns the partial-imaging question when the
    // image will not fit, else takes the path (ImagingFilePath) at once.
    std::optional<Question> FileChosen(const std::string& path, std::uint64_t freeBytes,
                                       Session& session);
    // The answer to that question: Yes takes the path, No leaves Finish disabled.
    void PartialImagingAnswered(bool yes, Session& session);

    int checked = -1;
    std::vector<std::string> properties;
    std::string destinationText; // the path's first character, ".../" and the file name
    std::string freeSpaceText;
    bool browseEnabled = false;
    bool backEnabled = false;
    bool finishEnabled = false;

  private:
    std::vector<PhysicalDisk> disks_;
    std::string pendingPath_;
};

} // namespace qnfat
