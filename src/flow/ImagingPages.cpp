/*
 * Holds the cloning page, the imaging page and the check run before a clone starts, all without a
 * window. A disk choice is made by its position in the page's own disk list. That position is
 * looked up with bounds checks and copied into the shared Session words: source or destination
 * drive code, sector count and serial. CheckCloneStart then rereads those words to find device
 * paths and refuse or question the clone. The imaging page keeps a chosen file as pending until it
 * fits, or until the partial-imaging question is answered Yes.
 */
#include "flow/ImagingPages.h"

#include <cstdio>
#include <filesystem>

#include "core/Session.h"
#include "core/Texts.h"
#include "flow/SizeText.h"
#include "imaging/DestinationCheck.h"
#include "imaging/ImagingTexts.h"
#include "imaging/SectorCopy.h"

namespace qnfat {

namespace {
// Returns null for a negative index or one past the end, so the root item (-1) turns a selection
// into a no-op.
const PhysicalDisk* DiskAt(const std::vector<PhysicalDisk>& disks, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= disks.size())
        return nullptr;
    return &disks[static_cast<std::size_t>(index)];
}

// The disk read by a clone or an image becomes the session's source.
void UseAsSource(const PhysicalDisk& disk, Session& session) {
    // The drive code is 128 plus the disk number; LogContextFor subtracts 128 again, and treats
    // codes below 128 as the image file instead.
    session.SourceDrive = static_cast<std::uint8_t>(128 + disk.number);
    session.DriveSizeSectors = disk.totalSectors;
    session.SerialNumber = disk.serialNumber;
}

std::vector<std::string> Items(const std::vector<PhysicalDisk>& disks) {
    std::vector<std::string> items;
    for (const PhysicalDisk& d : disks)
        items.push_back(DiskItemText(d));
    return items;
}
} // namespace

void ClonePage::Activate() {
    // The destination tree stays disabled until a source is chosen, so SelectDestination does
    // nothing before SelectSource.
    checkedSource = checkedDestination = -1;
    destinationTreeEnabled = false;
    backEnabled = true;
    finishEnabled = false;
}

std::vector<std::string> ClonePage::ItemTexts() const {
    return Items(disks_);
}

std::vector<std::string> ClonePage::InstructionLines() {
    return {ImagingTexts::CloneInstructions.begin(), ImagingTexts::CloneInstructions.end()};
}

void ClonePage::SelectSource(int index, Session& session) {
    const PhysicalDisk* disk = DiskAt(disks_, index);
    if (!disk)
        return;
    checkedSource = index;
    properties = PropertyBlock(*disk, PropertyBlockLayout::ClonePage);
    UseAsSource(*disk, session);
    sourceLabel = std::to_string(disk->number);
    destinationTreeEnabled = true;
}

void ClonePage::SelectDestination(int index, Session& session) {
    const PhysicalDisk* disk = DiskAt(disks_, index);
    if (!disk || !destinationTreeEnabled)
        return;
    checkedDestination = index;
    // Each selection replaces the shown properties with those of the disk chosen last.
    properties = PropertyBlock(*disk, PropertyBlockLayout::ClonePage);
    session.DestinationDrive = static_cast<std::uint8_t>(128 + disk->number);
    session.DestinationSizeSectors = disk->totalSectors;
    session.DestinationSerialNumber = disk->serialNumber;
    destinationLabel = std::to_string(disk->number);
    backEnabled = finishEnabled = true;
}

std::optional<UserMessage> ClonePage::Finish(const Session& session) const {
    // The drive codes are compared, so picking disk 2 in both trees gives 130 and 130 and is
    // refused.
    if (session.SourceDrive == session.DestinationDrive)
        return UserMessage{ImagingTexts::SameDrive, Texts::Information, false};
    return std::nullopt;
}

