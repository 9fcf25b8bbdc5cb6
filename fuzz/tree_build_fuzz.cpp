// The folder-tree build on a small volume whose sectors are the input: folder
// search, FAT validation (the working FAT is a temporary file, removed with the
// session) and the directory tree, then the file count over the tree and the
// clusters each file would be read from.
#include "FuzzSupport.h"
#include "fat/Extraction.h"
#include "fat/PartitionTable.h"
#include "flow/TreeBuild.h"

using namespace qnfat;

namespace {
// Counts over the whole tree so that every node is touched, and follows every
// file's clusters (a chain, or the free clusters after a gone one's start).
void Count(Session& session, RunContext& run, const DirNode& list, std::size_t depth,
           ProgressThrottle& throttle) {
    CountDirFiles(session, run, list, throttle);
    if (depth > MaxTreeDepth + 2)
        __builtin_trap(); // the build promised to stop expanding folders
    for (const DirNode& child : list.children) {
        if (!child.isListHead && !child.IsFolder()) {
            bool overlapped = false;
            (void)FileClusters(session, child, &overlapped);
        }
        if (!child.children.empty())
            Count(session, run, child, depth + 1, throttle);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20) + 1)
        return 0; // keep runs fast; a bigger volume finds nothing a small one cannot
    auto session = fuzz::SessionOver(data, size);
    // Small batches make the search's batch boundaries fall inside small inputs.
    session->scanBatchBytes = 64u << 10;
    PartitionEntry entry;
    entry.kind = 32;
    entry.sectors = static_cast<std::uint32_t>(session->Source().SizeSectors());
    if (!ReadBootSector(*session, entry)) {
        entry.kind = 16;
        entry.start = 0;
        if (!ReadBootSector(*session, entry))
            return 0;
    }
    EventSink sink;
    PauseGate gate;
    StartTreeBuild(*session);
    TreeBuildResult result = RunTreeBuild(*session, sink, gate);
    if (result.ok && session->DirTreeRoot) {
        RunContext run{sink, gate};
        ProgressThrottle throttle;
        Count(*session, run, *session->DirTreeRoot, 0, throttle);
    }
    return 0;
}
