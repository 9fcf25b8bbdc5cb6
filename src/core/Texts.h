/*
 * Gathers the fixed captions, messages and printf format strings that the engine shows or logs, as
 * constants of the Texts namespace; nothing here computes.
 */
#pragma once
// The user-visible texts of the engine and its log, in one place so they can be
// compared with the product's wording at a glance.
#include <string>
#include <vector>

#include "core/Events.h"
#include "core/Notices.h"

namespace qnfat {

namespace Texts {
// Differs from LowerCaseInformation only in case; the two are separate captions and are not
// interchangeable.
inline constexpr const char* Information = "Information";
inline constexpr const char* Confirmation = "Confirmation";
inline constexpr const char* AppCaption = "Quarnel FAT Data Recovery";

inline constexpr const char* PartitionTableDamaged = "Partition Table is Damaged";
// The first line repeats PartitionTableDamaged and the second asks whether to scan for logical
// drives, for a yes/no box.
inline constexpr const char* PartitionTableDamagedAsk =
    "Partition Table is Damaged\nDo you wish to scan for logical drives?";
inline constexpr const char* BootSectorDamaged =
    "BootSector Damaged or Corrupted, Please use Quick Scan / Thorough Scan to recover this "
    "partition";
inline constexpr const char* NoFilesFound =
    "No files or folders found please use Ziza Ruvize to recover your files";
inline constexpr const char* UseZizaRuvizePartition =
    "Please use Ziza Ruvize to recovery this partition";
// The trailing blank is part of the text as shown.
inline constexpr const char* AbortTreeQuestion = "Do you want to abort current scanning process? ";
inline constexpr const char* TreeCreationAborted = "Tree creation aborted";
// These are printf formats. LogicalDriveRow and ScanDriveRow take one int and LostFolderName takes
// one unsigned int; an argument of another type is undefined behaviour in printf.
inline constexpr const char* LogicalDriveRow = "Logical Drive(%d)";
inline constexpr const char* LostFolderName = "LostFolder[%u]";

// Lost-volume scans: the range rules, the scan dialogs and their questions.
inline constexpr const char* StartAfterEnd =
    "Start sector is more than end sector, please enter the correct value";
inline constexpr const char* SameStartAndEnd = "Start sector and End Sector could not be same";
inline constexpr const char* EndPastDriveSize = "End Sector is more than Drive size";
// Unlike LogicalDriveRow, this row ends in a blank after the number.
inline constexpr const char* ScanDriveRow = "Logical Drive #%d ";
inline constexpr const char* NoPartitionDrivesFound = "No Partition drives found";
inline constexpr const char* ScanningCompleted = "Scanning completed";
inline constexpr const char* ThoroughScanningCompleted = "Thorough Scanning completed";
inline constexpr const char* ScanningAborted = "Scanning Aborted";
inline constexpr const char* AbortQuickScanQuestion =
    "Do you want to abort quick scanning process?";
inline constexpr const char* AbortThoroughScanQuestion =
    "Do you want to abort thorough scanning process?";
// Spans two lines split at the newline; PleaseStopCurrentProcess is the one-line form.
inline constexpr const char* ProcessRunning = "Process is running...\nPlease stop process...!";
inline constexpr const char* PleaseStopCurrentProcess = "Please stop current process";
inline constexpr const char* LowerCaseInformation = "information"; // the quick scan's caption
} // namespace Texts

} // namespace qnfat