// Checks run in a fixed order: source path, destination path, same drive, then the destination
// check. The first failure sets refusal and returns at once, leaving count at 0.
CloneStart CheckCloneStart(const Session& session, const DeviceTree& tree,
                           const std::string& mountInfoPath) {
    CloneStart start;
    std::string error;
    start.sourcePath =
        DevicePathForDriveCode(session.SourceDrive, session.ImageFilePath, tree, &error);
    if (start.sourcePath.empty()) {
        start.refusal = "The source cannot be found: " + error;
        return start;
    }
    start.destinationPath = DevicePathForDriveCode(session.DestinationDrive, "", tree, &error);
    // A destination code of 0 is refused even when a path was resolved for it.
    if (start.destinationPath.empty() || session.DestinationDrive == 0) {
        start.refusal = "The destination cannot be found: " + error;
        return start;
    }
    if (session.SourceDrive == session.DestinationDrive) {
        start.refusal = ImagingTexts::SameDrive;
        return start;
    }
    start.refusal =
        CheckCloneDestination(start.sourcePath, start.destinationPath, tree, mountInfoPath);
    if (!start.refusal.empty())
        return start;
    start.count = CloneSectorCount(session.DriveSizeSectors, session.DestinationSizeSectors);
    // The two questions are added only when the source has more sectors than the destination; a
    // caller starts the clone on the last one's Yes.
    if (session.DriveSizeSectors > session.DestinationSizeSectors) {
        start.questions.push_back({ImagingTexts::DestinationSmaller, Texts::Information});
        start.questions.push_back({ImagingTexts::ContinuePartialClone, Texts::Information});
    }
    return start;
}

void ImagePage::Activate() {
    checked = -1;
    browseEnabled = false;
    destinationText.clear();
    freeSpaceText.clear();
    // Clearing the pending path keeps a Yes from taking a file chosen before this activation.
    pendingPath_.clear();
    backEnabled = true;
    finishEnabled = false;
}

std::vector<std::string> ImagePage::InstructionLines() {
    return {ImagingTexts::ImageInstructions.begin(), ImagingTexts::ImageInstructions.end()};
}

void ImagePage::SelectDisk(int index, Session& session) {
    const PhysicalDisk* disk = DiskAt(disks_, index);
    if (!disk)
        return;
    checked = index;
    properties = PropertyBlock(*disk);
    UseAsSource(*disk, session);
    browseEnabled = true;
}

std::string ImagePage::DefaultFileName(const std::tm& t) {
    char weekday[64];
    // When strftime writes nothing, the weekday is left empty and the name still gets its date
    // part.
    if (std::strftime(weekday, sizeof weekday, "%A", &t) == 0)
        weekday[0] = '\0';
    char date[48];
    // The month is tm_mon + 1 and the year tm_year + 1900, with no zero padding, so a tm_mday of 5
    // prints as 5, not 05.
    std::snprintf(date, sizeof date, ",%d-%d-%d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
    return std::string(ImagingTexts::DefaultImageNamePrefix) + weekday + date;
}

std::optional<Question> ImagePage::FileChosen(const std::string& path, std::uint64_t freeBytes,
                                              Session& session) {
    std::filesystem::path p(path);
    // For "/home/u/a.qn3" this gives "/.../a.qn3".
    destinationText = path.substr(0, 1) + ".../" + p.filename().string();
    freeSpaceText = PageSizeText(freeBytes);
    pendingPath_ = path;
    // sectors * 512 > free bytes, without the product's overflow.
    if (session.DriveSizeSectors > freeBytes / 512)
        return Question{ImagingTexts::PartialImagingQuestion, Texts::Confirmation};
    // An image that fits is taken at once, as if the question had been answered Yes.
    PartialImagingAnswered(true, session);
    return std::nullopt;
}

void ImagePage::PartialImagingAnswered(bool yes, Session& session) {
    // No keeps the pending path and leaves Finish as it was; a later FileChosen replaces the
    // pending path.
    if (!yes)
        return;
    session.ImagingFilePath = pendingPath_;
    backEnabled = finishEnabled = true;
}

} // namespace qnfat
