#pragma once
// The partition table walk and the volume lists the selection pages show.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fat/BootSector.h"

namespace qnfat {

class Session;
class SectorSource;

// One partition-table entry; widths follow the 26-byte stored record.
struct PartitionEntry {
    std::uint8_t kind = 0; // 16 FAT16, 32 FAT32, 0 anything else
    std::uint8_t type = 0;
    std::uint32_t start = 0; // absolute first sector
    std::uint32_t sectors = 0;
};

// Which rows a list numbers as "Logical Drive(n)".
enum class Numbering {
    PartitionTable, // partition-table page and found-volumes dialog
    VolumeListPage, // the wizard's volume list, which also lists 0x83 and 0x85
};

struct VolumeLists {
    std::vector<PartitionEntry> PartitionList;
    std::vector<PartitionEntry> RestoredPartitionList;
    std::vector<std::shared_ptr<LogicalDrive>> ScanVolumeList;
    std::vector<std::shared_ptr<LogicalDrive>> RestoredVolumeList;
    std::shared_ptr<LogicalDrive> CurrentVolume;
    std::uint64_t SelectedPartitionStart = 0;
    std::string SelectedSizeText;
};

std::uint8_t PartitionKind(std::uint8_t type);
bool IsExtendedType(std::uint8_t type);
bool IsNumbered(std::uint8_t type, Numbering numbering);
// "FAT16", "FAT32", "NTFS", "LINUX" or "" as the volume rows show the type.
std::string FileSystemText(std::uint8_t type);

// Reads sector 0 and the chain of extended boot records into PartitionList.
// Returns 0 when sector 0 was read and is not a usable table (the caller offers a
// scan), 1 otherwise.
int FindPartitionTable(Session& session);

// Appends the entries of one table sector. `visited` cuts chains that loop.
void ReadPartitionSector(Session& session, std::uint32_t sector, std::uint32_t base);

// The n-th numbered entry (1-based) of PartitionList, or of RestoredPartitionList
// when the first is empty; fills SelectedPartitionStart and SelectedSizeText.
// Returns 1; `out` is left unchanged when there is no n-th entry.
int SelectPartition(Session& session, PartitionEntry*& out, int n, Numbering numbering);

// CurrentVolume = n-th record of ScanVolumeList (else RestoredVolumeList).
int SelectScannedVolume(Session& session, int n);

} // namespace qnfat
