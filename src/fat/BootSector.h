#pragma once
// FAT16/FAT32 boot sectors and the volume record every later step works on.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/Bytes.h"

namespace qnfat {

class Session;
struct PartitionEntry;

// One FAT volume. Field order and widths follow the 60-byte record stored in
// scan-information files.
struct LogicalDrive {
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t fatSectors = 0;
    std::uint32_t fatEntries = 0; // fatSectors x entries per FAT sector
    std::uint64_t totalSectors = 0;
    std::uint32_t fatType = 0;    // 1 = FAT16, 2 = FAT32
    std::uint64_t dataStart = 0;  // FAT16: root directory; FAT32: cluster 2
    std::uint64_t fat1Sector = 0; // 0 until FAT validation locates the copies
    std::uint64_t fat2Sector = 0;
    std::uint64_t volumeStart = 0;

    bool IsFat16() const { return fatType == 1; }
    std::uint32_t EntriesPerFatSector() const { return IsFat16() ? 256 : 128; }
    std::uint32_t ClusterBytes() const { return sectorsPerCluster * SectorSize; }
};

// Fat16BootCopy, Fat32BootCopy and the flags the searches share.
struct BootState {
    std::array<std::uint8_t, 512> Fat16BootCopy{};
    std::array<std::uint8_t, 512> Fat32BootCopy{};
    std::uint8_t FatTypeSelector = 0;     // 1: build FAT32 whatever the label says
    std::uint8_t IgnoreBootSignature = 0; // 1: skip the 0x55 0xAA test
    std::uint8_t BackupBootUsed = 0;      // 1: the FAT32 boot sector came from +6
};

// First sector of cluster c (c >= 2). FAT16 clusters follow the 32-sector root.
inline std::uint64_t ClusterToSector(const LogicalDrive& v, std::uint32_t c) {
    std::uint64_t base = v.dataStart + (v.IsFat16() ? 32 : 0);
    return base + static_cast<std::uint64_t>(c - 2) * v.sectorsPerCluster;
}

// One past the last cluster that lies inside both the FAT and the source (a
// cluster cut by the end of the source counts: its start can be read).
inline std::uint64_t ReadableClusterLimit(const LogicalDrive& v, std::uint64_t sourceSectors) {
    const std::uint64_t first = ClusterToSector(v, 2);
    if (first >= sourceSectors || v.sectorsPerCluster == 0) return 2;
    return std::min<std::uint64_t>(
        v.fatEntries, 2 + (sourceSectors - first + v.sectorsPerCluster - 1) / v.sectorsPerCluster);
}

int IsFat16BootSector(BootState& state, Bytes sector);
int IsFat32BootSector(BootState& state, Bytes sector);

// Builds a record from the boot copy of the type it builds, then clears that copy.
int BuildLogicalDrive(BootState& state, std::uint64_t start, std::shared_ptr<LogicalDrive>& out);

// False when the geometry would make later arithmetic divide by zero or run away:
// no sectors per cluster, no FAT, a FAT too large to index, data past the source.
bool GeometryIsUsable(const LogicalDrive& v, std::uint64_t sourceSectors);

// Reads and tests the boot sector of a partition entry (FAT32: the backup at +6
// when the first fails). On 1 the session's CurrentVolume is the new record.
int ReadBootSector(Session& session, PartitionEntry& entry);

// One debug-log line per record of the scan volume list.
int TraceVolumeList(Session& session);

} // namespace qnfat
