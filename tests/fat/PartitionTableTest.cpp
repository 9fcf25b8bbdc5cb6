// The partition-table check, the walk of extended boot records and the numbering
// of the volume rows.
#include <gtest/gtest.h>

#include "core/Session.h"
#include "fat/PartitionTable.h"
#include "support/SectorBuilder.h"

namespace qnfat {
namespace {

using namespace qnfat::test;

// A disk of `sectors` zero sectors with table sectors written in place.
struct Disk {
    // The image lives here, 512 bytes per sector and zero-filled, so any sector a case never
    // writes reads back with no entries and no signature.
    std::vector<std::uint8_t> bytes;
    explicit Disk(std::uint64_t sectors) : bytes(sectors * 512, 0) {}
    // Returns a writable view into bytes, so writes through it land in the image that MemorySource
    // is later given; s must be below the sector count.
    std::span<std::uint8_t> At(std::uint64_t s) {
        return std::span<std::uint8_t>(bytes).subspan(s * 512, 512);
    }
    // Each call stamps the signature again, so any table sector holding an entry counts as signed;
    // a case that wants it unsigned has to clear it afterwards, as the missing-signature case
    // does.
    void Entry(std::uint64_t table, int slot, std::uint8_t type, std::uint32_t start,
               std::uint32_t count, std::uint8_t flag = 0) {
        PutPartitionEntry(At(table), slot, type, start, count, flag);
        PutSignature(At(table));
    }
};

// Only type and start are compared, so walk tests check the order of rows and their absolute
// starts, not their sizes.
struct Row {
    std::uint8_t type;
    std::uint64_t start;
    bool operator==(const Row&) const = default;
};

// Lets gtest print a mismatched row as {0x6 @1063} instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "{0x" << std::hex << int(r.type) << std::dec << " @" << r.start << "}";
}

// Keeps PartitionList order, which is the order FindPartitionTable found the rows in.
std::vector<Row> Rows(const Session& s) {
    std::vector<Row> out;
    for (const PartitionEntry& e : s.volumes.PartitionList)
        out.push_back({e.type, e.start});
    return out;
}

TEST(PartitionTableCheck, AcceptsConsistentTablesAndRefusesDamagedOnes) {
    // result is what FindPartitionTable must return: 1 for a table it accepts, 0 for one it
    // refuses as damaged.
    struct Case {
        const char* what;
        void (*build)(Disk&);
        int result;
    } cases[] = {
        {"entry ending anywhere, not at head 0xFE",
         [](Disk& d) { d.Entry(0, 0, 0x0C, 2048, 4000); }, 1},
        {"two adjacent primaries, the second active",
         [](Disk& d) {
             d.Entry(0, 0, 0x06, 63, 1000);
             // The first entry covers sectors 63 to 1062, so this one starts exactly where it ends
             // and they touch without overlapping.
             d.Entry(0, 1, 0x0B, 1063, 1000, 0x80);
         },
         1},
        {"empty slot between entries", [](Disk& d) { d.Entry(0, 2, 0x0C, 100, 50); }, 1},
        {"no 0x55 0xAA signature",
         [](Disk& d) {
             d.Entry(0, 0, 0x0C, 2048, 4000);
             // 0x1FF is the second signature byte, so the entry stays but the sector is no longer
             // signed.
             d.At(0)[0x1FF] = 0;
         },
         0},
        {"no entry at all", [](Disk& d) { PutSignature(d.At(0)); }, 0},
        {"boot flag neither 0 nor 0x80", [](Disk& d) { d.Entry(0, 0, 0x0C, 2048, 4000, 0x01); }, 0},
        {"start 0", [](Disk& d) { d.Entry(0, 0, 0x0C, 0, 4000); }, 0},
        {"start past the source", [](Disk& d) { d.Entry(0, 0, 0x0C, 9000, 100); }, 0},
        {"overlapping primaries",
         [](Disk& d) {
             d.Entry(0, 0, 0x06, 63, 1000);
             // Starting at 1062 puts this entry one sector inside the first one's range of 63 to
             // 1062.
             d.Entry(0, 1, 0x0B, 1062, 1000);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 8192 sectors, so the start of 9000 in the past-the-source case lies beyond the end.
        Disk disk(8192);
        c.build(disk);
        Session session;
        session.UseSource(std::make_unique<MemorySource>(disk.bytes));
        EXPECT_EQ(FindPartitionTable(session), c.result);
        // A refused table must leave nothing behind, not the rows read before the fault was found.
        if (c.result == 0) {
            EXPECT_TRUE(session.volumes.PartitionList.empty());
        }
    }
}

TEST(PartitionTableCheck, UnreadableSectorZeroSkipsTheCheckAndListsNothing) {
    Disk disk(64);
    Session session;
    // When sector 0 can't be read, the call still returns 1 as if the table were not damaged, but
    // it lists no rows.
    UseFaultyImage(session, disk.bytes).FailSector(0);
    EXPECT_EQ(FindPartitionTable(session), 1);
    EXPECT_TRUE(session.volumes.PartitionList.empty());
}

// Sticks and cards formatted without a table carry the boot sector at sector 0.
TEST(PartitionTableCheck, BootSectorAtSectorZeroIsTheOneVolume) {
    for (int bits : {16, 32}) {
        SCOPED_TRACE(bits);
        TestVolume vol({.fatBits = bits, .clusters = 32});
        Session session;
        vol.Attach(session);
        ASSERT_EQ(FindPartitionTable(session), 1);
        ASSERT_EQ(session.volumes.PartitionList.size(), 1u);
        const PartitionEntry& e = session.volumes.PartitionList[0];
        EXPECT_EQ(e.start, 0u);
        // kind carries the FAT width, 16 or 32, taken from the boot sector.
        EXPECT_EQ(e.kind, bits);
        EXPECT_EQ(e.type, bits == 16 ? 0x06 : 0x0C);
        // What the boot sector declares (a FAT16 test volume declares more
        // than its image holds).
        EXPECT_GE(e.sectors, vol.Image().size() / 512);
    }
}

TEST(PartitionTableCheck, BootSectorWithUnusableGeometryAtSectorZeroIsADamagedTable) {
    TestVolume vol({.fatBits = 32, .clusters = 32});
    // Offset 0x0D of the boot sector holds sectors per cluster; a value of zero must make the
    // table count as damaged rather than as a volume.
    vol.Image()[0x0D] = 0; // no sectors per cluster
    Session session;
    vol.Attach(session);
    EXPECT_EQ(FindPartitionTable(session), 0);
}

TEST(PartitionTableWalk, PrimaryAndLogicalStarts) {
    // Extended partition at 1000; its first boot record holds a FAT16 drive 63
    // sectors on and a link 5000 sectors into the extended partition (6000).
    Disk disk(6200);
    // Primary starts are absolute. A logical drive's start adds its record's sector, so 1000 + 63
    // = 1063. A link adds the extended partition's start, so 1000 + 5000 = 6000, and the drive
    // found there starts at 6000 + 63 = 6063.
    disk.Entry(0, 0, 0x0C, 63, 900);
    disk.Entry(0, 1, 0x0F, 1000, 5190);
    disk.Entry(1000, 0, 0x06, 63, 4000);
    disk.Entry(1000, 1, 0x05, 5000, 190);
    disk.Entry(6000, 0, 0x0B, 63, 100);
    Session session;
    session.UseSource(std::make_unique<MemorySource>(disk.bytes));
    ASSERT_EQ(FindPartitionTable(session), 1);
    EXPECT_EQ(
        Rows(session),
        (std::vector<Row>{{0x0C, 63}, {0x0F, 1000}, {0x06, 1063}, {0x05, 6000}, {0x0B, 6063}}));
    const auto& list = session.volumes.PartitionList;
    EXPECT_EQ(list[0].kind, 32);
    // The extended container has no file system, so its kind is 0; list[2] takes its size, 4000,
    // from the entry's count.
    EXPECT_EQ(list[1].kind, 0);
    EXPECT_EQ(list[2].kind, 16);
    EXPECT_EQ(list[2].sectors, 4000u);
}

TEST(PartitionTableWalk, UnreadableExtendedRecordOnlyLosesItsOwnEntries) {
    Disk disk(6200);
    disk.Entry(0, 0, 0x0F, 1000, 5190);
    disk.Entry(1000, 0, 0x06, 63, 4000);
    disk.Entry(1000, 1, 0x05, 5000, 190);
    disk.Entry(6000, 0, 0x0B, 63, 100);
    Session session;
    // Only the record at 6000 fails to read. The link that points to it is still listed at 6000,
    // but the 0x0B drive it would give at 6063 is lost.
    UseFaultyImage(session, disk.bytes).FailSector(6000);
    ASSERT_EQ(FindPartitionTable(session), 1);
    EXPECT_EQ(Rows(session), (std::vector<Row>{{0x0F, 1000}, {0x06, 1063}, {0x05, 6000}}));
}

TEST(PartitionTableWalk, ChainThatComesBackIsCutAfterOneRound) {
    struct Case {
        const char* what;
        void (*build)(Disk&);
        std::vector<Row> rows;
    } cases[] = {
        {"record linking to itself",
         [](Disk& d) {
             // A link of 0 is relative to the extended start, 1000, so the record points back to
             // itself. The link row is listed once and the walk stops.
             d.Entry(0, 0, 0x0F, 1000, 3000);
             d.Entry(1000, 0, 0x06, 63, 400);
             d.Entry(1000, 1, 0x05, 0, 500);
         },
         {{0x0F, 1000}, {0x06, 1063}, {0x05, 1000}}},
        {"second record linking back to the first",
         [](Disk& d) {
             d.Entry(0, 0, 0x0F, 1000, 3000);
             d.Entry(1000, 0, 0x06, 63, 400);
             // A link of 500 leads to 1000 + 500 = 1500; that record's link of 0 leads back to
             // 1000, which has already been read.
             d.Entry(1000, 1, 0x05, 500, 500);
             d.Entry(1500, 0, 0x0B, 63, 400);
             d.Entry(1500, 1, 0x05, 0, 500);
         },
         {{0x0F, 1000}, {0x06, 1063}, {0x05, 1500}, {0x0B, 1563}, {0x05, 1000}}},
        {"link back to the master boot record",
         [](Disk& d) {
             d.Entry(0, 0, 0x05, 1000, 3000);
             d.Entry(1000, 0, 0x06, 63, 400);
             d.Entry(1000, 1, 0x05, 0xFFFFFC18u, 500); // 1000 + this wraps to 0
         },
         {{0x05, 1000}, {0x06, 1063}, {0x05, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Disk disk(4096);
        c.build(disk);
        Session session;
        FaultySource& counter = UseFaultyImage(session, disk.bytes);
        ASSERT_EQ(FindPartitionTable(session), 1);
        EXPECT_EQ(Rows(session), c.rows);
        // Sector 0 twice, each record once, then each partition's first sector.
        EXPECT_LE(counter.Reads(), 4u + c.rows.size());
    }
}

TEST(SelectPartition, EachListCountsItsOwnTypes) {
    Session session;
    auto& list = session.volumes.PartitionList;
    // Each entry reads as kind, type, start, sectors.
    list = {{0, 0x01, 100, 10}, {16, 0x06, 200, 10}, {0, 0x83, 300, 10},
            {0, 0x05, 400, 10}, {32, 0x0C, 500, 10}, {0, 0x85, 600, 10}};
    struct Case {
        Numbering numbering;
        int n;
        std::uint32_t start; // 0: nothing selected
    } cases[] = {
        {Numbering::PartitionTable, 1, 100}, {Numbering::PartitionTable, 2, 200},
        {Numbering::PartitionTable, 3, 500}, {Numbering::PartitionTable, 4, 0},
        {Numbering::VolumeListPage, 3, 300}, {Numbering::VolumeListPage, 4, 500},
        {Numbering::VolumeListPage, 5, 600}, {Numbering::VolumeListPage, 0, 0},
        {Numbering::VolumeListPage, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "row " << c.n << " of list "
                     << (c.numbering == Numbering::PartitionTable ? "PT" : "VL"));
        // When no row matches, out must still point at the sentinel, which shows SelectPartition
        // left it untouched.
        PartitionEntry sentinel;
        PartitionEntry* out = &sentinel;
        // Reset so that a start left by the previous case can't make this one pass.
        session.volumes.SelectedPartitionStart = 0;
        // The call returns 1 even when the number picks no row.
        EXPECT_EQ(SelectPartition(session, out, c.n, c.numbering), 1);
        if (c.start == 0) {
            EXPECT_EQ(out, &sentinel);
            EXPECT_EQ(session.volumes.SelectedPartitionStart, 0u);
        } else {
            EXPECT_EQ(out->start, c.start);
            EXPECT_EQ(session.volumes.SelectedPartitionStart, c.start);
        }
    }
}

TEST(SelectPartition, FallsBackToTheRestoredListOnlyWhenTheTableListIsEmpty) {
    Session session;
    session.volumes.RestoredPartitionList = {{32, 0x0B, 777, 10}};
    PartitionEntry* out = nullptr;
    // The table list is empty here, so row 1 comes from RestoredPartitionList.
    SelectPartition(session, out, 1, Numbering::PartitionTable);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->start, 777u);

    // Once the table list has a row, it wins over the restored list.
    session.volumes.PartitionList = {{16, 0x06, 123, 10}};
    SelectPartition(session, out, 1, Numbering::PartitionTable);
    EXPECT_EQ(out->start, 123u);
}

TEST(SelectPartition, KeepsTheChosenSizeInSectors) {
    Session session;
    // 8388608 × 512 = 4294967296 bytes, one more than a 32-bit count can hold, so the size is kept
    // in sectors.
    session.volumes.PartitionList = {{32, 0x0C, 63, 8388608}}; // 4 GiB: past 32-bit bytes
    PartitionEntry* out = nullptr;
    EXPECT_FALSE(session.volumes.SelectedSizeSectors); // nothing chosen yet
    SelectPartition(session, out, 1, Numbering::PartitionTable);
    ASSERT_TRUE(session.volumes.SelectedSizeSectors);
    EXPECT_EQ(*session.volumes.SelectedSizeSectors, 8388608u);
}

TEST(SelectScannedVolume, PicksTheNthRecordAndKeepsTheSelectionOtherwise) {
    Session session;
    auto a = std::make_shared<LogicalDrive>(), b = std::make_shared<LogicalDrive>();
    // Only the restored list is set here, so number 1 picks a from it.
    session.volumes.RestoredVolumeList = {a};
    EXPECT_EQ(SelectScannedVolume(session, 1), 1);
    EXPECT_EQ(session.volumes.CurrentVolume, a);
    session.volumes.ScanVolumeList = {a, b};
    // For a two-entry list, 0, 3 and -1 are out of range. The call still returns 1 and keeps the
    // earlier choice of a.
    for (int n : {0, 3, -1}) {
        EXPECT_EQ(SelectScannedVolume(session, n), 1);
        EXPECT_EQ(session.volumes.CurrentVolume, a);
    }
    SelectScannedVolume(session, 2);
    EXPECT_EQ(session.volumes.CurrentVolume, b);
}

} // namespace
} // namespace qnfat
