#pragma once
// Second pass of the tree rebuild: the folder graph is walked, each folder's
// cluster chain followed through the working FAT and its entries parsed into the
// DirNode tree shown to the user.
#include <cstdint>
#include <string>
#include <vector>

#include "core/Bytes.h"
#include "core/Events.h"
#include "fat/BootSector.h"
#include "fat/ClusterUse.h"

namespace qnfat {

class Session;
class FolderGraph;

// One file or folder of the rebuilt tree. `children` is the folder's child list:
// a head node (isListHead 1, named by the folder's full path) then the entries in
// directory order, then the folder's LostFolder nodes. Empty when the node has no
// child list.
struct DirNode {
    // Bits of `deleted`: the entry is marked deleted; its first cluster now
    // belongs to a live file or folder, so its data is another file's.
    static constexpr std::uint16_t DeletedBit = 1;
    static constexpr std::uint16_t OverwrittenBit = 2;

    std::uint8_t isListHead = 0;
    std::uint8_t checked = 0;
    std::uint16_t deleted = 0;
    std::u16string name;
    std::uint8_t folderFlag = 0; // 0x10 for a folder
    std::uint32_t accessDate = 0;
    std::uint16_t createTime = 0;
    std::uint16_t createDate = 0;
    std::uint16_t writeTime = 0;
    std::uint16_t writeDate = 0;
    std::uint32_t firstCluster = 0;
    std::uint64_t size = 0;
    std::vector<DirNode> children;

    bool IsFolder() const { return folderFlag & 0x10; }
    bool IsDeleted() const { return (deleted & DeletedBit) != 0; }
    bool IsOverwritten() const { return (deleted & OverwrittenBit) != 0; }
};

// A folder the tree build made for folders found without a parent that names
// them ("LostFolder[n]"): no entry on the disk stands for it.
bool IsLostFolder(const DirNode& n);

inline const char16_t* RootPathLabel = u"D:\\#DR";
constexpr std::size_t MaxNameUnits = 255;
// Deeper folders than this are listed but not expanded; real volumes stay far below.
constexpr std::size_t MaxTreeDepth = 256;

// The chain of a file or folder through the working FAT. Stops at free entries,
// end-of-chain marks, values outside the FAT and at the first revisited cluster.
// Returns 1 when the chain was followed to its end, 0 when the working FAT could
// not be read; `chain` holds what was followed in either case.
int GetClusterList(const Session& session, std::uint32_t first, std::uint8_t fatType,
                   std::vector<std::uint32_t>& chain);

// The first cluster a directory entry names. FAT12 and FAT16 keep no high
// word: what some systems store there is no part of the cluster number.
inline std::uint32_t EntryCluster(const LogicalDrive& v, Bytes entry) {
    const std::uint32_t high = v.HasFixedRoot() ? 0 : le16(entry, 20);
    return high << 16 | le16(entry, 26);
}

// State of one directory's parse, kept across its clusters.
struct DirectoryParse {
    std::u16string path;
    std::u16string pending;   // long name collected so far
    int pendingChecksum = -1; // the short-name checksum its pieces carry
    std::vector<DirNode> list;
    bool ended = false;
    std::u16string label; // the volume label entry, when the folder holds one
};

// Parses one buffer of 32-byte entries. Returns 1 when the directory has ended, 0
// when the next cluster continues it.
int ParseDirectoryCluster(const LogicalDrive& v, Bytes buffer, DirectoryParse& state);

// Reads and parses every cluster of `chain` (cluster 1 = the fixed root
// folder). A folder whose chain is gone and whose entries go on past its last
// cluster is continued with the folder clusters that follow it. Each cluster
// read is added to `read` when given.
void ReadDirectory(Session& session, const std::vector<std::uint32_t>& chain, DirectoryParse& state,
                   ClusterSet* read = nullptr);

// Builds session.DirTreeRoot from session.FolderGraph, then frees the graph.
void BuildDirTree(Session& session, RunContext& run);

// Counts the files of one child list into the session's counters; the
// throttle (one per build) spaces the progress reports.
void CountDirFiles(Session& session, RunContext& run, const DirNode& dir,
                   ProgressThrottle& throttle);

// The 8.3 name of a short entry; bytes 0x80-0xFF are read as code page 437.
std::u16string ShortEntryName(Bytes entry);
std::u16string Cp437ToUtf16(const std::uint8_t* bytes, std::size_t n);
std::string Utf16ToUtf8(const std::u16string& s);

} // namespace qnfat
