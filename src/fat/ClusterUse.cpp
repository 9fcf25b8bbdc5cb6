#include "fat/ClusterUse.h"

#include "core/Session.h"
#include "fat/FatEntries.h"

namespace qnfat {

namespace {
struct UseWalk {
    Session& session;
    const LogicalDrive& v;
    ClusterUse& use;
    std::vector<std::uint32_t> chain;

    // True when the FAT holds a chain at c: neither free nor a bad cluster.
    bool Allocated(std::uint32_t c) {
        std::uint32_t value = 0;
        if (!session.workingFat.Entry(v.EntryBits(), c, value))
            return false;
        return value != 0 && value != BadClusterMark(v.EntryBits());
    }

    void MarkChain(std::uint32_t first, bool folder) {
        GetClusterList(session, first, static_cast<std::uint8_t>(v.fatType), chain);
        for (std::uint32_t c : chain) {
            use.live.Set(c);
            if (folder)
                use.directory.Set(c);
        }
    }

    // Explicit stack: a hostile tree may be deep.
    void Live(const DirNode& root) {
        std::vector<std::pair<const DirNode*, bool>> stack{{&root, false}};
        while (!stack.empty()) {
            auto [list, underLost] = stack.back();
            stack.pop_back();
            for (const DirNode& n : list->children) {
                if (n.isListHead)
                    continue;
                const bool lost = underLost || IsLostFolder(n);
                if (n.IsFolder())
                    use.directory.Set(n.firstCluster);
                if (!n.IsDeleted() && !lost && n.firstCluster >= 2 && Allocated(n.firstCluster))
                    MarkChain(n.firstCluster, n.IsFolder());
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
                n.deleted &= static_cast<std::uint16_t>(~DirNode::OverwrittenBit);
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
    session.clusterUse.reset();
    if (!session.DirTreeRoot || !session.volumes.CurrentVolume)
        return;
    const LogicalDrive& v = *session.volumes.CurrentVolume;
    ClusterUse& use = session.clusterUse.emplace();
    use.live.Reset(v.fatEntries);
    if (session.folderClusters.Bound() == v.fatEntries)
        use.directory = session.folderClusters;
    else
        use.directory.Reset(v.fatEntries);
    UseWalk walk{session, v, use, {}};
    if (!v.HasFixedRoot() && !v.noFat)
        walk.MarkChain(v.rootCluster, true);
    walk.Live(*session.DirTreeRoot);
    walk.Overwritten(*session.DirTreeRoot);
}

} // namespace qnfat
