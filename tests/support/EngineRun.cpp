/*
 * Drives the engine the way the command line does, and turns each failing step into a
 * std::runtime_error. BuildTree passes one session through image selection, the partition table,
 * volume selection, the boot sector and the tree build, in that order. Flatten turns the rebuilt
 * tree into path entries for comparisons.
 */
#include "support/EngineRun.h"

#include <stdexcept>

namespace qnfat::test {

std::unique_ptr<Session> BuildTree(const std::string& image, int number, RecordingSink& sink) {
    auto session = std::make_unique<Session>();
    std::string error;
    if (!session->SelectImage(image, &error))
        throw std::runtime_error(error);
    if (!FindPartitionTable(*session))
        throw std::runtime_error("partition table refused");
    PartitionEntry* entry = nullptr;
    // The chosen volume comes back through `entry`; a null entry means no volume had that number.
    SelectPartition(*session, entry, number, Numbering::VolumeListPage);
    if (!entry)
        throw std::runtime_error("no volume " + std::to_string(number));
    if (!ReadBootSector(*session, *entry))
        throw std::runtime_error("boot sector refused");
    // A fresh gate that nothing here pauses, so the build runs through.
    PauseGate gate;
    StartTreeBuild(*session);
    TreeBuildResult result = RunTreeBuild(*session, sink, gate);
    if (!result.ok)
        throw std::runtime_error("tree build failed: " + result.error);
    return session;
}

namespace {
// Depth-first and pre-order: each node is listed before its children, and the root itself is not
// listed. For example, a root child "A" holding "b" gives "A", then "A/b". isListHead entries are
// skipped along with their subtrees.
void Walk(const DirNode& list, const std::string& prefix, std::vector<TreeEntry>& out) {
    for (const DirNode& n : list.children) {
        if (n.isListHead)
            continue;
        std::string name = Utf16ToUtf8(n.name);
        std::string path = prefix.empty() ? name : prefix + "/" + name;
        out.push_back({path, n.IsFolder(), n.deleted != 0, n.size, n.firstCluster});
        Walk(n, path, out);
    }
}
} // namespace

std::vector<TreeEntry> Flatten(const DirNode& root) {
    std::vector<TreeEntry> out;
    Walk(root, "", out);
    return out;
}

} // namespace qnfat::test
