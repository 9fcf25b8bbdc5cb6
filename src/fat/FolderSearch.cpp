#include "fat/FolderSearch.h"

#include <algorithm>
#include <cstring>

#include "core/AlignedBuffer.h"
#include "core/Session.h"
#include "core/Texts.h"
#include "fat/DirTree.h"
#include "fat/PreviousGeometry.h"

namespace qnfat {

// ---- graph storage ---------------------------------------------------------

FolderGraph::FolderGraph() {
    root_ = NewNode(0);
}

std::int32_t FolderGraph::NewNode(std::uint32_t cluster) {
    FolderNode n;
    n.cluster = cluster;
    nodes_.push_back(n);
    auto i = static_cast<std::int32_t>(nodes_.size() - 1);
    // The root is never compared by the searches, so it stays out of the index.
    if (root_ != NoNode)
        index_[cluster].push_back(i);
    return i;
}

void FolderGraph::Discard(std::int32_t i) {
    FolderNode& n = (*this)[i];
    if (!n.alive)
        return;
    n.alive = false;
    auto it = index_.find(n.cluster);
    if (it != index_.end()) {
        auto& v = it->second;
        v.erase(std::remove(v.begin(), v.end(), i), v.end());
        if (v.empty())
            index_.erase(it);
    }
}

void FolderGraph::PushFrontChild(std::int32_t parent, std::int32_t child) {
    (*this)[child].next = (*this)[parent].firstChild;
    (*this)[child].parent = parent;
    (*this)[parent].firstChild = child;
}

void FolderGraph::AppendChild(std::int32_t parent, std::int32_t child) {
    (*this)[child].parent = parent;
    (*this)[child].next = NoNode;
    std::int32_t c = (*this)[parent].firstChild;
    if (c == NoNode) {
        (*this)[parent].firstChild = child;
        return;
    }
    while ((*this)[c].next != NoNode)
        c = (*this)[c].next;
    (*this)[c].next = child;
}

std::vector<std::int32_t> FolderGraph::Children(std::int32_t node) const {
    std::vector<std::int32_t> out;
    for (std::int32_t c = (*this)[node].firstChild; c != NoNode; c = (*this)[c].next)
        out.push_back(c);
    return out;
}

void FolderGraph::DetachChildren(std::int32_t node, std::vector<std::int32_t>& out) {
    out = Children(node);
    (*this)[node].firstChild = NoNode;
}

void FolderGraph::SetChildren(std::int32_t node, const std::vector<std::int32_t>& children) {
    (*this)[node].firstChild = NoNode;
    std::int32_t prev = NoNode;
    for (std::int32_t c : children) {
        (*this)[c].parent = node;
        (*this)[c].next = NoNode;
        if (prev == NoNode)
            (*this)[node].firstChild = c;
        else
            (*this)[prev].next = c;
        prev = c;
    }
}

const std::vector<std::int32_t>* FolderGraph::NodesWithCluster(std::uint32_t cluster) const {
    auto it = index_.find(cluster);
    return it == index_.end() ? nullptr : &it->second;
}

// ---- searches ------------------------------------------------------------

namespace {
// The search of FindFolderNode over the whole subtree below `start`, without
// shortcuts: an explicit stack keeps deep chains off the call stack.
std::int32_t SearchSubtree(const FolderGraph& g, std::int32_t start, std::uint32_t cluster,
                           bool wantParent) {
    std::vector<std::int32_t> stack{start};
    std::vector<std::int32_t> kids;
    while (!stack.empty()) {
        std::int32_t n = stack.back();
        stack.pop_back();
        kids.clear();
        for (std::int32_t c = g[n].firstChild; c != NoNode; c = g[c].next) {
            if (g[c].cluster == cluster)
                return wantParent ? n : c;
            kids.push_back(c);
        }
        for (auto it = kids.rbegin(); it != kids.rend(); ++it)
            stack.push_back(*it);
    }
    return NoNode;
}

bool IsBelow(const FolderGraph& g, std::int32_t node, std::int32_t ancestor) {
    for (std::int32_t p = g[node].parent; p != NoNode; p = g[p].parent)
        if (p == ancestor)
            return true;
    return false;
}
} // namespace

std::int32_t FindFolderNode(const FolderGraph& g, std::int32_t start, std::uint32_t cluster,
                            bool wantParent) {
    // Fast answers from the cluster index when they are certain: no node with the
    // cluster, or exactly one below the start.
    const auto* nodes = g.NodesWithCluster(cluster);
    if (!nodes)
        return NoNode;
    if (nodes->size() == 1) {
        std::int32_t only = nodes->front();
        if (only == start || !IsBelow(g, only, start))
            return NoNode;
        return wantParent ? g[only].parent : only;
    }
    return SearchSubtree(g, start, cluster, wantParent);
}

void InsertFolder(FolderGraph& g, std::uint32_t c, std::uint32_t p) {
    std::int32_t root = g.Root();
    std::int32_t parent = FindFolderNode(g, root, p, false);
    if (parent != NoNode) {
        g.PushFrontChild(parent, g.NewNode(c));
        return;
    }
    std::int32_t holder = FindFolderNode(g, root, c, true);
    if (holder != NoNode) {
        // The parent of a chain's top turned up: lift the chain by one level.
        std::int32_t lifted = g.NewNode(p);
        std::vector<std::int32_t> kids;
        g.DetachChildren(holder, kids);
        g.SetChildren(lifted, kids);
        g.SetChildren(holder, {lifted});
        return;
    }
    std::int32_t group = g.NewNode(GroupCluster);
    g[group].isGroup = 1;
    g[group].groupNumber = ++g.groups;
    g.AppendChild(root, group);
    std::int32_t pn = g.NewNode(p);
    g.PushFrontChild(group, pn);
    g.PushFrontChild(pn, g.NewNode(c));
}

bool IsDirectoryStart(Bytes b) {
    static const std::uint8_t dot[13] = {'.', ' ', ' ', ' ', ' ',  ' ', ' ',
                                         ' ', ' ', ' ', ' ', 0x10, 0x00};
    static const std::uint8_t dotdot[13] = {'.', '.', ' ', ' ', ' ',  ' ', ' ',
                                            ' ', ' ', ' ', ' ', 0x10, 0x00};
    if (b.size() < 64)
        return false;
    return std::memcmp(b.data(), dot, 13) == 0 && std::memcmp(b.data() + 32, dotdot, 13) == 0;
}

namespace {
bool ValidShortNameByte(std::uint8_t c, std::size_t i) {
    if (c < 0x20)
        return i == 0 && c == 0x05; // 0x05 stands for a leading 0xE5
    if (c >= 'a' && c <= 'z')
        return false; // short names are stored in upper case
    static const char Forbidden[] = "\"*+,./:;<=>?[\\]|\x7F";
    return std::strchr(Forbidden, c) == nullptr;
}

bool ValidDate(std::uint16_t d) {
    const unsigned month = (d >> 5) & 15, day = d & 31;
    return d == 0 || (month >= 1 && month <= 12 && day >= 1);
}

bool ValidTime(std::uint16_t t) {
    return (t >> 11) <= 23 && ((t >> 5) & 63) <= 59 && (t & 31) <= 29;
}

bool ValidShortEntry(Bytes e) {
    const std::uint8_t attr = e[11];
    if (attr & 0xC0)
        return false;
    if ((e[12] & ~0x18) != 0)
        return false;
    if (e[0] == 0x20)
        return false;
    for (std::size_t i = 0; i < 11; ++i)
        if (!(i == 0 && e[0] == 0xE5) && !ValidShortNameByte(e[i], i))
            return false;
    if ((attr & 0x10) && le32(e, 28) != 0)
        return false; // a folder has no size
    if (le16(e, 20) > 0x0FFF)
        return false; // no cluster number has more than 28 bits
    return ValidDate(le16(e, 24)) && ValidTime(le16(e, 22)) && ValidDate(le16(e, 16)) &&
           ValidTime(le16(e, 14)) && ValidDate(le16(e, 18));
}

bool ValidLongNameEntry(Bytes e) {
    const std::uint8_t order = e[0];
    if (order != 0xE5 && ((order & 0x1F) == 0 || (order & 0x1F) > 20 || (order & 0xA0) != 0))
        return false;
    return e[12] == 0 && le16(e, 26) == 0;
}
} // namespace

bool IsDirectoryContinuation(Bytes b) {
    if (b.size() < 32 || b[0] == 0)
        return false;
    std::size_t shortEntries = 0;
    std::size_t o = 0;
    for (; o + 32 <= b.size(); o += 32) {
        const Bytes e = b.subspan(o, 32);
        if (e[0] == 0)
            break;
        if (e[11] == 0x0F) {
            if (!ValidLongNameEntry(e))
                return false;
        } else {
            if (!ValidShortEntry(e))
                return false;
            // "." and ".." belong at the start of a folder, never further on.
            if (e[0] == '.')
                return false;
            ++shortEntries;
        }
    }
    for (; o < b.size(); ++o)
        if (b[o] != 0)
            return false;
    return shortEntries > 0;
}

void SortFolderGroups(FolderGraph& g, RunContext& run) {
    run.sink.OnProgress({Phase::Ordering, 0, 0, 0});
    std::vector<std::int32_t> groups = g.Children(g.Root());
    std::vector<std::int32_t> tops;
    for (std::int32_t grp : groups) {
        // Each group holds one chain; anything after its first child stays with it.
        std::int32_t top = g[grp].firstChild;
        if (top != NoNode)
            tops.push_back(top);
    }
    std::stable_sort(tops.begin(), tops.end(),
                     [&](std::int32_t a, std::int32_t b) { return g[a].cluster > g[b].cluster; });
    std::size_t k = 0;
    for (std::int32_t grp : groups) {
        if (g[grp].firstChild == NoNode)
            continue;
        g.SetChildren(grp, {tops[k++]});
    }
}

void MergeFolderGroups(FolderGraph& g) {
    std::vector<std::int32_t> groups = g.Children(g.Root());
    std::vector<std::size_t> position(g.Size(), SIZE_MAX);
    for (std::size_t i = 0; i < groups.size(); ++i)
        position[static_cast<std::size_t>(groups[i])] = i;
    auto groupOf = [&](std::int32_t n) {
        std::int32_t last = n;
        for (std::int32_t p = g[n].parent; p != NoNode && p != g.Root(); p = g[p].parent)
            last = p;
        return last;
    };

    for (std::size_t gi = 0; gi < groups.size(); ++gi) {
        std::int32_t grp = groups[gi];
        std::int32_t top = g[grp].firstChild;
        if (top == NoNode)
            continue;
        std::uint32_t cluster = g[top].cluster;
        const auto* same = g.NodesWithCluster(cluster);
        if (!same)
            continue;
        // Later groups that hold a node with this cluster, in list order.
        std::vector<std::size_t> later;
        for (std::int32_t n : *same) {
            if (n == top || !g[n].alive)
                continue;
            std::int32_t owner = groupOf(n);
            std::size_t pos = position[static_cast<std::size_t>(owner)];
            if (pos != SIZE_MAX && pos > gi)
                later.push_back(pos);
        }
        if (later.empty())
            continue;
        std::sort(later.begin(), later.end());
        std::int32_t owner = groups[later.front()];
        std::int32_t otherTop = g[owner].firstChild;
        std::int32_t x = NoNode;
        if (otherTop != NoNode && g[otherTop].cluster == cluster)
            x = otherTop;
        else if (otherTop != NoNode)
            x = SearchSubtree(g, otherTop, cluster, false);
        if (x == NoNode)
            continue;
        std::vector<std::int32_t> kids;
        g.DetachChildren(top, kids);
        for (std::int32_t k : kids)
            g.AppendChild(x, k);
        g.Discard(top);
        g[grp].firstChild = NoNode;
    }
    std::vector<std::int32_t> keep;
    for (std::int32_t grp : groups) {
        if (g[grp].firstChild == NoNode)
            g.Discard(grp);
        else
            keep.push_back(grp);
    }
    g.SetChildren(g.Root(), keep);
}

void PickRootFolder(FolderGraph& g, std::uint32_t rootCluster, RunContext& run,
                    bool rootHoldsEntries) {
    std::int32_t oldRoot = g.Root();
    std::int32_t holder = FindFolderNode(g, oldRoot, 0, true);
    std::int32_t zero = NoNode;
    if (holder == NoNode && !rootHoldsEntries && g.groups > 0) {
        run.sink.OnMessage({Texts::UseZizaRuvizePartition, Texts::Information});
    } else if (holder != NoNode) {
        for (std::int32_t c = g[holder].firstChild; c != NoNode; c = g[c].next)
            if (g[c].cluster == 0) {
                zero = c;
                break;
            }
    }
    std::int32_t newRoot = g.NewNode(rootCluster);
    g.Discard(newRoot); // the root is never found by cluster
    std::vector<std::int32_t> children;
    if (zero != NoNode) {
        g.DetachChildren(zero, children);
        // Unlink the cluster-0 node from wherever it hangs.
        std::int32_t p = g[zero].parent;
        std::vector<std::int32_t> siblings = g.Children(p);
        siblings.erase(std::remove(siblings.begin(), siblings.end(), zero), siblings.end());
        g.SetChildren(p, siblings);
        g.Discard(zero);
    }
    // Chains that never reached the root hang under it as lost folders. Without a
    // root node at all they are the whole result, so they are kept the same way
    // rather than left behind as unexpandable group nodes.
    for (std::int32_t grp : g.Children(oldRoot)) {
        std::int32_t top = g[grp].firstChild;
        if (top != NoNode)
            children.push_back(top);
        g.Discard(grp);
    }
    g.SetChildren(newRoot, children);
    g[newRoot].parent = NoNode;
    g.SetRoot(newRoot);
}

// ---- the search ------------------------------------------------------------

namespace {
// True when the root folder's first entry is in use or deleted: the root then
// holds something even when no folder hangs under it.
// The cluster a folder of another layout names in its "." entry: all 32 bits,
// whatever the present volume's type.
std::uint32_t StrayCluster(Bytes start) {
    return static_cast<std::uint32_t>(le16(start, 20)) << 16 | le16(start, 26);
}

// Folders of an earlier format whose "." names clusters of another layout:
// that layout becomes the session's previous volume.
void OfferPreviousLayout(Session& session, const LogicalDrive& v,
                         const std::vector<StrayFolderStart>& stray) {
    std::optional<ClusterLayout> layout = FindPreviousLayout(stray, v);
    if (!layout)
        return;
    std::vector<std::uint8_t> cluster(std::size_t{layout->sectorsPerCluster} * SectorSize, 0);
    const bool read = session.ReadDrive(layout->clusterTwo, cluster.data(),
                                        static_cast<std::uint32_t>(cluster.size()));
    const bool root = read && IsDirectoryContinuation(Bytes(cluster));
    session.volumes.PreviousVolume = PreviousVolume(*layout, v, root);
    session.debug.Trace(
        "Previous file system: %u sectors per cluster, cluster 2 at %llu, %zu folders",
        layout->sectorsPerCluster, static_cast<unsigned long long>(layout->clusterTwo),
        layout->fitting);
}

bool RootHoldsEntries(Session& session, const LogicalDrive& v) {
    if (!v.HasFixedRoot() && v.rootCluster < 2)
        return false;
    std::uint8_t sector[SectorSize] = {};
    const std::uint64_t first = v.HasFixedRoot() ? v.dataStart : ClusterToSector(v, v.rootCluster);
    if (!session.ReadDrive(first, sector, SectorSize))
        return false;
    return sector[0] != 0;
}
} // namespace

FolderSearchResult ScanFolderClusters(Session& session, RunContext& run) {
    FolderSearchResult result;
    const LogicalDrive& v = *session.volumes.CurrentVolume;
    session.filesCounter = session.foldersCounter = session.entriesBytes = 0;
    run.sink.OnTotalEntries(0);
    session.folderGraph = FolderGraph();
    session.hasFolderGraph = true;
    session.folderClusters.Reset(v.fatEntries);
    session.folderContinuations.Reset(v.fatEntries);
    session.continuationHeads.clear();
    session.volumes.PreviousVolume.reset();
    std::vector<StrayFolderStart> stray;
    FolderGraph& g = session.folderGraph;

    const std::uint32_t clusterBytes = v.ClusterBytes();
    const std::uint64_t clusterCount = v.fatEntries;
    const std::uint64_t sourceSectors = session.Source().SizeSectors();
    // Clusters that start past the end of the source cannot be read; stop there.
    const std::uint64_t limit = ReadableClusterLimit(v, sourceSectors);

    const std::uint32_t batchClusters =
        std::max<std::uint32_t>(1, session.scanBatchBytes / clusterBytes);
    AlignedBuffer buf(static_cast<std::size_t>(batchClusters) * clusterBytes);
    ProgressThrottle throttle;
    ProgressThrottle entriesThrottle;
    std::uint64_t found = 0;
    bool stop = false;

    for (std::uint64_t c = 2; c < limit && !stop;) {
        std::uint32_t n =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(batchClusters, limit - c));
        std::uint64_t sector = ClusterToSector(v, static_cast<std::uint32_t>(c));
        // Clusters in a hole of a sparse image are zeros: no folder starts there.
        const std::uint64_t data = session.Source().NextDataSector(sector);
        if (const std::uint64_t skip = (data - sector) / v.sectorsPerCluster;
            data > sector && skip > 0) {
            c += std::min<std::uint64_t>(skip, limit - c);
            run.gate.Wait();
            int percent = PercentOf(c, clusterCount);
            if (throttle.Due(percent))
                run.sink.OnProgress({Phase::FolderSearch, percent, c, clusterCount});
            if (run.Stopped()) {
                result.aborted = true;
                break;
            }
            continue;
        }
        // One bad sector hides only its own cluster, read as zeros: no folder
        // starts there.
        session.ReadDriveUnits(sector, v.sectorsPerCluster, n, buf.data());
        // Nothing more can be read once the source is gone; the tree build says why.
        const bool lost = session.Source().Lost();
        for (std::uint32_t i = 0; i < n; ++i, ++c) {
            run.gate.Wait();
            std::uint8_t* cl = buf.data() + static_cast<std::size_t>(i) * clusterBytes;
            int percent = PercentOf(c, clusterCount);
            if (throttle.Due(percent))
                run.sink.OnProgress({Phase::FolderSearch, percent, c, clusterCount});
            Bytes b(cl, clusterBytes);
            if (IsDirectoryStart(b)) {
                ++found;
                session.folderClusters.Set(c);
                if (entriesThrottle.Tick() || found == 1)
                    run.sink.OnTotalEntries(found);
                std::uint32_t self = EntryCluster(v, b);
                if (self == c) {
                    std::uint32_t parent = EntryCluster(v, b.subspan(32));
                    InsertFolder(g, static_cast<std::uint32_t>(c), parent);
                } else if (stray.size() < MaxStrayFolderStarts) {
                    stray.push_back(
                        {ClusterToSector(v, static_cast<std::uint32_t>(c)), StrayCluster(b)});
                }
            } else if (cl[0] != 0 && IsDirectoryContinuation(b)) {
                session.folderClusters.Set(c);
                session.folderContinuations.Set(c);
                if (session.continuationHeads.size() < MaxContinuationHeads) {
                    ContinuationHead head;
                    head.cluster = static_cast<std::uint32_t>(c);
                    head.longName = cl[11] == 0x0F;
                    head.checksum = cl[13];
                    std::memcpy(head.name, cl, 11);
                    session.continuationHeads.push_back(head);
                }
            }
            // Folders of an earlier layout with smaller clusters begin inside
            // ours: a cheap look at each further sector finds them.
            for (std::uint32_t k = 1;
                 k < v.sectorsPerCluster && stray.size() < MaxStrayFolderStarts; ++k) {
                const std::uint8_t* sp = cl + std::size_t{k} * SectorSize;
                if (sp[0] == '.' && sp[32] == '.' && IsDirectoryStart(Bytes(sp, SectorSize)))
                    stray.push_back({ClusterToSector(v, static_cast<std::uint32_t>(c)) + k,
                                     StrayCluster(Bytes(sp, SectorSize))});
            }
            if (run.Stopped()) {
                result.aborted = true;
                stop = true;
                ++c;
                break;
            }
        }
        if (lost)
            break;
    }
    run.sink.OnTotalEntries(found);
    run.sink.OnProgress({Phase::FolderSearch, 100, clusterCount, clusterCount});
    session.debug.Trace("Count=%llu", static_cast<unsigned long long>(found));
    result.directoryStarts = found;
    if (!v.noFat)
        OfferPreviousLayout(session, v, stray);
    SortFolderGroups(g, run);
    MergeFolderGroups(g);
    // The root folder is the tree's root whatever the search found: a volume
    // whose files all sit in its root has no folder to find.
    PickRootFolder(g, v.HasFixedRoot() ? 1 : v.rootCluster, run, RootHoldsEntries(session, v));
    result.ok = 1;
    return result;
}

} // namespace qnfat
