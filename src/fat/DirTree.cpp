#include "fat/DirTree.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "core/Session.h"
#include "core/Texts.h"
#include "fat/FatEntries.h"

namespace qnfat {

namespace {
// A pending long name longer than this is garbage; the tail is dropped so a
// directory full of long-name pieces cannot grow without bound.
constexpr std::size_t MaxPendingUnits = 1024;
constexpr std::size_t MaxPathUnits = 32767;
// A folder whose chain is gone is followed across this many gaps at most.
constexpr std::size_t MaxFolderJumps = 1024;

bool EndsDirectory(std::uint8_t attr) {
    return attr > 0x30 || attr == 0x18;
}
bool ValidCaseByte(std::uint8_t b) {
    return b == 0x00 || b == 0x08 || b == 0x10 || b == 0x18;
}

// The folder cluster that carries on the long name a folder's last cluster
// ends in: it begins with that name's next pieces (the same checksum), or with
// the short entry they name. A deleted short entry lost its first character;
// the long name's first letter stands in for it. Checksums collide (one byte
// for a whole name), so of several that fit the nearest after the folder's
// last cluster is taken, as a folder grows forward; null when none fits.
template <class Unclaimed>
const ContinuationHead* CarriedOnBy(const std::vector<ContinuationHead>& heads,
                                    const DirectoryParse& st, std::uint32_t last,
                                    Unclaimed unclaimed) {
    if (st.pendingChecksum < 0)
        return nullptr;
    const auto want = static_cast<std::uint8_t>(st.pendingChecksum);
    const ContinuationHead* nearest = nullptr;
    const ContinuationHead* only = nullptr;
    std::size_t fitting = 0;
    for (const ContinuationHead& h : heads) {
        bool fits;
        if (h.longName) {
            fits = h.checksum == want;
        } else {
            std::uint8_t name[11];
            std::memcpy(name, h.name, 11);
            if (name[0] == 0xE5) {
                const char16_t c = st.pending.empty() ? u'\0' : st.pending.front();
                name[0] = c >= u'a' && c <= u'z' ? static_cast<std::uint8_t>(c - 32)
                                                 : static_cast<std::uint8_t>(c);
            }
            fits = ShortNameChecksum(name) == want;
        }
        if (!fits || !unclaimed(h.cluster))
            continue;
        ++fitting;
        only = &h;
        if (h.cluster > last && (!nearest || h.cluster < nearest->cluster))
            nearest = &h;
    }
    return nearest ? nearest : fitting == 1 ? only : nullptr;
}

void PrependPiece(Bytes e, std::u16string& pending) {
    static const std::size_t Units[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::u16string piece;
    for (std::size_t off : Units) {
        char16_t u = le16(e, off);
        if (u == 0x0000 || u == 0xFFFF)
            break;
        piece.push_back(u);
    }
    pending.insert(0, piece);
    if (pending.size() > MaxPendingUnits)
        pending.resize(MaxPendingUnits);
}

std::u16string FinishLongName(std::u16string name) {
    while (!name.empty() && (name.back() == 0x0020 || name.back() == 0x00FF))
        name.pop_back();
    if (name.size() > MaxNameUnits)
        name.resize(MaxNameUnits);
    return name;
}

std::u16string Ascii(const char* s) {
    std::u16string out;
    for (; *s; ++s)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s)));
    return out;
}
} // namespace

int GetClusterList(const Session& session, std::uint32_t first, std::uint8_t fatType,
                   std::vector<std::uint32_t>& chain) {
    chain.assign(1, first);
    if (first == 1)
        return 1; // the FAT16 root directory
    const WorkingFatFile& fat = session.workingFat;
    if (!fat.IsOpen()) {
        const_cast<Session&>(session).debug.Trace("ERROR IN GetClusterList,can't open file");
        return 0;
    }
    const LogicalDrive& v = *session.volumes.CurrentVolume;
    // The record's width when it matches the type asked for (FAT12 is a
    // fixed-root type too); else the type's own width.
    const unsigned bits = (fatType == 1) == v.HasFixedRoot() ? v.EntryBits()
                          : fatType == 1                     ? 16u
                                                             : 32u;
    const std::uint32_t N = v.fatEntries;
    if (first < 2 || first >= N)
        return 1;

    // Brent's cycle detection: a chain that loops is cut at its first repeat
    // without keeping a set of every cluster seen.
    std::uint32_t tortoise = first;
    std::uint64_t power = 1, lambda = 0;
    std::uint32_t x = first;
    for (;;) {
        std::uint32_t value = 0;
        if (!fat.Entry(bits, x, value))
            return 0;
        if (value == 0 || EndsChain(value, bits))
            return 1;
        if (value < 2 || value >= N)
            return 1; // points outside the FAT
        if (value == tortoise || chain.size() > N) {
            // Loop: keep the chain up to the first cluster that comes again.
            std::unordered_set<std::uint32_t> seen;
            std::size_t keep = 0;
            while (keep < chain.size() && seen.insert(chain[keep]).second)
                ++keep;
            chain.resize(keep);
            return 1;
        }
        chain.push_back(value);
        x = value;
        if (++lambda == power) {
            tortoise = x;
            power *= 2;
            lambda = 0;
        }
    }
}

