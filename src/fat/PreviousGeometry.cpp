/*
 * Works out an earlier cluster layout from folder starts whose "." entries the present layout does
 * not explain, and builds a volume without a FAT over the same sectors for it. FindPreviousLayout
 * sorts the starts by sector and lets each neighbouring pair vote for a cluster size and a
 * cluster-2 sector. It then scores each proposal against all the starts. PreviousVolume turns the
 * winning layout into a LogicalDrive that spans the present volume's sectors.
 */
#include "fat/PreviousGeometry.h"

#include <algorithm>
#include <map>

#include "fat/BootSector.h"

namespace qnfat {

namespace {
// Largest cluster size accepted, in 512-byte units: 256 × 512 bytes = 128 KiB.
constexpr std::uint32_t MaxClusterUnits = 256; // 128 KiB
} // namespace

std::optional<ClusterLayout> FindPreviousLayout(const std::vector<StrayFolderStart>& starts,
                                                const LogicalDrive& present) {
    if (starts.size() < 2)
        return std::nullopt;
    const std::uint64_t volumeEnd = present.volumeStart + present.totalSectors;
    // Proposals from neighbouring starts (in disk order): enough to find the
    // layout most agree on without trying every pair.
    std::vector<StrayFolderStart> sorted = starts;
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.sector < b.sector; });
    std::map<std::pair<std::uint32_t, std::uint64_t>, std::size_t> votes;
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
        const StrayFolderStart& a = sorted[i];
        const StrayFolderStart& b = sorted[i + 1];
        // Only a pair whose clusters rise with its sectors can describe one layout, and clusters
        // below 2 have no data position.
        if (b.cluster <= a.cluster || a.cluster < 2)
            continue;
        const std::uint64_t distance = b.sector - a.sector;
        const std::uint64_t clusters = b.cluster - a.cluster;
        // Example: a start at sector 10000 naming cluster 5 and one at 10064 naming cluster 9 give
        // 64 sectors over 4 clusters, so 16 sectors per cluster.
        if (distance % clusters != 0)
            continue;
        const std::uint64_t spc = distance / clusters;
        // spc & (spc - 1) is zero only for powers of two: 16 & 15 = 0, but 24 & 23 = 16.
        if (spc == 0 || spc > MaxClusterUnits || (spc & (spc - 1)) != 0)
            continue;
        // Continuing the example, cluster 5 lies 3 × 16 = 48 sectors past cluster 2, which
        // therefore starts at sector 9952. A cluster 2 that would fall before the volume start is
        // dropped.
        const std::uint64_t into = (std::uint64_t{a.cluster} - 2) * spc;
        if (into > a.sector || a.sector - into < present.volumeStart)
            continue;
        ++votes[{static_cast<std::uint32_t>(spc), a.sector - into}];
    }
    std::optional<ClusterLayout> best;
    // The votes only collect distinct proposals. The score that decides is how many of all the
    // starts, not just neighbours, each proposal places exactly.
    for (const auto& [proposal, count] : votes) {
        (void)count;
        ClusterLayout layout{proposal.first, proposal.second, 0};
        for (const StrayFolderStart& s : starts)
            if (s.cluster >= 2 && s.sector >= layout.clusterTwo &&
                s.sector - layout.clusterTwo ==
                    (std::uint64_t{s.cluster} - 2) * layout.sectorsPerCluster)
                ++layout.fitting;
        if (layout.fitting < 2 || layout.clusterTwo >= volumeEnd)
            continue;
        // The present layout explains its own folders; this one is another.
        if (layout.sectorsPerCluster == present.sectorsPerCluster &&
            layout.clusterTwo == ClusterToSector(present, 2))
            continue;
        // Strict greater-than keeps the first of equal scores, which in map order has the smallest
        // cluster size, then the lowest cluster-2 sector.
        if (!best || layout.fitting > best->fitting)
            best = layout;
    }
    return best;
}

std::shared_ptr<LogicalDrive> PreviousVolume(const ClusterLayout& layout,
                                             const LogicalDrive& present, bool rootInClusterTwo) {
    auto v = std::make_shared<LogicalDrive>();
    const std::uint64_t volumeEnd = present.volumeStart + present.totalSectors;
    // Counts the whole clusters between cluster 2 and the volume end. The entry count adds the two
    // reserved entries and is capped below 0x0FFFFFF8.
    const std::uint64_t clusters = (volumeEnd - layout.clusterTwo) / layout.sectorsPerCluster;
    v->sectorsPerCluster = layout.sectorsPerCluster;
    v->fatEntries = static_cast<std::uint32_t>(std::min<std::uint64_t>(clusters + 2, 0x0FFFFFF8));
    // A FAT of this size is what the working FAT stands for: all entries free.
    v->fatSectors = static_cast<std::uint32_t>((std::uint64_t{v->fatEntries} * 4 + 511) / 512);
    v->fatBits = 32;
    v->fatType = 2;
    v->totalSectors = present.totalSectors;
    v->dataStart = layout.clusterTwo;
    v->volumeStart = present.volumeStart;
    v->bytesPerSector = present.bytesPerSector;
    v->rootSectors = 0;
    // rootCluster 0 means the volume has no root folder in the clusters.
    v->rootCluster = rootInClusterTwo ? 2 : 0;
    v->noFat = true;
    return v;
}

} // namespace qnfat
