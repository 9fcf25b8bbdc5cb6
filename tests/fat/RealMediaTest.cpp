// Volumes as ordinary tools make them, listed and recovered through the command
// line: every FAT type, root folder size, sector size and FAT count mkfs.fat
// offers, with and without a partition table whose type byte may say another
// thing than the volume holds. Each must list every live file with its size,
// give each back byte-identical and list the deleted file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <random>

#include "support/HostTree.h"
#include "support/ImageBuilder.h"
#include "support/SampleDisk.h"

namespace qnfat::test {
namespace {

struct MediaCase {
    const char* name;
    std::uint64_t bytes;           // of the image
    const char* table;             // sfdisk script, or "" for a volume at sector 0
    std::uint64_t offset;          // first sector of the volume (512-byte units)
    std::uint32_t lbaBytes;        // the disk's own sector size, as its table counts
    std::vector<std::string> mkfs; // mkfs.fat options
    const char* fileSystem;        // what the volume list and the tree say it holds
    std::uint32_t sectorSize;      // the volume's own
    bool rootOnly = false;         // files in the root folder only
    std::uint64_t volumeBytes = 0; // 0: the rest of the image
};

std::ostream& operator<<(std::ostream& os, const MediaCase& c) {
    return os << c.name;
}

constexpr std::uint64_t MiB = 1 << 20;

const MediaCase Cases[] = {
    {"Floppy12", 1474560, "", 0, 512, {"-F", "12"}, "FAT12", 512},
    {"Fat12Sectors4096", 8 * MiB, "", 0, 512, {"-F", "12", "-S", "4096"}, "FAT12", 4096},
    {"Fat16Root64", 32 * MiB, "", 0, 512, {"-F", "16", "-r", "64"}, "FAT16", 512},
    {"Fat16Root256", 32 * MiB, "", 0, 512, {"-F", "16", "-r", "256"}, "FAT16", 512},
    {"Fat16Root1024", 64 * MiB, "", 0, 512, {"-F", "16", "-r", "1024"}, "FAT16", 512},
    {"Fat16Clusters64K", 1024 * MiB, "", 0, 512, {"-F", "16", "-s", "128"}, "FAT16", 512},
    {"Fat16Sectors1024", 128 * MiB, "", 0, 512, {"-F", "16", "-S", "1024"}, "FAT16", 1024},
    {"Fat16Sectors2048", 200 * MiB, "", 0, 512, {"-F", "16", "-S", "2048"}, "FAT16", 2048},
    {"Fat16Sectors4096", 256 * MiB, "", 0, 512, {"-F", "16", "-S", "4096"}, "FAT16", 4096},
    {"Fat32", 100 * MiB, "", 0, 512, {"-F", "32"}, "FAT32", 512},
    {"Fat32Sectors4096", 512 * MiB, "", 0, 512, {"-F", "32", "-S", "4096"}, "FAT32", 4096},
    {"Fat32OneFat", 100 * MiB, "", 0, 512, {"-F", "32", "-f", "1"}, "FAT32", 512},
    {"Fat16RootOnly", 64 * MiB, "", 0, 512, {"-F", "16"}, "FAT16", 512, true},
    {"Fat32RootOnlyInTable",
     100 * MiB,
     "label: dos\nstart=2048, type=c\n",
     2048,
     512,
     {"-F", "32"},
     "FAT32",
     512,
     true},
    // fdisk leaves 0x83 on a partition mkfs.vfat then formats.
    {"Fat32InLinuxPartition",
     100 * MiB,
     "label: dos\nstart=2048, type=83\n",
     2048,
     512,
     {"-F", "32"},
     "FAT32",
     512},
    {"Fat32InFat16Partition",
     100 * MiB,
     "label: dos\nstart=2048, type=6\n",
     2048,
     512,
     {"-F", "32"},
     "FAT32",
     512},
    {"Fat16InFat32Partition",
     64 * MiB,
     "label: dos\nstart=2048, type=b\n",
     2048,
     512,
     {"-F", "16"},
     "FAT16",
     512},
    {"Fat32InGpt",
     200 * MiB,
     "label: gpt\nstart=2048, size=300000, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, "
     "name=\"Camera\"\n",
     2048,
     512,
     {"-F", "32"},
     "FAT32",
     512,
     false,
     300000ull * 512},
    // A disk of 4096-byte sectors: the table counts them, the volume too.
    {"Fat32InGptOf4096ByteSectors",
     600 * MiB,
     "label: gpt\nstart=256, size=140000, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n",
     2048,
     4096,
     {"-F", "32", "-S", "4096"},
     "FAT32",
     4096,
     false,
     140000ull * 4096},
    {"Fat16InMbrOf2048ByteSectors",
     200 * MiB,
     "label: dos\nstart=1024, size=90000, type=6\n",
     4096,
     2048,
     {"-F", "16", "-S", "2048"},
     "FAT16",
     2048,
     false,
     90000ull * 2048},
};

class RealMedia : public ::testing::TestWithParam<MediaCase> {};

TEST_P(RealMedia, ListsAndRecoversEveryFile) {
    const MediaCase& c = GetParam();
    TempDir dir;
    const std::string image = dir.file("disk.img");
    CreateSparseFile(image, c.bytes);
    if (*c.table && c.lbaBytes == 512)
        Partition(image, c.table);
    else if (*c.table)
        PartitionWithSectorSize(image, c.table, c.lbaBytes);
    std::vector<std::string> mkfs{"mkfs.fat", "-i", "1234ABCD"};
    mkfs.insert(mkfs.end(), c.mkfs.begin(), c.mkfs.end());
    if (c.offset) {
        // mkfs.fat counts the offset in the volume's sectors, the size in KiB.
        const std::uint64_t k = c.sectorSize / 512;
        const std::uint64_t bytes = c.volumeBytes ? c.volumeBytes : c.bytes - c.offset * 512;
        mkfs.insert(mkfs.end(), {"--offset", std::to_string(c.offset / k), image,
                                 std::to_string(bytes / 1024)});
    } else {
        mkfs.push_back(image);
    }
    RunCommandChecked(mkfs);
    const FatVolume vol{image, c.offset};

    // Files of a few clusters, long names, one deleted.
    std::map<std::string, std::string> files{
        {"Holiday Photo 2024.jpg", RandomContent(70000, 1)},
        {"Letter to Grandma.txt", "Dear Grandma, the card came back.\n"},
        {"README.TXT", RandomContent(9000, 2)},
    };
    if (!c.rootOnly) {
        MkDir(vol, "Sub Folder");
        files["Sub Folder/Budget 2024.csv"] = RandomContent(41000, 3);
    }
    for (const auto& [path, bytes] : files)
        WriteFile(vol, path, bytes);
    WriteFile(vol, "Old Notes.txt", RandomContent(3000, 4));
    Delete(vol, "Old Notes.txt");

    RunResult partitions = Qnfat({"partitions", image, "--json"});
    ASSERT_EQ(partitions.exitCode, 0) << partitions.err;
    auto rows = nlohmann::json::parse(partitions.out)["rows"];
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["fileSystem"], c.fileSystem);
    // Without a table the image's sector size is the boot sector's own.
    const std::uint32_t diskSector = *c.table ? c.lbaBytes : c.sectorSize;
    EXPECT_EQ(rows[0]["sectorSize"], diskSector);
    EXPECT_EQ(rows[0]["start"], c.offset * 512 / diskSector);
    EXPECT_EQ(nlohmann::json::parse(partitions.out)["scheme"],
              !*c.table                                               ? "none"
              : std::string(c.table).find("gpt") != std::string::npos ? "gpt"
                                                                      : "mbr");

