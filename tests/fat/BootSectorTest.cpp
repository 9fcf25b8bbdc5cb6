// Boot-sector tests, the volume record built from them, the FAT32 backup at +6
// and the refusal of geometry that later steps could not compute with.
#include <gtest/gtest.h>

#include <cstring>

#include "core/Session.h"
#include "fat/BootSector.h"
#include "fat/FolderSearch.h"
#include "fat/PartitionTable.h"
#include "support/EngineRun.h"
#include "support/SectorBuilder.h"

namespace qnfat {
namespace {

using namespace qnfat::test;

// Worked layout: 1 reserved sector plus 2 FATs of 250 sectors comes to 501, and the root takes 32
// sectors. (40000 - 533) / 4 = 9866 clusters, which plus 2 gives the 9868 FAT entries expected
// below.
BootFields Fat16Fields() {
    BootFields f;
    f.fatBits = 16;
    f.reserved = 1;
    f.fatSectors = 250;
    f.total16 = 40000;
    f.sectorsPerCluster = 4;
    return f;
}

// Worked layout: 32 reserved sectors plus 2 * 1000 FAT sectors comes to 2032. (300000 - 2032) / 8
// = 37246 clusters, which plus 2 gives 37248 entries, well under the 128000 that 1000 FAT sectors
// hold.
BootFields Fat32Fields() {
    BootFields f;
    f.fatBits = 32;
    f.reserved = 32;
    f.fatSectors = 1000;
    f.total32 = 300000;
    f.sectorsPerCluster = 8;
    return f;
}

// The type comes from the parameters, as FAT drivers decide it; the label and
// the fields only some formatters fill in are not trusted.
TEST(BootSectorTests, TheParametersDecideTheFatType) {
    // Each case builds a boot sector from fields, optionally damages bytes in it, and expects
    // either the FAT width or refusal (bits 0).
    struct Case {
        const char* what;
        BootFields fields;
        void (*damage)(Sector&);
        unsigned bits; // 0: refused
    } cases[] = {
        {"FAT16", Fat16Fields(), nullptr, 16},
        {"FAT32", Fat32Fields(), nullptr, 32},
        {"FAT16 on removable media 0xF0", Fat16Fields(), [](Sector& s) { s[0x15] = 0xF0; }, 16},
        {"FAT16 without extended signature", Fat16Fields(), [](Sector& s) { s[0x26] = 0x28; }, 16},
        {"FAT12 label on a volume of FAT16 size", Fat16Fields(),
         [](Sector& s) { s[0x39] = '1', s[0x3A] = '2'; }, 16},
        {"FAT16 label on 2000 clusters", Fat16Fields(),
         [](Sector& s) { put16(std::span(s), 0x13, 8500); }, 12},
        {"FAT16 with 4096-byte sectors", Fat16Fields(), [](Sector& s) { s[0x0C] = 0x10; }, 16},
        {"FAT32 with 1024-byte sectors", Fat32Fields(), [](Sector& s) { s[0x0C] = 4; }, 32},
        {"FAT32 label in lower case", Fat32Fields(), [](Sector& s) { s[0x52] = 'f'; }, 32},
        {"FAT16 without 0x55 0xAA", Fat16Fields(), [](Sector& s) { s[0x1FE] = 0; }, 0},
        {"FAT32 without 0x55 0xAA", Fat32Fields(), [](Sector& s) { s[0x1FF] = 0x55; }, 0},
        {"FAT32 with one reserved sector", Fat32Fields(), [](Sector& s) { s[0x0E] = 1; }, 0},
        {"600-byte sectors", Fat32Fields(), [](Sector& s) { put16(std::span(s), 0x0B, 600); }, 0},
        {"8192-byte sectors", Fat32Fields(), [](Sector& s) { put16(std::span(s), 0x0B, 8192); }, 0},
        {"3 sectors per cluster", Fat16Fields(), [](Sector& s) { s[0x0D] = 3; }, 0},
        {"no FAT copy", Fat16Fields(), [](Sector& s) { s[0x10] = 0; }, 0},
        {"media byte 0x00", Fat32Fields(), [](Sector& s) { s[0x15] = 0; }, 0},
        {"no reserved sector", Fat16Fields(), [](Sector& s) { s[0x0E] = s[0x0F] = 0; }, 0},
        {"FAT16 layout without root entries", Fat16Fields(),
         [](Sector& s) { s[0x11] = s[0x12] = 0; }, 0},
        {"no room for data", Fat16Fields(), [](Sector& s) { put16(std::span(s), 0x13, 533); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sector s = MakeBootSector(c.fields);
        if (c.damage)
            c.damage(s);
        FatBootSector boot;
        // true makes the 0x55 0xAA signature required.
        const bool ok = ParseFatBootSector(Bytes(s), true, boot);
        EXPECT_EQ(ok ? boot.fatBits : 0u, c.bits);
        const FileSystem expected = c.bits == 12   ? FileSystem::Fat12
                                    : c.bits == 16 ? FileSystem::Fat16
                                    : c.bits == 32 ? FileSystem::Fat32
                                                   : FileSystem::None;
        // IdentifyFileSystem is checked for accepted sectors and for refused sectors that lack the
        // signature (expected None). Sectors refused for other reasons while still signed are not
        // checked.
        if (c.bits != 0 || s[0x1FE] != 0x55 || s[0x1FF] != 0xAA) {
            EXPECT_EQ(IdentifyFileSystem(Bytes(s)), expected);
        }
    }
}

// With the signature present, the OEM name at offset 3 names exFAT or NTFS. Clearing byte 0x1FE
// makes the same sector unrecognized.
TEST(BootSectorTests, OtherFileSystemsAreNamed) {
    Sector s{};
    PutSignature(std::span<std::uint8_t>(s));
    std::memcpy(&s[3], "EXFAT   ", 8);
    EXPECT_EQ(IdentifyFileSystem(Bytes(s)), FileSystem::ExFat);
    std::memcpy(&s[3], "NTFS    ", 8);
    EXPECT_EQ(IdentifyFileSystem(Bytes(s)), FileSystem::Ntfs);
    s[0x1FE] = 0;
    EXPECT_EQ(IdentifyFileSystem(Bytes(s)), FileSystem::None);
}

// With the signature left out, only a parse that skips the signature test accepts the sector.
TEST(BootSectorTests, SignatureTestCanBeSkipped) {
    for (BootFields f : {Fat16Fields(), Fat32Fields()}) {
        SCOPED_TRACE(f.fatBits);
        f.signature = false;
        Sector s = MakeBootSector(f);
        FatBootSector boot;
        EXPECT_FALSE(ParseFatBootSector(Bytes(s), true, boot));
        EXPECT_TRUE(ParseFatBootSector(Bytes(s), false, boot));
        // Zeroing byte 0x0C turns 512 bytes per sector into 0.
        s[0x0C] = 0; // every other test still applies
        EXPECT_FALSE(ParseFatBootSector(Bytes(s), false, boot));
    }
}

// The expected LogicalDrive fields are given in the order sectorsPerCluster, fatSectors,
// fatEntries, totalSectors, fatType, dataStart, fat1Sector, fat2Sector, volumeStart.
TEST(BuildLogicalDrive, RecordFieldsAndClusterPositions) {
    struct Case {
        const char* what;
        BootFields fields;
        std::uint64_t start;
        LogicalDrive expected;
        std::uint32_t rootSectors;
        std::vector<std::pair<std::uint32_t, std::uint64_t>> clusterSectors;
    };
    BootFields fat16 = Fat16Fields();
    fat16.hidden = 7; // not trusted: the volume begins where it was found
    BootFields fat16Big = Fat16Fields();
    fat16Big.total16 = 0;
    fat16Big.total32 = 300000;
    BootFields fat16Root1024 = Fat16Fields();
    fat16Root1024.rootEntries = 1024;
    BootFields fat12 = Fat16Fields();
    fat12.total16 = 2880;
    fat12.fatSectors = 9;
    fat12.rootEntries = 224;
    fat12.media = 0xF0;
    fat12.sectorsPerCluster = 1;
    BootFields oneFat = Fat16Fields();
    oneFat.fatCount = 1;
    BootFields fat32 = Fat32Fields();
    fat32.hidden = 12345;
    BootFields fat32Big = Fat32Fields(); // 4096-byte sectors: everything 8 times larger
    fat32Big.bytesPerSector = 4096;
    fat32Big.sectorsPerCluster = 1;
    fat32Big.reserved = 8;
    fat32Big.fatSectors = 300;
    fat32Big.total32 = 100000;
    // For FAT16 at 63, dataStart is 63 + 1 + 500 = 564, where the 32-sector root begins, so
    // cluster 2 is at 596. For 4096-byte sectors all counts are in 512-byte units: 8 reserved
    // become 64, and 300 FAT sectors become 2400. (100000 - 608) + 2 gives 99394 entries. fat16Big
    // computes 74868 entries, which are cut to 64000 (250 * 256).
    const Case cases[] = {
        {"FAT16 at 63, 1 reserved, 250 sectors per FAT",
         fat16,
         63,
         {4, 250, 9868, 40000, 1, 564, 0, 0, 63},
         32,
         {{2, 596}, {3, 600}}},
        {"FAT16 with 0 at 0x13 takes 0x20, entries no more than the FAT holds",
         fat16Big,
         0,
         {4, 250, 64000, 300000, 1, 501, 0, 0, 0},
         32,
         {}},
        {"FAT16 with a root of 1024 entries",
         fat16Root1024,
         63,
         {4, 250, 9860, 40000, 1, 564, 0, 0, 63},
         64,
         {{2, 628}}},
        {"FAT12 floppy", fat12, 0, {1, 9, 2849, 2880, 1, 19, 0, 0, 0}, 14, {{2, 33}}},
        {"FAT16 with one FAT", oneFat, 63, {4, 250, 9931, 40000, 1, 314, 0, 0, 63}, 32, {{2, 346}}},
        {"FAT32 at 63, 32 reserved, 1000 sectors per FAT",
         fat32,
         63,
         {8, 1000, 37248, 300000, 2, 2095, 0, 0, 63},
         0,
         {{2, 2095}, {5, 2119}}},
        {"FAT32 with 4096-byte sectors",
         fat32Big,
         2048,
         {8, 2400, 99394, 800000, 2, 2048 + 8 * 8 + 2 * 2400, 0, 0, 2048},
         0,
         {{2, 2048 + 64 + 4800}, {3, 2048 + 64 + 4800 + 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sector s = MakeBootSector(c.fields);
        FatBootSector boot;
        ASSERT_TRUE(ParseFatBootSector(Bytes(s), true, boot));
        std::shared_ptr<LogicalDrive> v = BuildLogicalDrive(boot, c.start);
        const LogicalDrive& e = c.expected;
        EXPECT_EQ(v->sectorsPerCluster, e.sectorsPerCluster);
        EXPECT_EQ(v->fatSectors, e.fatSectors);
        EXPECT_EQ(v->fatEntries, e.fatEntries);
        EXPECT_EQ(v->totalSectors, e.totalSectors);
        EXPECT_EQ(v->fatType, e.fatType);
        EXPECT_EQ(v->dataStart, e.dataStart);
        // BuildLogicalDrive leaves both FAT sector fields at 0 in every case.
        EXPECT_EQ(v->fat1Sector, 0u);
        EXPECT_EQ(v->fat2Sector, 0u);
        EXPECT_EQ(v->volumeStart, e.volumeStart);
        // bytesPerSector keeps the boot sector's own size, while the counts above use 512-byte
        // units.
        EXPECT_EQ(v->bytesPerSector, c.fields.bytesPerSector);
        if (v->HasFixedRoot()) {
            EXPECT_EQ(v->rootSectors, c.rootSectors);
        }
        // Cluster 2 is the first data cluster: for FAT32, cluster 5 is at 2095 + 3 * 8 = 2119.
        for (auto [cluster, sector] : c.clusterSectors)
            EXPECT_EQ(ClusterToSector(*v, cluster), sector) << "cluster " << cluster;
    }
}

// A disk with one FAT volume at sector 63 and room for its data area.
struct OneVolumeDisk {
    std::vector<std::uint8_t> bytes;
    PartitionEntry entry;

    // By default the disk is 4096 sectors of 512 bytes. The entry's kind and type follow the FAT
    // width, and the boot sector goes at sector 63.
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
        // 1 means the volume was accepted, and the entry's start must be left unchanged.
        ASSERT_EQ(ReadBootSector(session, disk.entry), 1);
        ASSERT_TRUE(session.volumes.CurrentVolume);
        // 63 + 1 + 2 * 250 for FAT16, and 63 + 32 + 2 * 1000 for FAT32.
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
    // Each damaged primary is refused, and the intact copy at sector 69 (63 + 6) is used instead,
    // with BackupBootUsed set.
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
        EXPECT_EQ(disk.entry.start, 63u);
        // The backup describes the volume that begins where the entry says.
        LogicalDrive& v = *session.volumes.CurrentVolume;
        EXPECT_EQ(v.dataStart, 63u + 32 + 2000);
        EXPECT_EQ(v.volumeStart, 63u);
        EXPECT_EQ(v.fatSectors, 1000u);
    }
}

// The backup lies 6 of the volume's own sectors on; a 4096-byte-sector
// volume keeps it 48 units on, and one found elsewhere must not be taken.
TEST(ReadBootSector, BackupOfLargeSectorsIsFoundByItsSize) {
    // Six 4096-byte sectors make 48 sectors of 512 bytes. Only a backup placed there is accepted;
    // one at 6 leaves the read failing.
    BootFields f = Fat32Fields();
    f.bytesPerSector = 4096;
    f.sectorsPerCluster = 1;
    f.reserved = 8;
    f.fatSectors = 20;
    f.total32 = 70000;
    for (std::uint64_t at : {std::uint64_t{6}, std::uint64_t{48}}) {
        SCOPED_TRACE(at);
        OneVolumeDisk disk(f, 8192);
        Sector wiped{};
        disk.Put(63, wiped);
        disk.Put(63 + at, MakeBootSector(f));
        Session session;
        session.UseSource(std::make_unique<MemorySource>(disk.bytes));
        EXPECT_EQ(ReadBootSector(session, disk.entry), at == 48 ? 1 : 0);
    }
}

// Each case must fail without replacing the current volume, moving the entry or marking the backup
// used.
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
    // The source-size cases need 564 sectors for FAT16 on a 500-sector disk and 2095 for FAT32 on
    // 2000. A FAT16 FAT of 300 sectors would hold 76800 entries.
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OneVolumeDisk disk(c.fields, c.diskSectors);
        // FAT32 cases also get an identical backup at 69, so the refusal cannot be blamed on a
        // missing backup.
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

// The type byte of the table is not the truth: fdisk leaves 0x83 on a volume
// mkfs.vfat made FAT32, and tables with 0x06 over FAT32 are common.
TEST(ReadBootSector, TheBootSectorDecidesWhateverTheEntrySays) {
    // fatType 2 stands for FAT32 and 1 for FAT16, whatever kind the entry claims, 0 included.
    struct Case {
        BootFields fields;
        std::uint8_t kind;
        std::uint32_t fatType;
    } cases[] = {{Fat32Fields(), 16, 2}, {Fat16Fields(), 32, 1}, {Fat32Fields(), 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "FAT" << c.fields.fatBits << " in kind " << int(c.kind));
        OneVolumeDisk disk(c.fields);
        disk.entry.kind = c.kind;
        Session session;
        session.UseSource(std::make_unique<MemorySource>(disk.bytes));
        ASSERT_EQ(ReadBootSector(session, disk.entry), 1);
        EXPECT_EQ(session.volumes.CurrentVolume->fatType, c.fatType);
    }
}

TEST(ReadBootSector, UnreadableSectorsFail) {
    // With 63 bad, the primary cannot be read. With 69 bad, the primary is refused for having 3
    // sectors per cluster, and the backup read fails.
    for (std::uint64_t bad : {63, 69}) {
        SCOPED_TRACE(bad);
        BootFields f = Fat32Fields();
        OneVolumeDisk disk(f);
        if (bad == 69)
            disk.bytes[63 * 512 + 0x0D] = 3; // primary fails, backup unreadable
        Session session;
        UseFaultyImage(session, disk.bytes).FailSector(bad);
        EXPECT_EQ(ReadBootSector(session, disk.entry), 0);
        EXPECT_FALSE(session.volumes.CurrentVolume);
    }
}

} // namespace
} // namespace qnfat