int ParseDirectoryCluster(const LogicalDrive& v, Bytes buf, DirectoryParse& st) {
    if (st.list.empty()) {
        DirNode head;
        head.isListHead = 1;
        head.name = st.path;
        st.list.push_back(std::move(head));
    }
    const std::size_t L = buf.size() - buf.size() % 32;
    std::size_t o = 0;
    bool direct = false; // the next entry skips the end test
    if (L >= 64 && buf[0] == '.' && buf[32] == '.' && buf[33] == '.') {
        o = 64;
        direct = true;
    }
    while (o + 32 <= L) {
        Bytes e = buf.subspan(o, 32);
        const std::uint8_t attr = e[11];
        if (!direct && (e[0] == 0 || EndsDirectory(attr))) {
            st.ended = true;
            return 1;
        }
        direct = false;
        if (attr == 0x0F && e[12] == 0) {
            while (o + 32 <= L && buf[o + 11] == 0x0F) {
                PrependPiece(buf.subspan(o, 32), st.pending);
                st.pendingChecksum = buf[o + 13];
                o += 32;
            }
            if (o + 32 > L)
                return 0; // the name goes on in the next cluster
            direct = true;
            continue;
        }
        // The volume label: a name for the volume, not a file to save.
        if ((attr & 0x08) && !(attr & 0x10)) {
            if (e[0] != 0xE5 && st.label.empty()) {
                std::size_t n = 11;
                while (n > 0 && e[n - 1] == ' ')
                    --n;
                st.label = Cp437ToUtf16(e.data(), n);
            }
            st.pending.clear();
            o += 32;
            continue;
        }
        // An attribute of 0 is an ordinary file whose archive bit was cleared.
        if (e[0] == 0 || EndsDirectory(attr) || !ValidCaseByte(e[12])) {
            st.pending.clear();
            o += 32;
            continue;
        }
        DirNode n;
        if (!st.pending.empty()) {
            n.name = FinishLongName(std::move(st.pending));
            st.pending.clear();
        }
        if (n.name.empty())
            n.name = ShortEntryName(e);
        n.deleted = e[0] == 0xE5 ? 1 : 0;
        n.folderFlag = attr & 0x10;
        n.accessDate = le16(e, 18);
        n.createTime = le16(e, 14);
        n.createDate = le16(e, 16);
        n.writeTime = le16(e, 22);
        n.writeDate = le16(e, 24);
        n.firstCluster = EntryCluster(v, e);
        n.size = le32(e, 28);
        if (EntryFitsVolume(v, n.firstCluster, n.size))
            st.list.push_back(std::move(n));
        o += 32;
    }
    return 0;
}

