#pragma once
// The partition tables of a disk (MBR with its extended boot records, or GPT)
// and the volume lists the selection pages show.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fat/BootSector.h"

namespace qnfat {

class Session;
class SectorSource;

// The type byte a GPT partition carries in the list: the MBR's protective type.
constexpr std::uint8_t GptPartitionType = 0xEE;

// One partition of the table. kind, type, start and sectors are what the 26-byte
// stored record holds (its 32-bit fields take what fits; the scan-information
// file's extension keeps the rest). Positions are in 512-byte units.
struct PartitionEntry {
    PartitionEntry() = default;
    PartitionEntry(std::uint8_t kind_, std::uint8_t type_, std::uint64_t start_,
                   std::uint64_t sectors_)
        : kind(kind_), type(type_), start(start_), sectors(sectors_) {}

    std::uint8_t kind = 0;   // 12, 16 or 32 for a FAT volume, 0 for anything else
    std::uint8_t type = 0;   // MBR type byte; GptPartitionType for a GPT entry
    std::uint64_t start = 0; // absolute first sector
    std::uint64_t sectors = 0;
    // What the partition's first sector holds (None: nothing we know; the
    // type byte is then all there is to go by).
    FileSystem fileSystem = FileSystem::None;
    std::u16string name;  // GPT: the partition's name
    std::string typeText; // GPT: the type's name when it is a well-known one
};

// Which rows a list numbers as "Logical Drive(n)".
enum class Numbering {
    PartitionTable, // partition-table page and found-volumes dialog
    VolumeListPage, // the wizard's volume list: every partition
};

enum class PartitionScheme : std::uint8_t { None, Mbr, Gpt };
// "none", "mbr", "gpt".
const char* SchemeName(PartitionScheme scheme);

struct VolumeLists {
    std::vector<PartitionEntry> PartitionList;
    std::vector<PartitionEntry> RestoredPartitionList;
    std::vector<std::shared_ptr<LogicalDrive>> ScanVolumeList;
    std::vector<std::shared_ptr<LogicalDrive>> RestoredVolumeList;
    std::shared_ptr<LogicalDrive> CurrentVolume;
    std::uint64_t SelectedPartitionStart = 0;
    std::optional<std::uint64_t> SelectedSizeSectors; // the chosen volume's size, once chosen
    // How PartitionList was read, and what was wrong on the way (a damaged
    // primary GPT, ...), for the log.
    PartitionScheme scheme = PartitionScheme::None;
    std::string tableProblem;
    // Set by the folder search when the current volume holds the intact folders
    // of an earlier format with another layout: a further volume to offer
    // ("Previous file system").
    std::shared_ptr<LogicalDrive> PreviousVolume;
};

// The kind a type byte stands for when the partition's boot sector says nothing.
std::uint8_t PartitionKind(std::uint8_t type);
bool IsExtendedType(std::uint8_t type);
bool IsNumbered(const PartitionEntry& entry, Numbering numbering);
// What the rows show in their file-system column: the file system the
// partition's boot sector names, else what its type says ("FAT16", "FAT32",
// "NTFS", "LINUX", a GPT type's name) or "".
std::string FileSystemText(const PartitionEntry& entry);

// Reads sector 0 and the partitions it leads to into PartitionList: a GPT
// (protective MBR), an MBR with its chain of extended boot records, or a volume
// at sector 0 (many sticks and cards carry no table). Every partition's file
// system is decided by its first sector. Returns 0 when sector 0 was read and
// is neither (the caller offers a scan), 1 otherwise.
int FindPartitionTable(Session& session);

// Appends the entries of one MBR or EBR sector (in logical sectors of the disk).
void ReadPartitionSector(Session& session, std::uint64_t sector, std::uint64_t base);

// The n-th numbered entry (1-based) of PartitionList, or of RestoredPartitionList
// when the first is empty; fills SelectedPartitionStart and SelectedSizeSectors.
// Returns 1; `out` is left unchanged when there is no n-th entry.
int SelectPartition(Session& session, PartitionEntry*& out, int n, Numbering numbering);

// CurrentVolume = n-th record of ScanVolumeList (else RestoredVolumeList).
int SelectScannedVolume(Session& session, int n);

} // namespace qnfat
