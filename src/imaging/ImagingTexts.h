/*
 * Holds the user-visible strings of cloning, imaging and recovery from an image as compile-time
 * constants. Multi-line instructions are fixed-size arrays of lines, and messages, labels, button
 * captions and help topics are single C strings. Every pointer refers to a string literal, so each
 * value lasts for the whole program and nothing here is owned or computed.
 */
#pragma once
// The user-visible texts of cloning, imaging and recovery from an image, in one
// place so they can be compared with the product's wording at a glance.
#include <array>

namespace qnfat::ImagingTexts {

// Cloning page, cloning dialog.
inline constexpr std::array<const char*, 9> CloneInstructions = {
    "Select source drive,the drive ",
    "Which has to be cloned",
    "",
    "",
    "then, Select destination drive. ",
    "",
    "",
    "Make sure size of the destination drive   ",
    "Should be equal or greater than source drive. ",
};
inline constexpr const char* CloneHelpTopic = "::/fatclonewindow.htm";
inline constexpr const char* SameDrive =
    "Source and destination drive cannot be same, please select another destination drive";
inline constexpr const char* DestinationSmaller =
    "!The destination disk is smaller then the source disk";
// When the destination is smaller, CloneSectorCount copies the destination's sector count, which
// is the starting part of the source that this asks about.
inline constexpr const char* ContinuePartialClone =
    "Continue to copy starting part of source disk that can be copied[yes/no]:";
inline constexpr const char* CloningCompleted = "Cloning completed";
// While this question is open the copy waits at its pause gate after writing what it had read, so
// a confirmed abort adds nothing more to the destination.
inline constexpr const char* AbortCloningQuestion = "Do you want to abort current cloning process?";
inline constexpr const char* CloningAborted = "Cloning Aborted";
inline constexpr const char* AbortCloningButton = "&Abort Cloning";
inline constexpr const char* CloneStopFirst = "Please stop current process";
// The dialogs' sector value is ChunkProgressDone's (i + 1) * 64 + count % 64. For 1000 sectors,
// chunk 0 shows 104 and the last full chunk, 14, shows 1000.
inline constexpr const char* CloningSectorLabel = "Cloning Sector :";

// Imaging page, imaging dialog.
inline constexpr std::array<const char*, 4> ImageInstructions = {
    "Select source drive,the drive whose image",
    "file has to be created.",
    "Before creating image  make sure you",
    "have enough free space to store image file.",
};
inline constexpr const char* ImageHelpTopic = "::/fatdiskimaging2.htm";
// Has no leading dot. The filter below names the same extension as *.qn3.
inline constexpr const char* ImageExtension = "qn3";
// Labels and patterns alternate, each ended by '|', and the closing "||" ends the list.
inline constexpr const char* ImageFileFilter =
    "Quarnel FAT   Image File (*.qn3)|*.qn3|All Files (*.*)|*.*||";
inline constexpr const char* DefaultImageNamePrefix = "VI VEV Image, ";
inline constexpr const char* PartialImagingQuestion =
    "Destination available size is smaller than source disk image size \nDo you want to proceed "
    "with the partial imaging?\nif yes, press finish to continue";
inline constexpr const char* ImagingCompleted = "DiskImage File Completed";
inline constexpr const char* AbortImagingQuestion =
    "Do you want to abort current disk imaging process?";
inline constexpr const char* ImagingAborted = "Imaging Aborted";
inline constexpr const char* AbortImagingButton = "&Abort Imaging";
inline constexpr const char* ImageStopFirst = "Please stop current process ";
inline constexpr const char* ImagingSectorLabel = "Imaging Sector:";

// Recovery from an image.
inline constexpr const char* RecoveryImageHelpTopic = "::/fatselectanimagefileforproce.htm";
inline constexpr const char* SelectImageFileButton = "Select Image File";
inline constexpr const char* ProcessingModeGroup = "Image Processing Mode";
inline constexpr const char* ModePartitionTableRadio =
    "Use &Partition Table to get Partition  List";
inline constexpr const char* ModeScanRadio = "Scan for &Logical Drives";
inline constexpr const char* ModeAutoRadio = "&Auto Mode (Recommended)";
inline constexpr const char* SelectedPathLabel = "Selected File path:";
inline constexpr const char* SpaceLabel = "Space Available:";
// std::array fills entries left out of the braces with null pointers, so each array's size must
// equal its number of lines (9, 4 and 12 here). A blank line is written as "" and is never left
// out.
inline constexpr std::array<const char*, 12> RecoveryImageInstructions = {
    "Select the image file from which has",
    "data to be recovered,and then select the disk",
    "processing mode.",
    "",
    "Use partition table to get to partition list:",
    "when the partition table is intact.",
    "",
    "Scan for Logical Drives: when the table is",
    "damaged or a partition is lost.",
    "",
    "Auto Mode : the default; keep it when",
    "in doubt.",
};
inline constexpr const char* ImageNotOpened = "!The Image File Could not be Opened";
inline constexpr const char* ImageSizeUnknown = "!Could not retrieve Image File Size";

} // namespace qnfat::ImagingTexts