void ReadDirectory(Session& session, const std::vector<std::uint32_t>& chain, DirectoryParse& state,
                   ClusterSet* read) {
    const LogicalDrive& v = *session.volumes.CurrentVolume;
    if (chain.empty())
        return;
    if (chain.front() == 1) {
        // The fixed root folder, as large as its boot sector made it; a bad
        // sector blanks only itself.
        std::vector<std::uint8_t> buf(std::size_t{v.rootSectors} * SectorSize, 0);
        session.ReadDriveUnits(v.dataStart, 1, v.rootSectors, buf.data());
        ParseDirectoryCluster(v, Bytes(buf), state);
        if (state.list.empty())
            ParseDirectoryCluster(v, Bytes(), state);
        return;
    }
    std::vector<std::uint8_t> buf(v.ClusterBytes());
    auto readCluster = [&](std::uint32_t c) {
        std::fill(buf.begin(), buf.end(), 0);
        // Unreadable clusters read as zeros, which ends the directory.
        if (c >= 2)
            session.ReadDrive(ClusterToSector(v, c), buf.data(), v.ClusterBytes());
        if (read)
            read->Set(c);
        return ParseDirectoryCluster(v, Bytes(buf), state) != 0;
    };
    for (std::uint32_t c : chain) {
        if (state.ended || readCluster(c))
            break;
    }
    // A folder whose chain is gone (deleted, or left by a format) that goes on
    // past its last cluster: its next clusters are the folder clusters that
    // follow it on the disk, as far as they run without a gap, and the one
    // that carries on a long name it ends in.
    std::uint32_t last = chain.back(), next = 0;
    const bool gone = last >= 2 && session.workingFat.Entry(v.EntryBits(), last, next) && next == 0;
    auto unclaimed = [&](std::uint64_t c) {
        std::uint32_t value = 0;
        return session.folderContinuations.Test(c) && !(read && read->Test(c)) &&
               session.workingFat.Entry(v.EntryBits(), static_cast<std::uint32_t>(c), value) &&
               value == 0;
    };
    for (std::size_t jumps = 0; gone && !state.ended && jumps < MaxFolderJumps; ++jumps) {
        std::uint64_t c = std::uint64_t{last} + 1;
        for (; !state.ended && c < v.fatEntries && unclaimed(c); ++c) {
            last = static_cast<std::uint32_t>(c);
            if (readCluster(last))
                break;
        }
        if (state.ended || state.pending.empty())
            break;
        const ContinuationHead* head =
            CarriedOnBy(session.continuationHeads, state, last, unclaimed);
        if (!head)
            break;
        last = head->cluster;
        if (readCluster(last))
            break;
    }
    if (state.list.empty())
        ParseDirectoryCluster(v, Bytes(), state);
}

void CountDirFiles(Session& session, RunContext& run, const DirNode& dir,
                   ProgressThrottle& throttle) {
    for (const DirNode& n : dir.children) {
        if (n.isListHead || n.IsFolder())
            continue;
        ++session.filesCounter;
        session.entriesBytes += n.size;
        if (throttle.Tick())
            run.sink.OnEntriesProgress(session.entriesBytes, session.filesCounter,
                                       session.foldersCounter);
    }
}

namespace {
struct TreeWalk {
    Session& session;
    RunContext& run;
    const FolderGraph& graph;
    std::vector<bool> expanded;
    std::vector<std::uint32_t> pathClusters;
    ClusterSet read; // folder clusters read so far
    ProgressThrottle& throttle;

    void Build(const std::u16string& path, std::int32_t f, DirNode& d, std::size_t depth) {
        run.gate.Wait();
        const LogicalDrive& v = *session.volumes.CurrentVolume;
        std::vector<std::uint32_t> chain;
        GetClusterList(session, graph[f].cluster, static_cast<std::uint8_t>(v.fatType), chain);
        DirectoryParse st;
        st.path = path;
        ReadDirectory(session, chain, st, &read);
        d.children = std::move(st.list);
        if (depth == 0)
            session.VolumeLabel = st.label;

        // Directories of the graph that this folder's folder entries do not name.
        // A file entry never stands for a directory: a deleted file whose cluster
        // a folder later took must not hide that folder.
        std::unordered_set<std::uint32_t> named;
        for (const DirNode& n : d.children)
            if (!n.isListHead && n.IsFolder())
                named.insert(n.firstCluster);
        std::unordered_map<std::uint32_t, std::int32_t> firstChildWith;
        for (std::int32_t k = graph[f].firstChild; k != NoNode; k = graph[k].next) {
            std::uint32_t kc = graph[k].cluster;
            firstChildWith.emplace(kc, k);
            if (named.count(kc))
                continue;
            DirNode lost;
            char buf[32];
            std::snprintf(buf, sizeof buf, Texts::LostFolderName, kc);
            lost.name = Ascii(buf);
            lost.folderFlag = 0x10;
            lost.firstCluster = kc;
            d.children.push_back(std::move(lost));
            named.insert(kc);
        }
        CountDirFiles(session, run, d, throttle);

        // A folder renamed to a longer name leaves its old entry deleted in front
        // of the live one; the contents belong under the live entry.
        std::unordered_set<std::uint32_t> liveFolders;
        for (const DirNode& n : d.children)
            if (!n.isListHead && n.IsFolder() && !n.IsDeleted())
                liveFolders.insert(n.firstCluster);

        for (std::size_t i = 0; i < d.children.size(); ++i) {
            DirNode& n = d.children[i];
            if (n.isListHead || !n.IsFolder())
                continue;
            ++session.foldersCounter;
            // A folder entry with no usable cluster is skipped, not the end of the
            // list: the folders after it are still expanded.
            if (n.firstCluster == 0 || n.firstCluster > v.fatEntries)
                continue;
            if (n.IsDeleted() && liveFolders.count(n.firstCluster))
                continue;
            auto it = firstChildWith.find(n.firstCluster);
            if (it == firstChildWith.end())
                continue;
            std::int32_t k = it->second;
            if (expanded[static_cast<std::size_t>(k)] || depth + 1 >= MaxTreeDepth)
                continue;
            if (std::find(pathClusters.begin(), pathClusters.end(), n.firstCluster) !=
                pathClusters.end())
                continue; // a directory cycle
            expanded[static_cast<std::size_t>(k)] = true;
            std::u16string childPath = path + u"\\" + n.name;
            if (childPath.size() > MaxPathUnits)
                childPath.resize(MaxPathUnits);
            pathClusters.push_back(n.firstCluster);
            Build(childPath, k, n, depth + 1);
            pathClusters.pop_back();
        }
    }
};
} // namespace

