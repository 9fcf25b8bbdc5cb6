// Boot-sector tests, the volume record built from them, the FAT32 backup at +6
// and the refusal of geometry that later steps could not compute with.
#include <gtest/gtest.h>

#include "core/Session.h"
#include "fat/BootSector.h"
#include "fat/FolderSearch.h"
#include "fat/PartitionTable.h"
#include "support/EngineRun.h"
#include "support/SectorBuilder.h"

namespace qnfat {
namespace {

using namespace qnfat::test;

BootFields Fat16Fields() {
    BootFields f;
    f.fatBits = 16;
    f.reserved = 1;
    f.fatSectors = 250;
    f.total16 = 40000;
    f.sectorsPerCluster = 4;
    return f;
}

BootFields Fat32Fields() {
    BootFields f;
    f.fatBits = 32;
    f.reserved = 32;
    f.fatSectors = 1000;
    f.total32 = 300000;
    f.sectorsPerCluster = 8;
    return f;
}

TEST(BootSectorTests, AcceptOnlyUsableFat16AndFat32Sectors) {
    struct Case {
        const char* what;
        BootFields fields;
        void (*damage)(Sector&);
        int fat16, fat32; // what each test says
    } cases[] = {
        {"FAT16", Fat16Fields(), nullptr, 1, 0},
        {"FAT32", Fat32Fields(), nullptr, 0, 1},
        {"FAT16 on removable media 0xF0", Fat16Fields(), [](Sector& s) { s[0x15] = 0xF0; }, 0, 0},
        {"FAT16 without extended signature", Fat16Fields(), [](Sector& s) { s[0x26] = 0x28; }, 0,
         0},
        {"FAT12 label", Fat16Fields(),
         [](Sector& s) {
             s[0x3A] = '2';
             s[0x39] = '1';
         },
         0, 0},
        {"FAT16 with 4096-byte sectors", Fat16Fields(), [](Sector& s) { s[0x0C] = 0x10; }, 0, 0},
        {"FAT16 without 0x55 0xAA", Fat16Fields(), [](Sector& s) { s[0x1FE] = 0; }, 0, 0},
        {"FAT32 with one reserved sector", Fat32Fields(), [](Sector& s) { s[0x0E] = 1; }, 0, 0},
        {"FAT32 with 1024-byte sectors", Fat32Fields(), [](Sector& s) { s[0x0C] = 4; }, 0, 0},
        {"FAT32 without 0x55 0xAA", Fat32Fields(), [](Sector& s) { s[0x1FF] = 0x55; }, 0, 0},
        {"FAT32 label in lower case", Fat32Fields(), [](Sector& s) { s[0x52] = 'f'; }, 0, 0},
        {"FAT32 on media 0xF0 (only FAT16 tests it)", Fat32Fields(),
         [](Sector& s) { s[0x15] = 0xF0; }, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sector s = MakeBootSector(c.fields);
        if (c.damage)
            c.damage(s);
        BootState state;
        EXPECT_EQ(IsFat16BootSector(state, Bytes(s)), c.fat16);
        EXPECT_EQ(IsFat32BootSector(state, Bytes(s)), c.fat32);
    }
}

TEST(BootSectorTests, IgnoreBootSignatureSkipsOnlyTheSignature) {
    for (int bits : {16, 32}) {
        SCOPED_TRACE(bits);
        BootFields f = bits == 16 ? Fat16Fields() : Fat32Fields();
        f.signature = false;
        Sector s = MakeBootSector(f);
        BootState state;
        auto test = [&] {
            return bits == 16 ? IsFat16BootSector(state, Bytes(s))
                              : IsFat32BootSector(state, Bytes(s));
        };
        EXPECT_EQ(test(), 0);
        state.IgnoreBootSignature = 1;
        EXPECT_EQ(test(), 1);
        s[0x0C] = 0; // every other test still applies
        EXPECT_EQ(test(), 0);
    }
}

TEST(BuildLogicalDrive, RecordFieldsAndClusterPositions) {
    struct Case {
        const char* what;
        BootFields fields;
        std::uint64_t start;
        LogicalDrive expected;
        std::vector<std::pair<std::uint32_t, std::uint64_t>> clusterSectors;
    };
    BootFields fat16 = Fat16Fields();
    fat16.hidden = 63;
    BootFields fat16Big = Fat16Fields();
    fat16Big.total16 = 0;
    fat16Big.total32 = 300000;
    BootFields fat32 = Fat32Fields();
    fat32.sectorsPerCluster = 8;
    fat32.hidden = 12345; // not used for FAT32
    const Case cases[] = {
        {"FAT16 at 63, 1 reserved, 250 sectors per FAT",
         fat16,
         63,
         {4, 250, 64000, 40000, 1, 564, 0, 0, 63},
         {{2, 596}, {3, 600}}},
        {"FAT16 with 0 at 0x13 takes 0x20",
         fat16Big,
         0,
         {4, 250, 64000, 300000, 1, 501, 0, 0, 0},
         {}},
        {"FAT32 at 63, 32 reserved, 1000 sectors per FAT",
         fat32,
         63,
         {8, 1000, 128000, 300000, 2, 2095, 0, 0, 63},
         {{2, 2095}, {5, 2119}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BootState state;
        Sector s = MakeBootSector(c.fields);
        ASSERT_TRUE(c.fields.fatBits == 16 ? IsFat16BootSector(state, Bytes(s))
                                           : IsFat32BootSector(state, Bytes(s)));
        std::shared_ptr<LogicalDrive> v;
        ASSERT_EQ(BuildLogicalDrive(state, c.start, v), 1);
        const LogicalDrive& e = c.expected;
        EXPECT_EQ(v->sectorsPerCluster, e.sectorsPerCluster);
        EXPECT_EQ(v->fatSectors, e.fatSectors);
        EXPECT_EQ(v->fatEntries, e.fatEntries);
        EXPECT_EQ(v->totalSectors, e.totalSectors);
        EXPECT_EQ(v->fatType, e.fatType);
        EXPECT_EQ(v->dataStart, e.dataStart);
        EXPECT_EQ(v->fat1Sector, 0u);
        EXPECT_EQ(v->fat2Sector, 0u);
        EXPECT_EQ(v->volumeStart, e.volumeStart);
        for (auto [cluster, sector] : c.clusterSectors)
            EXPECT_EQ(ClusterToSector(*v, cluster), sector) << "cluster " << cluster;
    }
}

TEST(BuildLogicalDrive, FatTypeSelectorBuildsFat32WithoutTheLabel) {
    BootFields f = Fat32Fields();
    f.label = "NOTFAT  ";
    Sector s = MakeBootSector(f);
    BootState state;
    EXPECT_EQ(IsFat32BootSector(state, Bytes(s)), 0); // the copy is still taken
    state.FatTypeSelector = 1;
    std::shared_ptr<LogicalDrive> v;
    ASSERT_EQ(BuildLogicalDrive(state, 100, v), 1);
    EXPECT_EQ(v->fatType, 2u);
    EXPECT_EQ(v->fatSectors, 1000u);
    EXPECT_EQ(v->dataStart, 100u + 32 + 2000);
}

// A disk with one FAT volume at sector 63 and room for its data area.
struct OneVolumeDisk {
    std::vector<std::uint8_t> bytes;
    PartitionEntry entry;

    OneVolumeDisk(const BootFields& f, std::uint64_t sectors = 4096) : bytes(sectors * 512, 0) {
        entry.kind = f.fatBits == 16 ? 16 : 32;
        entry.type = f.fatBits == 16 ? 0x06 : 0x0C;
        entry.start = 63;
        Put(63, MakeBootSector(f));
    }
    void Put(std::uint64_t sector, const Sector& s) {
        std::copy(s.begin(), s.end(), bytes.begin() + static_cast<std::ptrdiff_t>(sector * 512));
    }
};

TEST(ReadBootSector, AcceptedVolumeBecomesCurrent) {
    for (BootFields f : {Fat16Fields(), Fat32Fields()}) {
        SCOPED_TRACE(f.fatBits);
        OneVolumeDisk disk(f);
        Session session;
        session.UseSource(std::make_unique<MemorySource>(disk.bytes));
        ASSERT_EQ(ReadBootSector(session, disk.entry), 1);
        ASSERT_TRUE(session.volumes.CurrentVolume);
        EXPECT_EQ(session.volumes.CurrentVolume->dataStart,
                  f.fatBits == 16 ? 63u + 1 + 500 : 63u + 32 + 2000);
        EXPECT_EQ(session.boot.BackupBootUsed, 0);
        EXPECT_EQ(disk.entry.start, 63u);
    }
}

TEST(ReadBootSector, Fat32FallsBackToTheBackupSixSectorsOn) {
    struct Case {
        const char* what;
        void (*damage)(Sector&);
    } cases[] = {
        {"primary wiped", [](Sector& s) { s.fill(0); }},
        {"primary passes the label tests but has no sectors per cluster",
         [](Sector& s) { s[0x0D] = 0; }},
        {"primary passes the label tests but its FAT is empty",
         [](Sector& s) { s[0x24] = s[0x25] = s[0x26] = s[0x27] = 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BootFields f = Fat32Fields();
        OneVolumeDisk disk(f);
        Sector primary = MakeBootSector(f);
        c.damage(primary);
        disk.Put(63, primary);
        disk.Put(63 + 6, MakeBootSector(f));
        Session session;
        session.UseSource(std::make_unique<MemorySource>(disk.bytes));
        ASSERT_EQ(ReadBootSector(session, disk.entry), 1);
        EXPECT_EQ(session.boot.BackupBootUsed, 1);
        EXPECT_EQ(disk.entry.start, 69u);
        LogicalDrive& v = *session.volumes.CurrentVolume;
        // Built from the backup's sector, so 6 too high until the folder search
        // corrects it before the first cluster is read.
        EXPECT_EQ(v.dataStart, 69u + 32 + 2000);
        EXPECT_EQ(v.fatSectors, 1000u);

        RecordingSink sink;
        PauseGate gate;
        RunContext run{sink, gate};
        session.run.TreeBuildRunning = 1;
        ScanFolderClusters(session, run);
        EXPECT_EQ(v.dataStart, 63u + 32 + 2000);
    }
}

TEST(ReadBootSector, RefusesWhatLaterStepsCouldNotUse) {
    struct Case {
        const char* what;
        BootFields fields;
        std::uint8_t kind;
        std::uint64_t diskSectors;
    };
    auto with = [](BootFields f, auto change) {
        change(f);
        return f;
    };
    const Case cases[] = {
        {"FAT16 with 0 sectors per cluster",
         with(Fat16Fields(), [](BootFields& f) { f.sectorsPerCluster = 0; }), 16, 4096},
        {"FAT32 with 0 sectors per cluster, backup too",
         with(Fat32Fields(), [](BootFields& f) { f.sectorsPerCluster = 0; }), 32, 4096},
        {"FAT16 with 0 sectors per FAT",
         with(Fat16Fields(), [](BootFields& f) { f.fatSectors = 0; }), 16, 4096},
        {"FAT32 with 0 sectors per FAT",
         with(Fat32Fields(), [](BootFields& f) { f.fatSectors = 0; }), 32, 4096},
        {"FAT16 whose data starts past the source", Fat16Fields(), 16, 500},
        {"FAT32 whose data starts past the source", Fat32Fields(), 32, 2000},
        {"FAT32 with a FAT of 4 billion sectors",
         with(Fat32Fields(), [](BootFields& f) { f.fatSectors = 0xFFFFFFFF; }), 32, 4096},
        {"FAT16 with a FAT larger than 65536 entries",
         with(Fat16Fields(), [](BootFields& f) { f.fatSectors = 300; }), 16, 4096},
        {"FAT32 boot sector in a FAT16 entry", Fat32Fields(), 16, 4096},
        {"FAT16 boot sector in a FAT32 entry", Fat16Fields(), 32, 4096},
        {"entry of another kind", Fat32Fields(), 0, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OneVolumeDisk disk(c.fields, c.diskSectors);
        if (c.fields.fatBits == 32)
            disk.Put(69, MakeBootSector(c.fields));
        disk.entry.kind = c.kind;
        Session session;
        session.UseSource(std::make_unique<MemorySource>(disk.bytes));
        auto previous = std::make_shared<LogicalDrive>();
        session.volumes.CurrentVolume = previous;
        EXPECT_EQ(ReadBootSector(session, disk.entry), 0);
        EXPECT_EQ(session.volumes.CurrentVolume, previous);
        EXPECT_EQ(disk.entry.start, 63u);
        EXPECT_EQ(session.boot.BackupBootUsed, 0);
    }
}

TEST(ReadBootSector, UnreadableSectorsFail) {
    for (std::uint64_t bad : {63, 69}) {
        SCOPED_TRACE(bad);
        BootFields f = Fat32Fields();
        OneVolumeDisk disk(f);
        if (bad == 69)
            disk.bytes[63 * 512 + 0x52] = 'X'; // primary fails, backup unreadable
        Session session;
        UseFaultyImage(session, disk.bytes).FailSector(bad);
        EXPECT_EQ(ReadBootSector(session, disk.entry), 0);
        EXPECT_FALSE(session.volumes.CurrentVolume);
    }
}

} // namespace
} // namespace qnfat
