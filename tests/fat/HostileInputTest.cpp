// Damaged and hostile input never crashes or hangs the engine: corrupted boot
// sectors, looping partition chains, looping FAT chains, directory cycles and
// volumes of random clusters, each run through the whole pipeline.
#include <gtest/gtest.h>

#include <random>
#include <string_view>

#include "core/Session.h"
#include "fat/FolderSearch.h"
#include "fat/PartitionTable.h"
#include "flow/TreeBuild.h"
#include "support/EngineRun.h"
#include "support/SectorBuilder.h"

namespace qnfat {
namespace {

using namespace qnfat::test;

// Every child list starts with its head, names stay within bounds, and the
// tree is no deeper than the walk allows.
void CheckTreeShape(const DirNode& list, std::size_t depth = 0) {
    // MaxTreeDepth + 1 levels are allowed, the root's list counting as one.
    ASSERT_LE(depth, MaxTreeDepth + 1);
    // This is only ever called on nodes that have children, and a child list always holds its
    // head.
    ASSERT_FALSE(list.children.empty());
    // The head must come first; later code starts at 1 to skip it.
    ASSERT_EQ(list.children[0].isListHead, 1);
    // Only the entries after the head are real nodes and get the name and depth checks.
    for (std::size_t i = 1; i < list.children.size(); ++i) {
        const DirNode& n = list.children[i];
        ASSERT_EQ(n.isListHead, 0);
        ASSERT_LE(n.name.size(), MaxNameUnits);
        // Leaves are not visited, so an empty list is never passed down.
        if (!n.children.empty())
            CheckTreeShape(n, depth + 1);
    }
}

// Table, boot sector and tree build as the command line runs them. Returns
// whether a tree was built.
bool RunAll(Session& session, int volume = 1) {
    // With no partition table read, no volume is chosen and no tree is built.
    if (!FindPartitionTable(session))
        return false;
    // SelectPartition fills `entry` when `volume` names a listed partition; it stays null
    // otherwise.
    PartitionEntry* entry = nullptr;
    // The volume number is counted as on the volume list page, starting at 1.
    SelectPartition(session, entry, volume, Numbering::VolumeListPage);
    // A boot sector that fails its checks ends the run before any tree build.
    if (!entry || !ReadBootSector(session, *entry))
        return false;
    RecordingSink sink;
    PauseGate gate;
    // StartTreeBuild must come before RunTreeBuild, which does the work; the sink collects its
    // messages and the gate is never paused.
    StartTreeBuild(session);
    TreeBuildResult r = RunTreeBuild(session, sink, gate);
    // A built tree must always have a root and the shape CheckTreeShape requires.
    if (r.ok) {
        EXPECT_TRUE(session.DirTreeRoot);
        CheckTreeShape(*session.DirTreeRoot);
    }
    return r.ok;
}

// Counts the real nodes below `list` at every depth, leaving out each list's head.
std::size_t CountNodes(const DirNode& list) {
    std::size_t n = 0;
    for (const DirNode& c : list.children)
        if (!c.isListHead)
            n += 1 + CountNodes(c);
    return n;
}

// ---- boot sectors -------------------------------------------------------------

// A disk with one partition at sector 63 holding a small volume (with a folder)
// whose boot sector the case then damages.
std::vector<std::uint8_t> DiskWithVolume(int bits, void (*damage)(Sector&, std::mt19937&),
                                         std::uint32_t seed) {
    // A small volume starting at sector 63, the place its MBR entry will give.
    TestVolume vol({.fatBits = bits, .start = 63, .clusters = 40});
    // The root is written as Dir(1) on FAT16 and as cluster 2 on FAT32; both hold folder A at
    // cluster 5.
    vol.Dir(bits == 16 ? 1 : 2).Folder("A", 5);
    vol.Dir(5).Dots(5, 0).File("F.TXT", 6, 10);
    auto& img = vol.Image();
    // The MBR occupies the image's first 512 bytes.
    std::span<std::uint8_t> mbr(img.data(), 512);
    // One partition of type 0x06 or 0x0C from sector 63 to the end of the image.
    PutPartitionEntry(mbr, 0, bits == 16 ? 0x06 : 0x0C, 63,
                      static_cast<std::uint32_t>(img.size() / 512 - 63));
    PutSignature(mbr);
    // The boot sector is copied out, damaged with the seeded generator and written back, so each
    // seed gives the same damage every run.
    Sector boot;
    std::copy_n(img.begin() + 63 * 512, 512, boot.begin());
    std::mt19937 rng(seed);
    damage(boot, rng);
    std::ranges::copy(boot, img.begin() + 63 * 512);
    // Sector 69, six sectors into the volume, gets the same damaged copy, so the FAT32 backup boot
    // sector cannot replace it.
    if (bits == 32)
        std::ranges::copy(boot, img.begin() + 69 * 512); // no clean backup
    return img;
}

TEST(HostileBootSector, CorruptedBootSectorsAreRefusedOrBuildATree) {
    // Either means only that the run must end without crashing or hanging; whether it builds is
    // not checked.
    enum Outcome { Refused, Built, Either };
    struct Case {
        const char* what;
        int bits;
        void (*damage)(Sector&, std::mt19937&);
        Outcome outcome;
    } cases[] = {
        {"untouched FAT16", 16, [](Sector&, std::mt19937&) {}, Built},
        {"untouched FAT32", 32, [](Sector&, std::mt19937&) {}, Built},
        {"random bytes around a FAT16 label", 16,
         [](Sector& s, std::mt19937& rng) {
             // Every byte random, then the fields below set so that the sector still passes for a
             // FAT16 boot sector.
             for (auto& b : s)
                 b = static_cast<std::uint8_t>(rng());
             // Bytes per sector 512 (little-endian 0x0200), media byte 0xF8 and extended boot
             // signature 0x29.
             s[0x0B] = 0x00, s[0x0C] = 0x02, s[0x15] = 0xF8, s[0x26] = 0x29;
             std::copy_n("FAT16", 5, &s[0x36]);
             s[0x1FE] = 0x55, s[0x1FF] = 0xAA;
         },
         Either},
        {"random bytes around a FAT32 label", 32,
         [](Sector& s, std::mt19937& rng) {
             for (auto& b : s)
                 b = static_cast<std::uint8_t>(rng());
             // Bytes per sector 512 and 32 reserved sectors; the FAT32 label goes at offset 0x52.
             s[0x0B] = 0x00, s[0x0C] = 0x02, s[0x0E] = 0x20;
             std::copy_n("FAT32", 5, &s[0x52]);
             s[0x1FE] = 0x55, s[0x1FF] = 0xAA;
         },
         Either},
        {"FAT32 random geometry bytes only", 32,
         [](Sector& s, std::mt19937& rng) {
             // Every geometry field from sectors per cluster up to the FAT32 sectors per FAT is
             // random.
             for (std::size_t i = 0x0D; i < 0x30; ++i)
                 s[i] = static_cast<std::uint8_t>(rng());
             // The reserved count is put back to 32 so the backup boot sector stays where it is
             // expected.
             s[0x0E] = 0x20, s[0x0F] = 0;
         },
         Either},
        {"random small geometry, FAT32", 32,
         [](Sector& s, std::mt19937& rng) {
             // Any sectors-per-cluster byte, 2 to 41 reserved sectors, 0 to 39 sectors per FAT,
             // and any 32-bit total.
             s[0x0D] = static_cast<std::uint8_t>(rng());
             put16(s, 0x0E, static_cast<std::uint16_t>(2 + rng() % 40));
             put32(s, 0x24, static_cast<std::uint32_t>(rng() % 40));
             put32(s, 0x20, static_cast<std::uint32_t>(rng()));
         },
         Either},
        {"random small geometry, FAT16", 16,
         [](Sector& s, std::mt19937& rng) {
             // The FAT16 fields: any sectors-per-cluster byte, 0 to 39 reserved sectors, 0 to 39
             // sectors per FAT, and any 16-bit total.
             s[0x0D] = static_cast<std::uint8_t>(rng());
             put16(s, 0x0E, static_cast<std::uint16_t>(rng() % 40));
             put16(s, 0x16, static_cast<std::uint16_t>(rng() % 40));
             put16(s, 0x13, static_cast<std::uint16_t>(rng()));
         },
         Either},
        {"FAT32 with a huge FAT", 32, [](Sector& s, std::mt19937&) { put32(s, 0x24, 0x7FFFFFFF); },
         Refused},
        {"FAT16 with a huge FAT", 16, [](Sector& s, std::mt19937&) { put16(s, 0x16, 0xFFFF); },
         Refused},
        {"FAT32 FAT just fitting in front of the end", 32,
         [](Sector& s, std::mt19937&) { put32(s, 0x24, 20); }, Either},
        {"255 sectors per cluster", 32, [](Sector& s, std::mt19937&) { s[0x0D] = 255; }, Either},
        {"255 sectors per cluster, FAT16", 16, [](Sector& s, std::mt19937&) { s[0x0D] = 255; },
         Either},
        {"0xFFFF reserved sectors", 32, [](Sector& s, std::mt19937&) { put16(s, 0x0E, 0xFFFF); },
         Refused},
        {"0xFFFF reserved sectors, FAT16", 16,
         [](Sector& s, std::mt19937&) { put16(s, 0x0E, 0xFFFF); }, Refused},
        {"no reserved sectors", 32, [](Sector& s, std::mt19937&) { put16(s, 0x0E, 0); }, Either},
        {"totals 0", 32, [](Sector& s, std::mt19937&) { put32(s, 0x20, 0); }, Either},
        {"totals 0, FAT16", 16,
         [](Sector& s, std::mt19937&) {
             put16(s, 0x13, 0);
             put32(s, 0x20, 0);
         },
         Either},
        {"0 sectors per cluster", 32, [](Sector& s, std::mt19937&) { s[0x0D] = 0; }, Refused},
        {"0 sectors per FAT, FAT16", 16, [](Sector& s, std::mt19937&) { put16(s, 0x16, 0); },
         Refused},
    };
    // Every case builds its own disk; no state carries over between cases or seeds.
    for (const Case& c : cases) {
        // Cases that draw random bytes run with many seeds, the others once.
        const bool random = std::string_view(c.what).find("random") != std::string_view::npos;
        // Random cases run with seeds 1 to 64, the others once with seed 1.
        for (std::uint32_t seed = 1; seed <= (random ? 64u : 1u); ++seed) {
            SCOPED_TRACE(testing::Message() << c.what << ", seed " << seed);
            // A fresh session for each seed, so state left from one run cannot hide a fault in the
            // next.
            Session session;
            session.UseSource(
                std::make_unique<MemorySource>(DiskWithVolume(c.bits, c.damage, seed)));
            bool built = RunAll(session);
            // For Either cases finishing the run is the whole test.
            if (c.outcome != Either) {
                EXPECT_EQ(built, c.outcome == Built);
            }
        }
    }
}

// Records from a scan or a scan-information file reach the tree build without
// a boot-sector test; they are not trusted either.
TEST(HostileBootSector, UnusableVolumeRecordIsNotBuilt) {
    struct Case {
        const char* what;
        void (*change)(LogicalDrive&);
    } cases[] = {
        {"0 sectors per cluster", [](LogicalDrive& v) { v.sectorsPerCluster = 0; }},
        {"no FAT entries", [](LogicalDrive& v) { v.fatEntries = 0; }},
        {"no FAT sectors", [](LogicalDrive& v) { v.fatSectors = 0; }},
        {"data past the source", [](LogicalDrive& v) { v.dataStart = 1ull << 40; }},
        {"unknown FAT type", [](LogicalDrive& v) { v.fatType = 7; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A small, sound FAT32 volume; only the record built from it below is spoiled.
        TestVolume vol({.fatBits = 32, .clusters = 16});
        vol.Dir(5).Dots(5, 0);
        Session session;
        vol.Attach(session);
        // A copy of the volume's drive record, so the change reaches only the scan list and not
        // the attached volume.
        auto record = std::make_shared<LogicalDrive>(vol.Drive());
        c.change(*record);
        // The spoiled record is the only scanned volume, so selecting number 1 picks it.
        session.volumes.ScanVolumeList = {record};
        // Goes around the boot-sector checks the way scan results do, leaving the tree build to
        // refuse the record itself.
        SelectScannedVolume(session, 1);
        RecordingSink sink;
        PauseGate gate;
        StartTreeBuild(session);
        TreeBuildResult r = RunTreeBuild(session, sink, gate);
        // The build must fail and say why, not crash on a zero divisor or a read past the source.
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.error.empty());
    }
}

// ---- partition chains ---------------------------------------------------------

TEST(HostilePartitionTable, ChainsThatLoopOrFanOutStayBounded) {
    // Each case builds a disk whose extended partition chain loops or branches, and bounds the
    // reads that listing it may take.
    struct Case {
        const char* what;
        void (*build)(std::vector<std::uint8_t>&);
        // Largest number of reads of the whole disk allowed while the table is found.
        std::uint64_t maxReads;
    } cases[] = {
        {"ring of three records",
         [](std::vector<std::uint8_t>& d) {
             // The 512-byte sector at `s` of the disk being built.
             auto at = [&](std::uint32_t s) {
                 return std::span<std::uint8_t>(d).subspan(s * 512, 512);
             };
             // An extended partition (type 0x0F) from sector 100, where the chain starts.
             PutPartitionEntry(at(0), 0, 0x0F, 100, 800);
             PutSignature(at(0));
             // Three chain records, each describing one small volume and linking to the next.
             const std::uint32_t ring[] = {100, 200, 300};
             for (int i = 0; i < 3; ++i) {
                 PutPartitionEntry(at(ring[i]), 0, 0x06, 10, 5);
                 // Links count from the extended partition's start at 100, so the record at 300
                 // points to 300 - 100 = 200 and back at 200 - 100 = 100, closing a ring.
                 PutPartitionEntry(at(ring[i]), 1, 0x05, ring[(i + 1) % 3] - 100, 5);
             }
         },
         9}, // sector 0 twice, the three records, each volume's first sector
        {"every record links to four new ones",
         [](std::vector<std::uint8_t>& d) {
             auto at = [&](std::uint32_t s) {
                 return std::span<std::uint8_t>(d).subspan(s * 512, 512);
             };
             // The extended partition covers sectors 1 to 4000, where every sector is a chain
             // record.
             PutPartitionEntry(at(0), 0, 0x0F, 1, 4000);
             PutSignature(at(0));
             // Each record links to four others: the record at 1 to 4, 5, 6 and 7, the record at 2
             // to 8, 9, 10 and 11, so the records branch out fourfold.
             for (std::uint32_t s = 1; s < 4000; ++s)
                 for (int k = 0; k < 4; ++k)
                     PutPartitionEntry(at(s), k, 0x05,
                                       ((s * 4 + static_cast<std::uint32_t>(k)) % 3999), 1);
         },
         1100},
        {"extended entries of every kind pointing everywhere",
         [](std::vector<std::uint8_t>& d) {
             auto at = [&](std::uint32_t s) {
                 return std::span<std::uint8_t>(d).subspan(s * 512, 512);
             };
             // Three primary entries, one of each extended type, so three chains start at sectors
             // 1, 2 and 3.
             PutPartitionEntry(at(0), 0, 0x85, 1, 1);
             PutPartitionEntry(at(0), 1, 0x05, 2, 1);
             PutPartitionEntry(at(0), 2, 0x0F, 3, 1);
             PutSignature(at(0));
             std::mt19937 rng(7);
             for (std::uint32_t s = 1; s < 4000; ++s) {
                 // A mix of extended and volume types; starts and sizes are any 32-bit values,
                 // mostly far off the disk.
                 const std::uint8_t types[] = {0x05, 0x0F, 0x85, 0x06, 0x0C};
                 for (int k = 0; k < 4; ++k)
                     PutPartitionEntry(at(s), k, types[rng() % 5],
                                       static_cast<std::uint32_t>(rng()),
                                       static_cast<std::uint32_t>(rng()));
             }
         },
         1100 + 4 * 1024}, // and the first sector of every volume listed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 4096 zeroed sectors, 2 MiB, so every link below 4096 lands on the disk.
        std::vector<std::uint8_t> disk(4096 * 512, 0);
        c.build(disk);
        Session session;
        // The image goes through a counting layer, so every read the table walk makes is counted.
        FaultySource& counter = UseFaultyImage(session, disk);
        // The main table alone is sound, so a table must always be found despite the chain.
        EXPECT_EQ(FindPartitionTable(session), 1);
        EXPECT_LE(counter.Reads(), c.maxReads);
        // Whatever was listed can be selected and read without harm.
        for (int n = 1; n <= 8; ++n) {
            PartitionEntry* e = nullptr;
            SelectPartition(session, e, n, Numbering::VolumeListPage);
            if (e)
                ReadBootSector(session, *e);
        }
    }
}

// Random table sectors must never crash the walk, boot-sector read or tree build; whether a tree
// is built does not matter.
TEST(HostilePartitionTable, RandomTableSectorsNeverCrash) {
    std::mt19937 rng(2024);
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        // 256 sectors of random bytes, with partition entries then put on top.
        std::vector<std::uint8_t> disk(256 * 512);
        for (auto& b : disk)
            b = static_cast<std::uint8_t>(rng());
        // Mostly small numbers in the table fields, so the walk stays on the disk.
        for (std::uint32_t s = 0; s < 256; ++s)
            for (int k = 0; k < 4; ++k)
                if (rng() % 2)
                    PutPartitionEntry(std::span<std::uint8_t>(disk).subspan(s * 512, 512), k,
                                      static_cast<std::uint8_t>(rng() % 3 ? rng() % 16 : rng()),
                                      static_cast<std::uint32_t>(rng() % 300),
                                      static_cast<std::uint32_t>(rng() % 300),
                                      static_cast<std::uint8_t>(rng() % 4 ? 0 : 0x80));
        // Only sector 0 is sure to carry the boot signature; other sectors keep it only by chance.
        PutSignature(std::span<std::uint8_t>(disk).subspan(0, 512));
        Session session;
        session.UseSource(std::make_unique<MemorySource>(disk));
        // The result is ignored: finishing without crashing is what this test checks.
        RunAll(session);
    }
}

// ---- FAT chains and directory cycles -------------------------------------------

TEST(HostileTree, FatChainsThatLoopOrRunOffTheFatEndTheDirectory) {
    // Each case breaks the root's FAT chain and checks that the directory ends and every entry is
    // listed once.
    struct Case {
        const char* what;
        void (*fat)(TestVolume&);
        std::size_t rootEntries; // entries the root lists
        // Clusters 3 and 4 left free by a broken chain are found as folder
        // clusters of their own: one LostFolder with their 32 entries.
        bool orphans = false;
    } cases[] = {
        {"root chain loops back to its start",
         [](TestVolume& v) {
             // The root chain runs 2, 3, 4 and then back to 2; each of its three clusters holds 16
             // entries, so the root lists 48.
             v.Chain({2, 3, 4});
             v.SetFat(4, 2);
         },
         48},
        {"root chain loops into its middle",
         [](TestVolume& v) {
             // Back to 3 instead of 2: the middle of the chain, not its start.
             v.Chain({2, 3, 4});
             v.SetFat(4, 3);
         },
         48},
        {"root chain points at itself", [](TestVolume& v) { v.SetFat(2, 2); }, 16, true},
        {"root chain runs past the FAT", [](TestVolume& v) { v.SetFat(2, 0x0FFFFFF0); }, 16, true},
        {"root chain points at cluster 1", [](TestVolume& v) { v.SetFat(2, 1); }, 16, true},
        {"only FAT2 loops",
         [](TestVolume& v) {
             // Judging by the case name, only the second FAT loops; the count must still be 48.
             v.Chain({2, 3, 4});
             v.SetFat(4, 2, false, true);
         },
         48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Thirty clusters on FAT32, where the root starts at cluster 2.
        TestVolume vol({.fatBits = 32, .clusters = 30});
        // Clusters 2, 3 and 4 each get 16 files named after their cluster, such as C3F0, so each
        // chain cluster adds 16 entries.
        for (std::uint32_t cl : {2u, 3u, 4u}) {
            DirWriter w = vol.Dir(cl);
            for (int i = 0; i < 16; ++i)
                w.File("C" + std::to_string(cl) + "F" + std::to_string(i), 0, 0);
        }
        // A folder start at cluster 10 that nothing links to, found later as LostFolder[10], the
        // "+ 1" below.
        vol.Dir(10).Dots(10, 0);
        c.fat(vol);
        Session session;
        vol.Attach(session);
        RecordingSink sink;
        PauseGate gate;
        StartTreeBuild(session);
        // None of the broken chains may stop the build.
        ASSERT_TRUE(RunTreeBuild(session, sink, gate).ok);
        // Each cluster of the chain is read once; the graph adds LostFolder[10].
        EXPECT_EQ(CountNodes(*session.DirTreeRoot), c.rootEntries + 1 + (c.orphans ? 33 : 0));
    }
}

// Each case writes folders that name each other as children or parents, and checks that the tree
// stays small and well formed.
TEST(HostileTree, DirectoryCyclesAreNotDescendedTwice) {
    struct Case {
        const char* what;
        void (*build)(TestVolume&);
        // The most nodes the tree may hold.
        std::size_t maxNodes;
    } cases[] = {
        {"directory whose .. is itself",
         [](TestVolume& v) {
             // Folder A at cluster 5 names itself both as its parent and as its child SELF.
             v.Dir(2).Folder("A", 5);
             v.Dir(5).Dots(5, 5).Folder("SELF", 5).File("X.TXT", 6, 1);
         },
         10},
        {"subdirectory entry naming its own folder",
         [](TestVolume& v) {
             v.Dir(2).Folder("A", 5);
             // A's children name A itself and the root at cluster 2.
             v.Dir(5).Dots(5, 0).Folder("AGAIN", 5).Folder("ROOT", 2);
         },
         10},
        {"two folders each the parent of the other",
         [](TestVolume& v) {
             // The root reaches only R at 7; the pair at 5 and 9 is linked only to each other.
             v.Dir(2).Folder("R", 7);
             v.Dir(7).Dots(7, 0);
             v.Dir(5).Dots(5, 9).Folder("B", 9);
             v.Dir(9).Dots(9, 5).Folder("A", 5);
         },
         10},
        {"three folders in a ring",
         [](TestVolume& v) {
             // Clusters 4, 6 and 8 each hold a folder whose parent is the one before it in the
             // ring, and none is linked from the root.
             v.Dir(4).Dots(4, 8).Folder("N", 6);
             v.Dir(6).Dots(6, 4).Folder("N", 8);
             v.Dir(8).Dots(8, 6).Folder("N", 4);
         },
         12},
        {"one folder named by a hundred entries",
         [](TestVolume& v) {
             // The root spans clusters 2 .. 8, which lie one after another.
             DirWriter w(
                 std::span<std::uint8_t>(v.Image()).subspan(v.ClusterSector(2) * 512, 7 * 512));
             // Seven 512-byte clusters hold 112 entries, enough for all 100 folder entries, and
             // every one names cluster 20.
             for (int i = 0; i < 100; ++i)
                 w.Folder("D" + std::to_string(i), 20);
             // The chain must list the root's clusters in order, or only the first would be read.
             v.Chain({2, 3, 4, 5, 6, 7, 8});
             // Cluster 20 holds one file, so the 102 bound allows the folder's contents to appear
             // once, not a hundred times.
             v.Dir(20).Dots(20, 0).File("ONCE.TXT", 21, 1);
         },
         102},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestVolume vol({.fatBits = 32, .clusters = 30});
        c.build(vol);
        Session session;
        vol.Attach(session);
        RecordingSink sink;
        PauseGate gate;
        StartTreeBuild(session);
        ASSERT_TRUE(RunTreeBuild(session, sink, gate).ok);
        CheckTreeShape(*session.DirTreeRoot);
        EXPECT_LE(CountNodes(*session.DirTreeRoot), c.maxNodes);
    }
}

TEST(HostileTree, ChainOfFoldersDeeperThanTheWalkIsCut) {
    // Clusters 3 .. 602 each hold a folder whose parent is the one before.
    const std::uint32_t depth = 600;
    // On FAT16 three FAT sectors of 256 two-byte entries give 768 entries, enough for the 604
    // clusters.
    TestVolume vol({.fatBits = 16, .fatSectors = 3, .clusters = depth + 4});
    // The root holds TOP, which leads into the chain at cluster 3.
    vol.Dir(1).Folder("TOP", 3);
    for (std::uint32_t c = 3; c < 3 + depth; ++c) {
        // Cluster 3's parent is the root (0); each later cluster's parent is the one before.
        auto w = vol.Dir(c).Dots(c, c == 3 ? 0 : c - 1);
        // The last folder has no child, so the chain ends at cluster 602.
        if (c + 1 < 3 + depth)
            w.Folder("D", c + 1);
    }
    Session session;
    vol.Attach(session);
    RecordingSink sink;
    PauseGate gate;
    StartTreeBuild(session);
    ASSERT_TRUE(RunTreeBuild(session, sink, gate).ok);
    // Follows the first real child, after the head, down as long as one exists, counting the
    // levels passed.
    std::size_t levels = 0;
    for (const DirNode* n = &*session.DirTreeRoot; n && n->children.size() > 1; n = &n->children[1])
        ++levels;
    // The cut must not come too early: at least 10 of the 600 levels stay.
    EXPECT_GE(levels, 10u);
    EXPECT_LE(levels, MaxTreeDepth + 1);
}

// ---- random volumes -------------------------------------------------------------

// Random bytes, with enough structure that the parser and the graph get work:
// directory starts with random parents, entries with random attributes,
// clusters and sizes, long-name pieces, and a FAT of random links.
TestVolume RandomVolume(std::mt19937& rng) {
    // A number from 0 to n - 1 drawn from the shared generator, so one seed gives the same volumes
    // every run.
    auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    const int bits = pick(2) ? 16 : 32;
    // 8 to 47 data clusters, numbered from 2.
    const std::uint32_t clusters = 8 + pick(40);
    TestVolume vol({.fatBits = bits,
                    .sectorsPerCluster = static_cast<std::uint8_t>(1 + pick(2)),
                    .fatSectors = 1,
                    .clusters = clusters});
    // The FAT's entry count, which can exceed the clusters used; links are drawn up to eight past
    // it.
    const std::uint32_t N = vol.FatEntries();
    // One time in six cluster 0, one in six any number up to N + 7, one in six within 15 of
    // 0xFFFFFFFF, and half a real data cluster.
    auto anyCluster = [&] {
        switch (pick(6)) {
        case 0:
            return 0u;
        case 1:
            return pick(N + 8);
        case 2:
            return 0xFFFFFFFFu - pick(16);
        default:
            return 2 + pick(clusters);
        }
    };
    // A 32-byte entry of random bytes with its attribute, flags byte, first cluster and size then
    // steered toward cases the parser must handle.
    auto randomEntry = [&] {
        RawEntry e{};
        for (auto& b : e)
            b = static_cast<std::uint8_t>(rng());
        // Plain, folder, archive, long-name, volume label and mixed attribute bytes.
        const std::uint8_t attrs[] = {0x00, 0x10, 0x20, 0x0F, 0x08, 0x18, 0x30, 0x3F};
        // Three times in four an attribute from the list, otherwise the random byte stays.
        e[11] = pick(4) ? attrs[pick(8)] : e[11];
        // Three times in four byte 12 is 0 or 0x08, otherwise it stays random.
        e[12] = pick(4) ? static_cast<std::uint8_t>(pick(2) * 0x08) : e[12];
        // One entry in eight marked deleted, one in sixteen ending the directory.
        if (pick(8) == 0)
            e[0] = 0xE5;
        if (pick(16) == 0)
            e[0] = 0;
        std::uint32_t c = anyCluster();
        // The high half of the cluster number goes at offset 20 and the low half at 26.
        put16(e, 20, static_cast<std::uint16_t>(c >> 16));
        put16(e, 26, static_cast<std::uint16_t>(c));
        if (pick(2))
            put32(e, 28, pick(100000));
        return e;
    };
    // On FAT16 the root written as Dir(1) is randomised too; on FAT32 the data clusters start at
    // 2.
    for (std::uint32_t c = (bits == 16 ? 1 : 2); c < 2 + clusters; ++c) {
        auto cl = vol.Cluster(c);
        // Each cluster is one of random bytes, zeros, or directory entries, the last half of the
        // time.
        switch (pick(4)) {
        case 0:
            for (auto& b : cl)
                b = static_cast<std::uint8_t>(rng());
            break;
        case 1:
            break; // zeros
        default: {
            DirWriter w(cl);
            // Three times in four a directory cluster starts with dot entries; the FAT16 root is
            // never given them.
            if (c >= 2 && pick(4)) {
                // The dot entry names its own cluster five times in six, otherwise any cluster.
                std::uint32_t self = pick(6) ? c : anyCluster();
                // The parent is a data cluster two times in three, otherwise 0 or the folder
                // itself.
                std::uint32_t parent = pick(3) ? 2 + pick(clusters) : (pick(2) ? 0 : self);
                w.Dots(self, parent);
            }
            // Entries are added until the cluster is full or a draw of 0 out of 12 stops the loop.
            while (w.Offset() + 32 <= cl.size() && pick(12)) {
                std::vector<RawEntry> lfn;
                if (pick(5) == 0)
                    lfn = MakeLongNameEntries(u"random long name " + std::u16string(pick(30), u'x'),
                                              "RANDOM~1TXT", pick(4) == 0);
                // A long name and its short entry are put together or not at all, so none is cut
                // at the cluster's end.
                if (w.Offset() + 32 * (lfn.size() + 1) > cl.size())
                    break;
                w.Put(lfn).Put(randomEntry());
            }
        }
        }
    }
    // For each FAT entry: one time in five free, one in five an end mark, one in five any cluster,
    // two in five a real data cluster.
    for (std::uint32_t c = 2; c < N; ++c) {
        switch (pick(5)) {
        case 0:
            vol.SetFat(c, 0);
            break;
        case 1:
            vol.SetFat(c, vol.EndMark(), true, pick(3) != 0);
            break;
        case 2:
            vol.SetFat(c, anyCluster(), pick(2) != 0, true);
            break;
        default:
            vol.SetFat(c, 2 + pick(clusters));
            break;
        }
    }
    return vol;
}

// 300 random volumes from a fixed seed; every build must end, and every built tree must be well
// formed.
TEST(HostileTree, RandomVolumesFinishWithAWellFormedTree) {
    std::mt19937 rng(0x51A7);
    int built = 0;
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(testing::Message() << "volume " << i);
        TestVolume vol = RandomVolume(rng);
        Session session;
        vol.Attach(session);
        RecordingSink sink;
        PauseGate gate;
        StartTreeBuild(session);
        // A refused build is allowed; only crashes and malformed trees fail the test.
        TreeBuildResult r = RunTreeBuild(session, sink, gate);
        if (r.ok) {
            ++built;
            CheckTreeShape(*session.DirTreeRoot);
        }
        // CheckTreeShape reports through ASSERT, which returns only from itself; this stops after
        // the first fatal failure instead of repeating it for every later volume.
        if (HasFatalFailure())
            return;
    }
    // Fewer built trees would mean the generator mostly gives volumes that are refused outright.
    EXPECT_GT(built, 100); // the generator does reach the tree build
}

} // namespace
} // namespace qnfat