namespace {
// Folder clusters that no folder's chain or run reached and whose FAT entry is
// free: the later clusters of folders whose chain is gone and whose clusters
// lie apart. Each run of them becomes a LostFolder of its own under the root,
// so their files come back by name.
void AddOrphanFolderClusters(Session& session, RunContext& run, ClusterSet& read, DirNode& root,
                             ProgressThrottle& throttle) {
    const LogicalDrive& v = *session.volumes.CurrentVolume;
    const ClusterSet& found = session.folderContinuations;
    std::vector<std::uint32_t> run_;
    for (std::uint64_t c = 2; c < found.Bound(); ++c) {
        if (!found.Test(c) || read.Test(c))
            continue;
        std::uint32_t value = 0;
        if (!session.workingFat.Entry(v.EntryBits(), static_cast<std::uint32_t>(c), value) ||
            value != 0)
            continue; // an allocated chain holds it: a file's data, or read with its chain
        const auto first = static_cast<std::uint32_t>(c);
        run_.assign(1, first);
        while (c + 1 < found.Bound() && found.Test(c + 1) && !read.Test(c + 1) &&
               session.workingFat.Entry(v.EntryBits(), static_cast<std::uint32_t>(c + 1), value) &&
               value == 0)
            run_.push_back(static_cast<std::uint32_t>(++c));
        char name[32];
        std::snprintf(name, sizeof name, Texts::LostFolderName, first);
        DirNode lost;
        lost.name = Ascii(name);
        lost.folderFlag = 0x10;
        lost.firstCluster = first;
        DirectoryParse st;
        st.path = std::u16string(RootPathLabel) + u"\\" + lost.name;
        ReadDirectory(session, run_, st, &read);
        lost.children = std::move(st.list);
        CountDirFiles(session, run, lost, throttle);
        ++session.foldersCounter;
        root.children.push_back(std::move(lost));
    }
}
} // namespace

bool IsLostFolder(const DirNode& n) {
    return n.IsFolder() && n.name.rfind(u"LostFolder[", 0) == 0 && n.writeDate == 0 &&
           n.createDate == 0 && n.size == 0 && !n.IsDeleted();
}

void BuildDirTree(Session& session, RunContext& run) {
    session.DirTreeRoot.emplace();
    if (!session.hasFolderGraph || !session.volumes.CurrentVolume) {
        DirNode head;
        head.isListHead = 1;
        head.name = RootPathLabel;
        session.DirTreeRoot->children.push_back(std::move(head));
        return;
    }
    const FolderGraph& graph = session.folderGraph;
    // One throttle per build: the entry counts of the previous build do not delay this one's.
    ProgressThrottle throttle;
    TreeWalk walk{session, run, graph, std::vector<bool>(graph.Size(), false), {}, {}, throttle};
    walk.read.Reset(session.volumes.CurrentVolume->fatEntries);
    walk.pathClusters.push_back(graph[graph.Root()].cluster);
    walk.Build(RootPathLabel, graph.Root(), *session.DirTreeRoot, 0);
    AddOrphanFolderClusters(session, run, walk.read, *session.DirTreeRoot, throttle);
    run.sink.OnEntriesProgress(session.entriesBytes, session.filesCounter, session.foldersCounter);
    session.folderGraph = FolderGraph();
    session.hasFolderGraph = false;
}

} // namespace qnfat
