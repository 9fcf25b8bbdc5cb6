// The rebuilt tree of volumes made by sfdisk, mkfs.fat and mtools, intact and
// damaged on purpose, compared with what mtools itself lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "support/EngineRun.h"
#include "support/ImageBuilder.h"

namespace qnfat::test {
namespace {

// Each byte is seed plus (i*7)%61, so for seed 'a' byte 0 is 'a', byte 1 is 'h' and byte 9 is 'c'.
// Values stay within seed..seed+60, which for the seeds used here never reaches zero, so c_str()
// at the fputs below writes the whole string.
std::string Pattern(std::size_t n, char seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(seed + (i * 7) % 61);
    return s;
}

// One disk: a primary FAT16 volume (number 1) and a logical FAT32 volume inside
// an extended partition (number 2: a type-5 extended entry is not numbered).
struct TwoVolumeDisk {
    // Declared before image so that it already exists when image's initializer calls dir.file;
    // reordering these two members would call file on an unconstructed TempDir.
    TempDir dir;
    std::string image = dir.file("disk.img");
    FatVolume fat16, fat32;

    TwoVolumeDisk() {
        // 126976 sectors is exactly where the extended partition ends (36864 + 90112) and where
        // the logical volume inside it ends (38912 + 88064), with 2048 sectors between the
        // extended start and the logical start.
        CreateSparseFile(image, 126976ull * 512);
        Partition(image, "label: dos\n"
                         "start=2048, size=32768, type=6\n"
                         "start=36864, size=90112, type=5\n"
                         "start=38912, size=88064, type=c\n");
        fat16 = Format(image, 2048, 32768, 16, 4);
        fat32 = Format(image, 38912, 88064, 32, 1);
        Fill(fat16);
        Fill(fat32);
    }

