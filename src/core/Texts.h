#pragma once
// The user-visible texts of the engine and its log, in one place so they can be
// compared with the product's wording at a glance.
#include <string>
#include <vector>

#include "core/Events.h"

namespace qnfat {

namespace Texts {
inline constexpr const char* Information = "Information";
inline constexpr const char* Confirmation = "Confirmation";
inline constexpr const char* AppCaption = "Quarnel FAT Data Recovery";

inline constexpr const char* PartitionTableDamaged = "Partition Table is Damaged";
inline constexpr const char* PartitionTableDamagedAsk =
    "Partition Table is Damaged\nDo you wish to scan for logical drives?";
inline constexpr const char* BootSectorDamaged =
    "BootSector Damaged or Corrupted, Please use Quick Scan / Thorough Scan to recover this "
    "partition";
inline constexpr const char* NoFilesFound =
    "No files or folders found please use Ziza Ruvize to recover your files";
inline constexpr const char* UseZizaRuvizePartition =
    "Please use Ziza Ruvize to recovery this partition";
inline constexpr const char* AbortTreeQuestion = "Do you want to abort current scanning process? ";
inline constexpr const char* TreeCreationAborted = "Tree creation aborted";
inline constexpr const char* LogicalDriveRow = "Logical Drive(%d)";
inline constexpr const char* LostFolderName = "LostFolder[%u]";
} // namespace Texts

// Saving notices beyond the product's codes 1-9: problems the user must see.
constexpr int SavingUnreadableCluster = 10;
constexpr int SavingFailed = 11;

// What the log notices are about: the chosen disk and volume.
struct LogContext {
    int disk = 0;
    std::string serial;
    std::uint32_t start = 0; // low 32 bits of the chosen volume's first sector
    std::string sizeText;
};

struct LogRow {
    std::string name;
    std::string description;
    int icon = 0; // LogIconInfo .. LogIconFolder
};

// The process-log rows a notice adds (none for codes without a row).
std::vector<LogRow> LogRowsFor(const Notice& notice, const LogContext& context);

} // namespace qnfat
