/*
 * Works out which clusters the live files and folders of the directory tree hold, then marks
 * deleted or lost files whose first cluster is among them as overwritten. MarkClusterUse resets
 * session.clusterUse and walks the tree with UseWalk. For each live entry, the walk follows the
 * chain through GetClusterList and fills the live and directory bitmaps and a list of runs. It
 * then sorts the runs and runs a second walk that sets or clears each file's OverwrittenBit. RunAt
 * finds a cluster by binary search, so it relies on that sort.
 */
#include "fat/ClusterUse.h"

#include <algorithm>

#include "core/Session.h"
#include "fat/FatEntries.h"

namespace qnfat {

// Each step rotates the sum right by one bit and adds the next name byte, modulo 256.
std::uint8_t ShortNameChecksum(const std::uint8_t name[11]) {
    std::uint8_t sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
    return sum;
}

// The creation date and time are used when a creation date is recorded, else the last write; the
// date fills the high 16 bits and the time the low ones.
std::uint32_t EntryStamp(const DirNode& n) {
    if (n.createDate != 0)
        return static_cast<std::uint32_t>(n.createDate) << 16 | n.createTime;
    return static_cast<std::uint32_t>(n.writeDate) << 16 | n.writeTime;
}

// upper_bound finds the first run starting after c, so only the run before it can hold c. With
// runs [2,5) and [9,12), c = 10 lands in [9,12), while c = 6 finds [2,5) and gets null because 6
// is not below 5.
const LiveRun* ClusterUse::RunAt(std::uint32_t c) const {
    auto it = std::upper_bound(runs.begin(), runs.end(), c,
                               [](std::uint32_t x, const LiveRun& r) { return x < r.first; });
    if (it == runs.begin())
        return nullptr;
    --it;
    return c < it->end ? &*it : nullptr;
}

namespace {
struct UseWalk {
    Session& session;
    const LogicalDrive& v;
    ClusterUse& use;
    std::vector<std::uint32_t> chain;

    // True when the FAT holds a chain at c: neither free nor a bad cluster.
    bool Allocated(std::uint32_t c) {
        std::uint32_t value = 0;
        // An entry that cannot be read counts as not allocated, so no chain is followed from it.
        if (!session.workingFat.Entry(v.EntryBits(), c, value))
            return false;
        return value != 0 && value != BadClusterMark(v.EntryBits());
    }

    // Consecutive clusters with the same stamp extend the last run; a chain 7, 8, 9 becomes one
    // run [7,10). The i > 0 test makes each chain start a new run, even next to an earlier one.
    // Runs are appended in walk order and are unsorted until MarkClusterUse sorts them.
    void MarkChain(std::uint32_t first, bool folder, std::uint32_t stamp) {
        GetClusterList(session, first, static_cast<std::uint8_t>(v.fatType), chain);
        for (std::size_t i = 0; i < chain.size(); ++i) {
            const std::uint32_t c = chain[i];
            use.live.Set(c);
            if (folder)
                use.directory.Set(c);
            if (i > 0 && use.runs.back().end == c && use.runs.back().stamp == stamp)
                ++use.runs.back().end;
            else
                use.runs.push_back({c, c + 1, stamp});
        }
    }

    // Explicit stack: a hostile tree may be deep.
    void Live(const DirNode& root) {
        // Each list carries whether an ancestor is a lost folder, so nothing beneath one is
        // counted as live.
        std::vector<std::pair<const DirNode*, bool>> stack{{&root, false}};
        while (!stack.empty()) {
            auto [list, underLost] = stack.back();
            stack.pop_back();
            for (const DirNode& n : list->children) {
                if (n.isListHead)
                    continue;
                const bool lost = underLost || IsLostFolder(n);
                // A folder's first cluster is marked as a directory even when the folder is
                // deleted or lost.
                if (n.IsFolder())
                    use.directory.Set(n.firstCluster);
                // Only entries that are not deleted and not under a lost folder, and whose first
                // cluster is at least 2 and allocated in the FAT, have their chains followed.
                if (!n.IsDeleted() && !lost && n.firstCluster >= 2 && Allocated(n.firstCluster))
                    MarkChain(n.firstCluster, n.IsFolder(), EntryStamp(n));
                if (!n.children.empty())
                    stack.push_back({&n, lost});
            }
        }
    }

    void Overwritten(DirNode& root) {
        std::vector<std::pair<DirNode*, bool>> stack{{&root, false}};
        while (!stack.empty()) {
            auto [list, underLost] = stack.back();
            stack.pop_back();
            for (DirNode& n : list->children) {
                if (n.isListHead)
                    continue;
                const bool lost = underLost || IsLostFolder(n);
                // The bit is cleared first, so a repeated walk never keeps a flag from an earlier
                // state.
                n.deleted &= static_cast<std::uint16_t>(~DirNode::OverwrittenBit);
                // Only the first cluster is tested: a deleted or lost non-empty file counts as
                // overwritten when a live chain holds that cluster.
                if (!n.IsFolder() && (n.IsDeleted() || lost) && n.size > 0 &&
                    use.live.Test(n.firstCluster))
                    n.deleted |= DirNode::OverwrittenBit;
                if (!n.children.empty())
                    stack.push_back({&n, lost});
            }
        }
    }
};
} // namespace

void MarkClusterUse(Session& session) {
    // Cleared first, so an early return leaves no cluster use at all.
    session.clusterUse.reset();
    if (!session.DirTreeRoot || !session.volumes.CurrentVolume)
        return;
    const LogicalDrive& v = *session.volumes.CurrentVolume;
    ClusterUse& use = session.clusterUse.emplace();
    use.live.Reset(v.fatEntries);
    // The session's folder bitmap is reused only when it covers the same number of entries;
    // otherwise the directory bitmap starts empty.
    if (session.folderClusters.Bound() == v.fatEntries)
        use.directory = session.folderClusters;
    else
        use.directory.Reset(v.fatEntries);
    UseWalk walk{session, v, use, {}};
    // The root folder is older than anything in it.
    if (!v.HasFixedRoot() && !v.noFat)
        walk.MarkChain(v.rootCluster, true, 0);
    walk.Live(*session.DirTreeRoot);
    // Sorted by first cluster for RunAt's binary search.
    std::sort(use.runs.begin(), use.runs.end(),
              [](const LiveRun& a, const LiveRun& b) { return a.first < b.first; });
    walk.Overwritten(*session.DirTreeRoot);
}

} // namespace qnfat
