// Reading a byte range of a tree entry before saving it: the clusters the
// saving would read, bounded, on volumes made by mkfs.fat and mtools.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fat/EntryRead.h"
#include "fat/Selection.h"
#include "support/EngineRun.h"
#include "support/ImageBuilder.h"

namespace qnfat {
namespace {

using namespace qnfat::test;

const DirNode* Child(const DirNode& folder, const std::string& name) {
    for (const DirNode& n : folder.children)
        if (!n.isListHead && Utf16ToUtf8(n.name) == name)
            return &n;
    return nullptr;
}

std::string Text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A FAT16 volume of 512-byte clusters, so a few KiB span many clusters.
struct SmallDisk {
    TempDir dir;
    std::string image = dir.file("disk.img");
    FatVolume vol;
    SmallDisk() {
        CreateSparseFile(image, (2048 + 65536) * 512ull);
        Partition(image, "label: dos\nstart=2048, size=65536, type=6\n");
        vol = Format(image, 2048, 65536, 16, 1);
    }
    std::unique_ptr<Session> Tree() {
        RecordingSink sink;
        return BuildTree(image, 1, sink);
    }
};

TEST(EntryRead, RangesOfALiveFragmentedFileMatchItsContent) {
    SmallDisk disk;
    WriteFile(disk.vol, "gap.bin", RandomContent(3 * 512, 1));
    WriteFile(disk.vol, "after.bin", RandomContent(512, 2));
    Delete(disk.vol, "gap.bin");
    // Fills the three free clusters, then goes on past after.bin.
    const std::string content = RandomContent(7 * 512 + 100, 3);
    WriteFile(disk.vol, "split.bin", content);
    auto session = disk.Tree();
    const DirNode* file = Child(*session->DirTreeRoot, "split.bin");
    ASSERT_NE(file, nullptr);

    struct Case {
        std::uint64_t offset;
        std::uint32_t length;
        std::size_t expected; // bytes returned
    };
    const Case cases[] = {
        {0, 64 * 1024, content.size()}, // cut to the size
        {500, 30, 30},                  // across the first cluster boundary
        {3 * 512 - 10, 1000, 1000},     // across the jump over after.bin
        {content.size() - 5, 100, 5},   // the tail
        {content.size(), 100, 0},       // past the end
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> out;
        const std::uint32_t read = ReadEntryBytes(*session, *file, c.offset, c.length, out);
        EXPECT_EQ(out.size(), c.expected) << c.offset;
        EXPECT_EQ(read, c.expected) << c.offset;
        EXPECT_EQ(Text(out), content.substr(static_cast<std::size_t>(c.offset), c.expected))
            << c.offset;
    }
    EXPECT_EQ(FileCondition(*session, *file), EntryCondition::Whole);
}

TEST(EntryRead, ADeletedFileWhoseClusterALiveFileTookIsOverwritten) {
    SmallDisk disk;
    MkDir(disk.vol, "Work");
    WriteFile(disk.vol, "Old report.doc", RandomContent(5000, 5));
    Delete(disk.vol, "Old report.doc");
    // In another folder, so that its entry does not reuse the deleted slot;
    // its data takes the freed clusters.
    WriteFile(disk.vol, "Work/New report.doc", RandomContent(5000, 6));
    auto session = disk.Tree();
    const DirNode* old = Child(*session->DirTreeRoot, "Old report.doc");
    ASSERT_NE(old, nullptr);
    ASSERT_TRUE(old->IsDeleted());
    EXPECT_EQ(FileCondition(*session, *old), EntryCondition::Overwritten);
    EXPECT_EQ(PlanEntryRead(*session, *old, 0, 100).condition, EntryCondition::Overwritten);
}

TEST(EntryRead, ADeletedFileWithItsClustersFreeIsWhole) {
    SmallDisk disk;
    const std::string content = RandomContent(3000, 7);
    WriteFile(disk.vol, "photo.bin", content);
    Delete(disk.vol, "photo.bin");
    auto session = disk.Tree();
    const DirNode* file = nullptr;
    for (const DirNode& n : session->DirTreeRoot->children)
        if (!n.isListHead && n.IsDeleted() && n.size == content.size())
            file = &n;
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(FileCondition(*session, *file), EntryCondition::Whole);
    std::vector<std::uint8_t> out;
    EXPECT_EQ(ReadEntryBytes(*session, *file, 0, 64 * 1024, out), content.size());
    EXPECT_EQ(Text(out), content);

    // A size the free clusters after it cannot cover: the rest of the volume
    // is live, so the read finds fewer bytes than the size says.
    DirNode huge = *file;
    huge.size = 0xFFFFFFFFull;
    const EntryReadPlan plan = PlanEntryRead(*session, huge, 0, UINT32_MAX);
    EXPECT_EQ(plan.length, MaxEntryReadBytes); // the size field never sets the allocation
    EXPECT_LT(plan.available, plan.length);
    EXPECT_EQ(plan.condition, EntryCondition::Incomplete);
    EXPECT_EQ(FileCondition(*session, huge), EntryCondition::Incomplete);
}

TEST(EntryRead, ALoopingChainIsCutAndTheRestReadsAsZeros) {
    SmallDisk disk;
    const std::string content = RandomContent(4 * 512, 8);
    WriteFile(disk.vol, "loop.bin", content);
    const FatLayout layout = ReadLayout(disk.vol);
    auto session = disk.Tree();
    const DirNode* file = Child(*session->DirTreeRoot, "loop.bin");
    ASSERT_NE(file, nullptr);
    // The second cluster points back to the first, in both FATs.
    const std::uint32_t first = file->firstCluster;
    const std::uint16_t back = static_cast<std::uint16_t>(first);
    for (std::uint32_t copy = 0; copy < layout.numFats; ++copy)
        Patch(disk.image, layout.fatOffset + copy * layout.fatSectors * 512ull + (first + 1) * 2ull,
              {static_cast<std::uint8_t>(back), static_cast<std::uint8_t>(back >> 8)});
    session = disk.Tree();
    file = Child(*session->DirTreeRoot, "loop.bin");
    ASSERT_NE(file, nullptr);

    std::vector<std::uint8_t> out;
    const std::uint32_t read = ReadEntryBytes(*session, *file, 0, 64 * 1024, out);
    EXPECT_EQ(read, 2u * 512);
    ASSERT_EQ(out.size(), content.size());
    EXPECT_EQ(Text(out).substr(0, 1024), content.substr(0, 1024));
    EXPECT_EQ(Text(out).substr(1024), std::string(content.size() - 1024, '\0'));
}

TEST(EntryRead, TracedFilesAreReadFromTheirStartSectorAndBounded) {
    TracedNode file;
    file.type = 1;
    file.fileFlag = 1;
    file.startSector = 100;
    file.size = 3000;
    EntryReadPlan plan = PlanTracedRead(file, 700, 10000);
    ASSERT_EQ(plan.runs.size(), 1u);
    EXPECT_EQ(plan.runs[0].sector, 101u);
    EXPECT_EQ(plan.runs[0].skip, 188u);
    EXPECT_EQ(plan.length, 2300u);

    file.startSector = UINT64_MAX - 1; // from a hostile scan file
    file.size = UINT64_MAX;
    plan = PlanTracedRead(file, UINT64_MAX - 10, 100);
    EXPECT_TRUE(plan.runs.empty());

    TracedNode folder;
    folder.type = 2;
    EXPECT_EQ(PlanTracedRead(folder, 0, 100).length, 0u);
}

} // namespace
} // namespace qnfat