    // Static so the backup-boot test can fill its own volume the same way; each folder is made
    // before anything inside it.
    static void Fill(const FatVolume& v) {
        MkDir(v, "Holiday Photos");
        MkDir(v, "Holiday Photos/Day 2");
        MkDir(v, "Documents");
        MkDir(v, "Documents/Letters");
        MkDir(v, "Empty");
        MkDir(v, "Many");
        WriteFile(v, "Holiday Photos/Beach at sunset.jpg", Pattern(5000, 'a'));
        WriteFile(v, "Holiday Photos/IMG_0001.JPG", Pattern(2500, 'b'));
        WriteFile(v, "Holiday Photos/Day 2/Mountain hike with friends.png", Pattern(70000, 'c'));
        WriteFile(v, "Documents/Letters/letter.txt", "Dear Grandma,\n");
        WriteFile(v, "Documents/Report final version.docx", Pattern(12345, 'd'));
        WriteFile(v, "README", "read me\n");
        // These give an all-lowercase short name and a zero-length file.
        WriteFile(v, "lower.txt", "lower case short name\n");
        WriteFile(v, "empty.dat", "");
        // Enough long names that the folder spans several clusters and some
        // names run across a cluster boundary.
        TempDir src;
        // One mcopy call copies all 60 host files, appended below, into ::/Many/ on the volume.
        std::vector<std::string> argv{"mcopy", "-i", v.spec()};
        for (int i = 0; i < 60; ++i) {
            // The longest formatted name, "file number 059 with long name.txt", is 34 characters
            // plus the terminator.
            char name[64];
            std::snprintf(name, sizeof name, "file number %03d with long name.txt", i);
            std::string host = src.file(name);
            FILE* f = std::fopen(host.c_str(), "w");
            std::fputs(Pattern(static_cast<std::size_t>(100 + i), 'e').c_str(), f);
            std::fclose(f);
            argv.push_back(host);
        }
        argv.push_back("::/Many/");
        RunCommandChecked(argv);
    }
};

// Deleted entries are dropped, folder sizes are forced to 0 and the list is sorted, so equality
// with the mtools listing does not depend on the order the tree walk visits entries.
std::vector<MdirEntry> LiveEntries(const DirNode& root) {
    std::vector<MdirEntry> out;
    for (const TreeEntry& e : Flatten(root))
        if (!e.deleted)
            out.push_back({e.path, e.folder, e.folder ? 0 : e.size});
    std::sort(out.begin(), out.end());
    return out;
}

// Returns the first entry with exactly this path, or nullptr; the pointer points into entries and
// is valid only while that vector is unchanged.
const TreeEntry* Find(const std::vector<TreeEntry>& entries, const std::string& path) {
    for (const TreeEntry& e : entries)
        if (e.path == path)
            return &e;
    return nullptr;
}

// name becomes the test-name suffix, number is the volume number passed to BuildTree, and fat32
// picks which FatVolume of the shared disk the case reads.
struct VolumeCase {
    const char* name;
    int number;
    bool fat32;
};

class TreeAcceptance : public ::testing::TestWithParam<VolumeCase> {
  protected:
    // The disk is built once for the suite and shared by both parameter cases; tests that damage
    // it work on a CopyDisk copy so the shared image stays intact.
    static void SetUpTestSuite() { disk_ = new TwoVolumeDisk(); }
    static void TearDownTestSuite() {
        delete disk_;
        disk_ = nullptr;
    }
    // A private copy of the shared disk, to damage.
    std::string CopyDisk(const TempDir& dir) {
        std::string copy = dir.file("copy.img");
        // --sparse=always keeps the copy as sparse as the original image.
        RunCommandChecked({"cp", "--sparse=always", disk_->image, copy});
        return copy;
    }
    const FatVolume& Volume() const { return GetParam().fat32 ? disk_->fat32 : disk_->fat16; }
    static TwoVolumeDisk* disk_;
};
TwoVolumeDisk* TreeAcceptance::disk_ = nullptr;

TEST_P(TreeAcceptance, IntactVolumeMatchesMtools) {
    RecordingSink sink;
    auto session = BuildTree(disk_->image, GetParam().number, sink);
    EXPECT_EQ(LiveEntries(*session->DirTreeRoot), ListAll(Volume()));
    for (const TreeEntry& e : Flatten(*session->DirTreeRoot))
        EXPECT_FALSE(e.deleted) << e.path;
    EXPECT_TRUE(sink.messages.empty());
}

// A session that carved before holds FAT results once a tree is built again,
// and the second build of one session gives the same tree.
TEST_P(TreeAcceptance, RebuildingInTheSameSessionStartsAfresh) {
    RecordingSink sink;
    auto session = BuildTree(disk_->image, GetParam().number, sink);
    const auto first = Flatten(*session->DirTreeRoot);
    session->run.TracerMode.store(1);
    PauseGate gate;
    // StartTreeBuild runs before RunTreeBuild; the rebuild must reset TracerMode from 1 to 0 and
    // yield as many entries as the first build.
    StartTreeBuild(*session);
    ASSERT_TRUE(RunTreeBuild(*session, sink, gate).ok);
    EXPECT_EQ(session->run.TracerMode.load(), 0u);
    EXPECT_EQ(Flatten(*session->DirTreeRoot).size(), first.size());
}

TEST_P(TreeAcceptance, DeletedFilesKeepTheirLongNames) {
    TempDir dir;
    std::string image = CopyDisk(dir);
    // Same sector offset as the shared volume, but on the copy, so the deletions touch only the
    // copy.
    FatVolume v{image, Volume().offsetSectors};
    Delete(v, "Holiday Photos/Beach at sunset.jpg");
    Delete(v, "Documents/Report final version.docx");

    RecordingSink sink;
    auto session = BuildTree(image, GetParam().number, sink);
    auto entries = Flatten(*session->DirTreeRoot);
    // size is int in these pairs, hence the cast when comparing with the entry's 64-bit size.
    for (auto [path, size] : {std::pair{"Holiday Photos/Beach at sunset.jpg", 5000},
                              std::pair{"Documents/Report final version.docx", 12345}}) {
        const TreeEntry* e = Find(entries, path);
        ASSERT_NE(e, nullptr) << path;
        EXPECT_TRUE(e->deleted) << path;
        EXPECT_EQ(e->size, static_cast<std::uint64_t>(size)) << path;
    }
    EXPECT_EQ(LiveEntries(*session->DirTreeRoot), ListAll(v));
}

TEST_P(TreeAcceptance, FolderWhoseEntryWasOverwrittenBecomesLostFolder) {
    TempDir dir;
    std::string image = CopyDisk(dir);
    FatVolume v{image, Volume().offsetSectors};
    auto before = ListAll(v);

    // "Documents" has one long-name entry before its short entry DOCUME~1.
    std::uint64_t shortEntry = FindBytes(image, Bytes("DOCUME~1   "), v.offsetBytes());
    ASSERT_NE(shortEntry, kNotFound);
    auto raw = ReadBytes(image, shortEntry, 32);
    // The first cluster is a high word at bytes 20 and 21 and a low word at 26 and 27, each
    // little-endian: bytes 0,0 and 0x05,0x00 give cluster 5.
    std::uint32_t cluster = (raw[20] | raw[21] << 8) << 16 | (raw[26] | raw[27] << 8);
    // Another, deleted file took both slots.
    std::vector<std::uint8_t> garbage = Bytes("\xE5THER   TXT");
    garbage.resize(32, 0);
    garbage[11] = 0x20;
    // Both the long-name slot and the short entry are overwritten, so no name for the folder
    // remains in its parent.
    Patch(image, shortEntry - 32, garbage);
    Patch(image, shortEntry, garbage);

    RecordingSink sink;
    auto session = BuildTree(image, GetParam().number, sink);
    auto entries = Flatten(*session->DirTreeRoot);
    // With cluster 5 this is "LostFolder[5]".
    std::string lost = "LostFolder[" + std::to_string(cluster) + "]";
    const TreeEntry* folder = Find(entries, lost);
    ASSERT_NE(folder, nullptr) << lost;
    EXPECT_TRUE(folder->folder);
    EXPECT_EQ(folder->cluster, cluster);
    EXPECT_EQ(Find(entries, "Documents"), nullptr);

    // Everything that was under Documents is under the lost folder.
    std::vector<MdirEntry> expected;
    for (MdirEntry e : before) {
        // A prefix test; with cluster 5, "Documents/Letters/letter.txt" becomes
        // "LostFolder[5]/Letters/letter.txt", the 9 replaced characters being "Documents".
        if (e.path.rfind("Documents", 0) == 0)
            e.path.replace(0, 9, lost);
        expected.push_back(e);
    }
    // Sorted again because the renamed paths move within the order.
    std::sort(expected.begin(), expected.end());
    auto live = LiveEntries(*session->DirTreeRoot);
    // The patched slots are not in the listing taken before the damage, so any entry called
    // OTHER.TXT is left out of the comparison.
    live.erase(std::remove_if(live.begin(), live.end(),
                              [](const MdirEntry& e) { return e.path == "OTHER.TXT"; }),
               live.end());
    EXPECT_EQ(live, expected);
}

TEST_P(TreeAcceptance, HalfOfFirstFatOverwrittenChainsComeFromSecond) {
    TempDir dir;
    std::string image = CopyDisk(dir);
    FatVolume v{image, Volume().offsetSectors};
    auto before = ListAll(v);
    FatLayout layout = ReadLayout(v);

    RecordingSink sink;
    auto pristine = BuildTree(image, GetParam().number, sink);
    // Chains are recorded from an undamaged build of the same image before the first FAT is
    // overwritten.
    std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> chains;
    for (const TreeEntry& e : Flatten(*pristine->DirTreeRoot)) {
        std::vector<std::uint32_t> chain;
        GetClusterList(*pristine, e.cluster, static_cast<std::uint8_t>(GetParam().fat32 ? 2 : 1),
                       chain);
        chains.push_back({e.cluster, chain});
    }

    // A fixed seed makes the junk bytes the same on every run.
    std::mt19937 rng(1234);
    // Half the FAT sectors, rounded down, in bytes: with 33 sectors this is 16 × 512 = 8192 bytes.
    std::vector<std::uint8_t> junk(std::size_t(layout.fatSectors / 2) * 512);
    for (auto& b : junk)
        b = static_cast<std::uint8_t>(rng());
    // Written from the first FAT's offset, so only its first half is overwritten, yet the listing
    // and every recorded chain must come out unchanged.
    Patch(image, layout.fatOffset, junk);

    auto session = BuildTree(image, GetParam().number, sink);
    EXPECT_EQ(LiveEntries(*session->DirTreeRoot), before);
    for (const auto& [first, expected] : chains) {
        std::vector<std::uint32_t> chain;
        GetClusterList(*session, first, static_cast<std::uint8_t>(GetParam().fat32 ? 2 : 1), chain);
        EXPECT_EQ(chain, expected) << "chain from cluster " << first;
    }
}

// The lambda turns each case's name into the test suffix, giving Fat16Primary and Fat32Logical.
INSTANTIATE_TEST_SUITE_P(Volumes, TreeAcceptance,
                         ::testing::Values(VolumeCase{"Fat16Primary", 1, false},
                                           VolumeCase{"Fat32Logical", 2, true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(TreeAcceptanceBackupBoot, DestroyedFat32BootSectorUsesBackup) {
    TempDir dir;
    std::string image = dir.file("disk.img");
    // Room for the partition, which ends at 2048 + 96000 = 98048 sectors.
    CreateSparseFile(image, 100000ull * 512);
    Partition(image, "label: dos\nstart=2048, size=96000, type=c\n");
    FatVolume v = Format(image, 2048, 96000, 32, 1);
    TwoVolumeDisk::Fill(v);
    auto before = ListAll(v);
    // Zeroes the 512-byte boot sector at the volume start; the listing must still match and
    // BackupBootUsed must be 1.
    Patch(image, v.offsetBytes(), std::vector<std::uint8_t>(512, 0));

    RecordingSink sink;
    auto session = BuildTree(image, 1, sink);
    EXPECT_EQ(LiveEntries(*session->DirTreeRoot), before);
    EXPECT_EQ(session->volumes.PartitionList[0].start, 2048u);
    EXPECT_EQ(session->volumes.CurrentVolume->volumeStart, 2048u);
    EXPECT_EQ(session->boot.BackupBootUsed, 1);
}

TEST(TreeAcceptanceSuperfloppy, VolumeWithoutPartitionTableIsListedAtSectorZero) {
    TempDir dir;
    std::string image = dir.file("stick.img");
    CreateSparseFile(image, 90000ull * 512);
    // Formatted from sector 0 with no partition table written first.
    FatVolume v = Format(image, 0, 90000, 32, 1);
    WriteFile(v, "Camera Roll.jpg", Pattern(3000, 'x'));
    MkDir(v, "DCIM");

    // A bare Session lets the test inspect partition detection before any tree exists; BuildTree
    // below works from the image path and makes its own session.
    Session session;
    std::string error;
    ASSERT_TRUE(session.SelectImage(image, &error)) << error;
    // The whole image is reported as one volume starting at sector 0 with kind 32.
    ASSERT_EQ(FindPartitionTable(session), 1);
    ASSERT_EQ(session.volumes.PartitionList.size(), 1u);
    EXPECT_EQ(session.volumes.PartitionList[0].start, 0u);
    EXPECT_EQ(session.volumes.PartitionList[0].kind, 32);

    RecordingSink sink;
    auto built = BuildTree(image, 1, sink);
    EXPECT_EQ(LiveEntries(*built->DirTreeRoot), ListAll(v));
}

} // namespace
} // namespace qnfat::test
