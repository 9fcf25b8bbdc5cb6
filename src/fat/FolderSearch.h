#pragma once
// First pass of the tree rebuild: every cluster of the volume is read and each
// directory start ("." and ".." entries) is linked to its parent in a graph, so
// folders are found whatever state their parents are in.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/Bytes.h"
#include "core/Events.h"

namespace qnfat {

class Session;

constexpr std::uint32_t GroupCluster = 0xFFFFFFFF;
constexpr std::int32_t NoNode = -1;

struct FolderNode {
    std::uint8_t isGroup = 0;
    std::uint32_t groupNumber = 0;
    std::uint32_t cluster = 0;
    std::int32_t firstChild = NoNode;
    std::int32_t next = NoNode;
    std::int32_t parent = NoNode;
    bool alive = true;
};

// The folder graph: nodes in an arena addressed by index, so deep or hostile
// chains never recurse on the stack, and a cluster index that answers the common
// look-ups without walking the whole graph.
class FolderGraph {
  public:
    FolderGraph();
    std::int32_t Root() const { return root_; }
    void SetRoot(std::int32_t r) { root_ = r; }
    FolderNode& operator[](std::int32_t i) { return nodes_[static_cast<std::size_t>(i)]; }
    const FolderNode& operator[](std::int32_t i) const {
        return nodes_[static_cast<std::size_t>(i)];
    }
    std::int32_t NewNode(std::uint32_t cluster);
    void Discard(std::int32_t i);
    // Child-list edits that keep parent links and the index right.
    void PushFrontChild(std::int32_t parent, std::int32_t child);
    void AppendChild(std::int32_t parent, std::int32_t child);
    void DetachChildren(std::int32_t node, std::vector<std::int32_t>& out);
    void SetChildren(std::int32_t node, const std::vector<std::int32_t>& children);
    std::vector<std::int32_t> Children(std::int32_t node) const;
    const std::vector<std::int32_t>* NodesWithCluster(std::uint32_t cluster) const;
    std::size_t Size() const { return nodes_.size(); }
    std::uint32_t groups = 0;

  private:
    std::vector<FolderNode> nodes_;
    std::unordered_map<std::uint32_t, std::vector<std::int32_t>> index_;
    std::int32_t root_ = NoNode;
};

struct FolderSearchResult {
    int ok = 0;           // 1 when the graph was built (its root always is)
    bool aborted = false; // TreeBuildRunning was cleared during the search
    std::uint64_t directoryStarts = 0;
};

// True when the cluster starts with "." and ".." directory entries.
bool IsDirectoryStart(Bytes cluster);

// True when the cluster holds directory entries without beginning a folder:
// a folder's second or later cluster. Every entry up to the first empty one
// must be a plausible short or long-name entry (live or deleted), at least one
// a short entry, and everything after the first empty entry zeros. Camera and
// phone folders grow one cluster at a time between the files' data, so these
// clusters are found where they lie, not only by following a chain.
bool IsDirectoryContinuation(Bytes cluster);

// Searches every cluster of the current volume and builds session.FolderGraph,
// whose root is always the volume's root folder. On abort (TreeBuildRunning
// cleared) the graph is finished from the clusters read so far.
FolderSearchResult ScanFolderClusters(Session& session, RunContext& run);

// Inserts directory c whose ".." names p.
void InsertFolder(FolderGraph& graph, std::uint32_t c, std::uint32_t p);

// The first node below `start` with the cluster (or with wantParent the node whose
// child list holds it): all children of a node are compared before any of them is
// descended into, children in list order. `start` itself is not compared.
std::int32_t FindFolderNode(const FolderGraph& graph, std::int32_t start, std::uint32_t cluster,
                            bool wantParent);

void SortFolderGroups(FolderGraph& graph, RunContext& run);
void MergeFolderGroups(FolderGraph& graph);
// `rootCluster` is 1 for a fixed root folder (FAT12, FAT16), else the FAT32
// root's first cluster. Without any folder linked to the root, the user is told
// to use the Ziza Ruvize only when the root holds nothing either.
void PickRootFolder(FolderGraph& graph, std::uint32_t rootCluster, RunContext& run,
                    bool rootHoldsEntries = false);

} // namespace qnfat
