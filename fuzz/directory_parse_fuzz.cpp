// The directory-cluster parser: the input is one directory's clusters, parsed
// one after the other as the tree build feeds them, with the state (a long
// name running across a cluster end) carried between them.
#include "FuzzSupport.h"
#include "fat/DirTree.h"

using namespace qnfat;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the FAT type and the cluster size (1 to 128 sectors,
    // though any cut of the buffer must parse).
    LogicalDrive v;
    v.fatType = (data[0] & 0x80) ? 2 : 1;
    v.sectorsPerCluster = 1u << (data[0] & 7);
    // Large enough that the entry filter lets every cluster and size through.
    v.fatEntries = 0x0FFFFFFF;
    v.totalSectors = 1ull << 32;
    const std::size_t clusterBytes =
        (data[0] & 0x40) ? 32u * (1 + (data[0] & 0x3F) % 16) : std::size_t(v.ClusterBytes());
    Bytes rest(data + 1, size - 1);
    DirectoryParse state;
    state.path = u"D:\\#DR\\fuzz";
    while (!rest.empty()) {
        const std::size_t n = std::min(clusterBytes, rest.size());
        if (ParseDirectoryCluster(v, rest.first(n), state))
            break;
        rest = rest.subspan(n);
    }
    if (state.list.empty())
        ParseDirectoryCluster(v, Bytes(), state);
    for (const DirNode& node : state.list) {
        if (node.name.size() > MaxNameUnits && !node.isListHead)
            __builtin_trap(); // names are cut to what a directory entry can hold
        (void)Utf16ToUtf8(node.name);
    }
    (void)ShortEntryName(Bytes(data, size));
    return 0;
}
