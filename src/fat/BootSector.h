#pragma once
// FAT12/16/32 boot sectors and the volume record every later step works on.
//
// The engine addresses storage in 512-byte units (SectorSize). A volume's own
// logical sectors may be larger (1024, 2048, 4096 bytes): the record built from
// its boot sector holds every count and position scaled into 512-byte units,
// so the cluster arithmetic downstream never depends on the sector size.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/Bytes.h"

namespace qnfat {

class Session;
struct PartitionEntry;

// What a volume's first sector holds.
enum class FileSystem : std::uint8_t { None, Fat12, Fat16, Fat32, ExFat, Ntfs };

// "FAT12", "FAT16", "FAT32", "exFAT", "NTFS", or "" for None.
const char* FileSystemName(FileSystem fs);
inline bool IsFat(FileSystem fs) {
    return fs == FileSystem::Fat12 || fs == FileSystem::Fat16 || fs == FileSystem::Fat32;
}

// One FAT volume. The first nine fields, in this order and width, are the
// 60-byte record stored in scan-information files; all counts and positions
// are in 512-byte units.
struct LogicalDrive {
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t fatSectors = 0;
    std::uint32_t fatEntries = 0; // usable FAT entries: clusters 0 .. fatEntries - 1
    std::uint64_t totalSectors = 0;
    std::uint32_t fatType = 0;    // 1 = fixed root folder (FAT12, FAT16), 2 = FAT32
    std::uint64_t dataStart = 0;  // fixed root: the root folder; FAT32: cluster 2
    std::uint64_t fat1Sector = 0; // 0 until FAT validation locates the copies
    std::uint64_t fat2Sector = 0;
    std::uint64_t volumeStart = 0; // the volume's first sector

    // Beyond the stored record (the scan-information file keeps them in its
    // extension); the defaults are what a record without them means.
    std::uint8_t fatBits = 0;           // 12, 16 or 32; 0: 16 or 32 by fatType
    std::uint32_t bytesPerSector = 512; // the volume's own logical sector size
    std::uint32_t rootSectors = 32;     // size of the fixed root folder
    std::uint32_t rootCluster = 2;      // FAT32: first cluster of the root folder
    std::uint8_t fatCount = 2;
    bool hasVolumeId = false;
    std::uint32_t volumeId = 0;
    // A file system rebuilt from its folders alone (a card formatted again):
    // its FAT is gone, so every file is read as a deleted one is.
    bool noFat = false;

    bool HasFixedRoot() const { return fatType == 1; }
    unsigned EntryBits() const { return fatBits ? fatBits : (fatType == 1 ? 16u : 32u); }
    std::uint32_t ClusterBytes() const { return sectorsPerCluster * SectorSize; }
    FileSystem Kind() const {
        return EntryBits() == 12   ? FileSystem::Fat12
               : EntryBits() == 16 ? FileSystem::Fat16
                                   : FileSystem::Fat32;
    }
};

// The fields of a FAT boot sector, as stored (in the volume's own sectors).
struct FatBootSector {
    unsigned fatBits = 0;
    std::uint32_t bytesPerSector = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t reservedSectors = 0;
    std::uint32_t fatCount = 0;
    std::uint32_t rootEntries = 0;
    std::uint32_t fatSectors = 0;
    std::uint64_t totalSectors = 0;
    std::uint32_t rootCluster = 0; // FAT32
    std::uint64_t clusterCount = 0;
    bool hasVolumeId = false;
    std::uint32_t volumeId = 0;
};

// Checks the BIOS parameter block of a volume's first sector (at least its
// first 512 bytes) and decides the FAT type the way FAT drivers do: FAT32 by
// its own layout, else FAT12 below 4085 clusters and FAT16 from there. The
// label text is not trusted. False when the fields cannot describe a FAT
// volume (sector size, cluster size, counts out of their legal ranges).
bool ParseFatBootSector(Bytes sector, bool checkSignature, FatBootSector& out);

// The file system a volume's first sector names: FAT by its parameters, exFAT
// and NTFS by their names.
FileSystem IdentifyFileSystem(Bytes sector);

// Shared flags of the boot-sector reads and the searches.
struct BootState {
    std::uint8_t IgnoreBootSignature = 0; // 1: skip the 0x55 0xAA test (thorough scan)
    std::uint8_t BackupBootUsed = 0;      // 1: the FAT32 boot sector came from its backup
};

// The volume record of a checked boot sector whose volume begins at `start`.
std::shared_ptr<LogicalDrive> BuildLogicalDrive(const FatBootSector& boot, std::uint64_t start);

// First sector of cluster c (c >= 2). Fixed-root volumes have their clusters
// after the root folder.
inline std::uint64_t ClusterToSector(const LogicalDrive& v, std::uint32_t c) {
    std::uint64_t base = v.dataStart + (v.HasFixedRoot() ? v.rootSectors : 0);
    return base + static_cast<std::uint64_t>(c - 2) * v.sectorsPerCluster;
}

// The bytes of the volume's clusters: no file on it can be longer.
inline std::uint64_t ClusterAreaBytes(const LogicalDrive& v) {
    const std::uint64_t first = ClusterToSector(v, 2);
    const std::uint64_t end = v.volumeStart + v.totalSectors;
    if (v.sectorsPerCluster == 0 || end <= first)
        return 0;
    return (end - first) / v.sectorsPerCluster * v.sectorsPerCluster * SectorSize;
}

// Whether an entry read from a folder can belong to the volume: its first
// cluster is one of the FAT's and its size fits the cluster area.
inline bool EntryFitsVolume(const LogicalDrive& v, std::uint32_t firstCluster, std::uint64_t size) {
    return firstCluster < v.fatEntries && size <= ClusterAreaBytes(v);
}

// One past the last cluster that lies inside both the FAT and the source (a
// cluster cut by the end of the source counts: its start can be read).
inline std::uint64_t ReadableClusterLimit(const LogicalDrive& v, std::uint64_t sourceSectors) {
    const std::uint64_t first = ClusterToSector(v, 2);
    if (first >= sourceSectors || v.sectorsPerCluster == 0)
        return 2;
    return std::min<std::uint64_t>(
        v.fatEntries, 2 + (sourceSectors - first + v.sectorsPerCluster - 1) / v.sectorsPerCluster);
}

// False when the geometry would make later arithmetic divide by zero or run away:
// no sectors per cluster, no FAT, a FAT too large to index, data past the source.
bool GeometryIsUsable(const LogicalDrive& v, std::uint64_t sourceSectors);

// The FAT32 backup boot sector lies 6 of the volume's own sectors on: 6, 12, 24
// or 48 units for 512- to 4096-byte sectors.
constexpr std::uint32_t BackupBootSectors = 6;

// Reads and tests the boot sector of a partition entry, whatever FAT type its
// entry says (FAT32: the backup when the first is damaged). On 1 the session's
// CurrentVolume is the new record, which begins at the entry's start.
int ReadBootSector(Session& session, PartitionEntry& entry);

// One debug-log line per record of the scan volume list.
void TraceVolumeList(Session& session);

} // namespace qnfat
