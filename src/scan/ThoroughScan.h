#pragma once
// The thorough scan: reads the range a cylinder at a time and rebuilds volumes
// whose boot sectors are gone from the places of their subdirectories.
#include <cstdint>
#include <memory>
#include <optional>

#include "core/Bytes.h"
#include "core/Events.h"

namespace qnfat {

class Session;
struct LogicalDrive;

// Volumes of this many sectors or more are listed but not announced.
constexpr std::uint64_t UnannouncedVolumeSectors = 1048576000;
// Below this many sectors per FAT a rebuilt volume is FAT16, from it FAT32.
constexpr std::uint32_t Fat32MinFatSectors = 300;

// True when the sector starts with the "." and ".." entries of a subdirectory
// (names only; extensions and the rest of the sector are not looked at).
bool IsSubdirectoryStart(Bytes sector);

// What two subdirectory starts (sector, first cluster of ".") say about their
// volume: the cluster size and the first sector of cluster 2. A pair that
// cannot belong to one volume (the second cluster below the first, cluster 2
// before sector 0 or after the first start) yields sectorsPerCluster 0.
struct PairGeometry {
    std::uint32_t sectorsPerCluster = 0;
    std::uint64_t clusterTwo = 0;
};
PairGeometry EvaluatePair(std::uint64_t sector0, std::uint32_t cluster0, std::uint64_t sector1,
                          std::uint32_t cluster1);

// A FAT copy found below a volume's data area.
struct FatCopies {
    std::uint64_t fat1 = 0; // first sector of the first copy
    std::uint32_t fatSectors = 0;
    bool fat16 = false;
    bool bothCopies = false; // false: only one copy was found, taken as the second
};

// Looks backwards from the first sector of cluster 2 for the starts of the
// FAT copies (entry 0 the media byte 0xF8 with the other bits set, entry 1 an
// end-of-chain value) that end where the data area (FAT16: its 32-sector root
// directory) begins. nullopt when none is found or the scan was stopped.
std::optional<FatCopies> FindFatCopies(Session& session, std::uint64_t clusterTwo,
                                       std::uint32_t sectorsPerCluster, RunContext& run);

// The volume two subdirectory starts describe. With a FAT copy found, its
// place gives the FAT size, the type and the volume's start; without, the FAT
// size is estimated as if the volume's boot sector were 32 sectors before the
// FATs at sector 63 (the scan's first volume) or at `position` (later ones).
// `bootSector` receives the volume's first sector. Null when the estimate
// leaves no room for a FAT.
std::shared_ptr<LogicalDrive> BuildFromDirectories(Session& session, const PairGeometry& pair,
                                                   std::uint64_t position, bool firstVolume,
                                                   RunContext& run);

// Empties PartitionList and ScanVolumeList, sets IgnoreBootSignature (for the
// rest of the session) and ScanDriveCounter to 1, then reads [start, end) a
// cylinder at a time: at each chunk FindPartitions looks for a boot sector at
// the current position, and every sector is checked for a subdirectory start.
// Each pair of starts that yields a geometry becomes a volume, announced as
// "Logical Drive #%d " unless it has 1048576000 sectors or more. Unreadable
// sectors count as zeros. Stops when StopFlag is 0, keeping what was found.
// Returns 1. The session's ScanMode should be 2.
int ThoroughScan(Session& session, std::uint64_t start, std::uint64_t end, RunContext& run);

} // namespace qnfat