    RunResult tree = Qnfat({"tree", image, "--json"});
    ASSERT_EQ(tree.exitCode, 0) << tree.err;
    auto out = nlohmann::json::parse(tree.out);
    EXPECT_EQ(out["volume"]["fileSystem"], c.fileSystem);
    EXPECT_EQ(out["volume"]["sectorSize"], c.sectorSize);
    std::map<std::string, nlohmann::json> listed;
    for (const auto& e : out["entries"])
        listed[e["path"].get<std::string>()] = e;
    for (const MdirEntry& e : ListAll(vol)) {
        SCOPED_TRACE(e.path);
        ASSERT_TRUE(listed.count(e.path));
        EXPECT_EQ(listed[e.path]["size"], e.size);
        EXPECT_FALSE(listed[e.path]["deleted"].get<bool>());
    }
    ASSERT_TRUE(listed.count("Old Notes.txt"));
    EXPECT_TRUE(listed["Old Notes.txt"]["deleted"].get<bool>());

    const std::string outDir = dir.file("out");
    RunResult recover = Qnfat({"recover", image, "--out", outDir});
    EXPECT_EQ(recover.exitCode, 0) << recover.err;
    Listing saved = ListHost(outDir + "/#DR");
    for (const auto& [path, bytes] : files) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(saved.files.count(path));
        EXPECT_TRUE(saved.files[path] == bytes);
    }
    EXPECT_TRUE(saved.files["Old Notes.txt"] == RandomContent(3000, 4));
}

