// Folder clusters found where they lie: a folder's later clusters (no "."
// entry to tell them), and the layout of an earlier format worked out from
// folders that begin off the present clusters.
#include <gtest/gtest.h>

#include <random>

#include "fat/BootSector.h"
#include "fat/FolderSearch.h"
#include "fat/PreviousGeometry.h"
#include "support/SectorBuilder.h"

namespace qnfat {
namespace {

using namespace qnfat::test;

// Lays the raw 32-byte entries end to end from offset 0 in a zero-filled buffer of `bytes` bytes.
// The default of 2048 bytes holds 64 entries. Everything after the last entry stays zero, so an
// entry whose first byte is zero follows it as the end mark.
std::vector<std::uint8_t> ClusterOf(const std::vector<RawEntry>& entries,
                                    std::size_t bytes = 2048) {
    std::vector<std::uint8_t> c(bytes, 0);
    // The bound `(i + 1) * 32 <= bytes` drops entries that would run past the buffer: 65 entries
    // in 2048 bytes copy only the first 64.
    for (std::size_t i = 0; i < entries.size() && (i + 1) * 32 <= bytes; ++i)
        std::copy(entries[i].begin(), entries[i].end(), c.begin() + static_cast<long>(i * 32));
    return c;
}

TEST(FolderContinuation, TellsFolderEntriesFromData) {
    const RawEntry file = MakeShortEntry({.name = "IMG_0001.JPG",
                                          .cluster = 77,
                                          .size = 9000,
                                          .writeTime = 0x6000,
                                          .writeDate = 0x58CA});
    RawEntry deleted = file;
    // A first byte of 0xE5 marks a FAT entry as deleted; every other byte of the entry is kept.
    deleted[0] = 0xE5;
    std::vector<RawEntry> longNamed =
        MakeLongNameEntries(u"Holiday photo number 18.jpg", "HOLID~18JPG");
    longNamed.push_back(MakeShortEntry({.name = "HOLID~18JPG", .cluster = 5, .size = 10}));
    // The trailing true builds the long-name entries in their deleted form. Paired with the
    // deleted short entry, they stand for a whole deleted long-named file, which must still read
    // as folder data.
    std::vector<RawEntry> deletedLong =
        MakeLongNameEntries(u"Holiday photo number 18.jpg", "HOLID~18JPG", true);
    deletedLong.push_back(deleted);
    RawEntry lower = MakeShortEntry({.name = "IMG_0001.JPG"});
    // A lower-case first byte is not allowed in a short name, so this lone entry must make the
    // cluster fail.
    lower[0] = 'i';
    const RawEntry dot = MakeShortEntry({.name = ".", .attr = 0x10, .cluster = 5});
    RawEntry badAttr = file;
    // Byte 11 is the attribute byte, and 0x40 lies among its reserved bits.
    badAttr[11] = 0x40;
    RawEntry badDate = file;
    // Bytes 24..25 hold the little-endian write date. For 0x01A0, (0x01A0 >> 5) & 0xF gives a
    // month field of 13.
    badDate[25] = 0x01, badDate[24] = 0xA0; // month 13
    // A fixed seed makes the noise the same on every run.
    std::mt19937 rng(3);
    std::vector<std::uint8_t> noise(2048);
    for (auto& b : noise)
        b = static_cast<std::uint8_t>(rng());
    auto trailing = ClusterOf({file});
    // A nonzero byte at offset 1000, far past the end entry at offset 32, must make the cluster
    // fail.
    trailing[1000] = 7;

    struct Case {
        const char* what;
        std::vector<std::uint8_t> cluster;
        bool folder;
    } cases[] = {
        {"live short entries", ClusterOf({file, file}), true},
        {"entries filling the whole cluster", ClusterOf(std::vector<RawEntry>(64, file)), true},
        {"long names", ClusterOf(longNamed), true},
        {"a deleted folder's entries", ClusterOf(deletedLong), true},
        {"zeros", ClusterOf({}), false},
        {"noise", noise, false},
        {"a long name without its short entry", ClusterOf({longNamed[0]}), false},
        {"a lower-case short name", ClusterOf({lower}), false},
        {"a folder's first cluster", ClusterOf({dot}), false},
        {"reserved attribute bits", ClusterOf({file, badAttr}), false},
        {"a month that is none", ClusterOf({badDate}), false},
        {"bytes after the end entry", trailing, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IsDirectoryContinuation(Bytes(c.cluster)), c.folder);
    }
}

TEST(PreviousLayout, FoundFromFoldersOffThePresentClusters) {
    LogicalDrive present;
    present.sectorsPerCluster = 8;
    present.fatType = 2;
    present.dataStart = 1312;
    present.volumeStart = 0;
    present.totalSectors = 327680;
    // Earlier: 1-sector clusters with cluster 2 at sector 1000.
    auto at = [](std::uint32_t c) { return StrayFolderStart{1000 + (c - 2) * 1ull, c}; };
    // The first four starts fit one layout. {5000, 7} does not, because that layout puts cluster 7
    // at sector 1005, so the expected count of fitting starts is 4.
    auto layout = FindPreviousLayout({at(3), at(4), at(90), at(4000), {5000, 7}}, present);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->sectorsPerCluster, 1u);
    EXPECT_EQ(layout->clusterTwo, 1000u);
    EXPECT_EQ(layout->fitting, 4u);
    auto v = PreviousVolume(*layout, present, true);
    EXPECT_TRUE(v->noFat);
    // 1000 + (90 - 2) * 1 = 1088.
    EXPECT_EQ(ClusterToSector(*v, 90), 1088u);
    EXPECT_EQ(v->rootCluster, 2u);
    EXPECT_TRUE(GeometryIsUsable(*v, 327680));

    EXPECT_FALSE(FindPreviousLayout({at(3)}, present)) << "one folder settles nothing";
    // These cluster numbers differ by 2 while their sectors differ by 3, so no whole number of
    // sectors per cluster fits both.
    EXPECT_FALSE(FindPreviousLayout({{1000, 3}, {1003, 5}}, present)) << "3 sectors per cluster";
    // The present layout's own folders propose the present layout.
    EXPECT_FALSE(FindPreviousLayout({{1312 + 8, 3}, {1312 + 80, 12}}, present));
}

} // namespace
} // namespace qnfat
