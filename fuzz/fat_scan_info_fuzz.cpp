// The reader of FAT scan information files (.qs3): header, volume list,
// current volume, folder tree and working FAT copy, opened by path as the
// command does; then the chains of the restored tree through the restored FAT.
#include <vector>

#include "FuzzSupport.h"
#include "scaninfo/ScanInfo.h"

using namespace qnfat;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Session session;
    EventSink sink;
    if (!ReadFatScanInfo(session, fuzz::AsMemoryFile(data, size), sink))
        return 0;
    if (!session.DirTreeRoot || !session.volumes.CurrentVolume)
        __builtin_trap(); // a read that succeeds leaves both in place
    // The first files and folders of the tree, as extraction would follow them.
    const auto fatType = static_cast<std::uint8_t>(session.volumes.CurrentVolume->fatType);
    std::vector<const DirNode*> pending{&*session.DirTreeRoot};
    for (int visited = 0; !pending.empty() && visited < 64; ++visited) {
        const DirNode* list = pending.back();
        pending.pop_back();
        for (const DirNode& n : list->children) {
            if (n.isListHead)
                continue;
            std::vector<std::uint32_t> chain;
            GetClusterList(session, n.firstCluster, fatType, chain);
            if (!n.children.empty())
                pending.push_back(&n);
        }
    }
    return 0;
}