INSTANTIATE_TEST_SUITE_P(Volumes, RealMedia, ::testing::ValuesIn(Cases),
                         [](const auto& p) { return std::string(p.param.name); });

// What this version cannot rebuild is named, never called damaged or empty.
TEST(RealMediaOther, ExfatIsNamedAndRefusedWithWhatToDo) {
    TempDir dir;
    const std::string image = dir.file("sdxc.img");
    CreateSparseFile(image, 64 * MiB);
    Partition(image, "label: dos\nstart=2048, type=7\n");
    // mkfs.exfat formats whole files only: the partition is made aside and put in place.
    const std::string part = dir.file("part.img");
    CreateSparseFile(part, 63 * MiB);
    RunCommandChecked({"mkfs.exfat", part});
    RunCommandChecked({"dd", "if=" + part, "of=" + image, "bs=512", "seek=2048",
                       "conv=notrunc,sparse", "status=none"});

    RunResult partitions = Qnfat({"partitions", image, "--json"});
    ASSERT_EQ(partitions.exitCode, 0) << partitions.err;
    EXPECT_EQ(nlohmann::json::parse(partitions.out)["rows"][0]["fileSystem"], "exFAT");

    RunResult chosen = Qnfat({"tree", image, "--volume", "1"});
    EXPECT_EQ(chosen.exitCode, 1);
    EXPECT_NE(chosen.err.find("Volume 1 holds exFAT, which this version cannot rebuild. Use carve "
                              "to recover its files by content."),
              std::string::npos)
        << chosen.err;
    RunResult any = Qnfat({"tree", image, "--json"});
    EXPECT_EQ(any.exitCode, 1);
    EXPECT_NE(any.err.find("Logical Drive(1) holds exFAT"), std::string::npos) << any.err;
    // Asked for JSON, a failure answers in JSON too.
    EXPECT_NE(nlohmann::json::parse(any.out)["error"].get<std::string>().find("exFAT"),
              std::string::npos);
}

TEST(RealMediaOther, DamagedPrimaryGptFallsBackToTheBackupAndSaysSo) {
    TempDir dir;
    const std::string image = dir.file("gpt.img");
    CreateSparseFile(image, 100 * MiB);
    Partition(image, "label: gpt\nstart=2048, size=150000, "
                     "type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, name=\"Stick\"\n");
    RunCommandChecked({"mkfs.fat", "-F", "16", "--offset", "2048", image, "75000"});
    const FatVolume vol{image, 2048};
    WriteFile(vol, "Letter.txt", "Dear Grandma\n");
    Patch(image, 512 + 8, {0xFF, 0xFF}); // the primary header's revision: its CRC fails

    RunResult partitions = Qnfat({"partitions", image, "--json"});
    ASSERT_EQ(partitions.exitCode, 0) << partitions.err;
    EXPECT_NE(partitions.err.find("backup"), std::string::npos) << partitions.err;
    auto out = nlohmann::json::parse(partitions.out);
    EXPECT_EQ(out["scheme"], "gpt");
    EXPECT_EQ(out["rows"][0]["partitionName"], "Stick");
    RunResult tree = Qnfat({"tree", image});
    EXPECT_EQ(tree.exitCode, 0) << tree.err;
    EXPECT_NE(tree.out.find("Letter.txt"), std::string::npos);
    EXPECT_NE(tree.err.find("backup"), std::string::npos) << tree.err;
}

TEST(RealMediaOther, SourcesThatAreNoDiskSaySo) {
    TempDir dir;
    const std::string empty = dir.file("empty.img");
    CreateSparseFile(empty, 0);
    struct Case {
        std::string source, says;
    } cases[] = {{dir.path(), "is a folder"}, {empty, "is empty"}, {"/dev/null", "special file"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        RunResult r = Qnfat({"tree", c.source});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

} // namespace
} // namespace qnfat::test
