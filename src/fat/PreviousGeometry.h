#pragma once
// A card formatted again with another cluster size keeps its old folders
// intact, but their "." entries name clusters of the old layout. From where
// such folders lie and the clusters they name, the old layout is worked out
// again and offered as a volume of its own ("Previous file system").
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace qnfat {

struct LogicalDrive;

// A folder start whose "." entry names a cluster the present layout does not
// put where the folder lies: its first sector and the cluster it names.
struct StrayFolderStart {
    std::uint64_t sector = 0;
    std::uint32_t cluster = 0;
};

// Keeps no more than this many; a few dozen settle the layout.
constexpr std::size_t MaxStrayFolderStarts = 4096;

struct ClusterLayout {
    std::uint32_t sectorsPerCluster = 0; // in 512-byte units
    std::uint64_t clusterTwo = 0;        // first sector of cluster 2
    std::size_t fitting = 0;             // starts that lie where it puts them
};

// The layout most starts agree on: every pair of starts proposes a cluster
// size (a power of two, at most 128 KiB) and a place for cluster 2; the
// proposal that puts most starts where they lie wins when at least two do and
// it lies inside the present volume. Nothing when the starts agree on nothing.
std::optional<ClusterLayout> FindPreviousLayout(const std::vector<StrayFolderStart>& starts,
                                                const LogicalDrive& present);

// The volume of that layout over the present one's sectors. It has no FAT
// (every file is read as a deleted one is); its root folder is cluster 2 when
// that cluster holds entries without beginning a folder (a FAT32 root), else
// it has none (a FAT16 layout kept its root before the clusters).
std::shared_ptr<LogicalDrive> PreviousVolume(const ClusterLayout& layout,
                                             const LogicalDrive& present, bool rootInClusterTwo);

} // namespace qnfat
