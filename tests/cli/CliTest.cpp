// The qnfat command line, run as a user runs it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/ImageBuilder.h"
#include "support/SampleDisk.h"

namespace qnfat::test {
namespace {

// Adds nothing to SampleDiskTest. The tests below use its Sample() image path.
class CliSample : public SampleDiskTest {};

TEST_F(CliSample, PartitionsJsonListsTheVolumeRow) {
    RunResult r = Qnfat({"partitions", Sample(), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto rows = nlohmann::json::parse(r.out)["rows"];
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["number"], 1);
    EXPECT_EQ(rows[0]["name"], "Logical Drive(1)");
    EXPECT_EQ(rows[0]["fileSystem"], "FAT32");
    EXPECT_EQ(rows[0]["type"], 12);
    // The volume starts at sector 2048 and spans 96256 sectors. At 512 bytes a sector that is
    // 49,283,072 bytes, exactly 47 MiB, which is the "47 MB" shown.
    EXPECT_EQ(rows[0]["start"], 2048);
    EXPECT_EQ(rows[0]["sectors"], 96256);
    EXPECT_EQ(rows[0]["size"], "47 MB");
}

TEST_F(CliSample, TreeJsonShowsDeletedFilesAndLostFolder) {
    RunResult r = Qnfat({"tree", Sample(), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto out = nlohmann::json::parse(r.out);
    EXPECT_EQ(out["source"], Sample());
    EXPECT_EQ(out["volume"]["fatType"], 2);
    EXPECT_EQ(out["volume"]["sectorsPerCluster"], 1);
    std::map<std::string, nlohmann::json> byPath;
    for (const auto& e : out["entries"])
        byPath[e["path"].get<std::string>()] = e;

    auto dinner = byPath.at("Holiday Photos 2024/Family Dinner.jpg");
    EXPECT_TRUE(dinner["deleted"].get<bool>());
    // 20022 is the sample photo's length: a 20-byte header, 20000 filler bytes and a 2-byte
    // trailer.
    EXPECT_EQ(dinner["size"], 20022);
    EXPECT_EQ(dinner["cluster"], 56);
    EXPECT_EQ(dinner["modified"], "2024-06-10T06:13:20");
    EXPECT_EQ(dinner["created"], "2024-06-10");

    auto lost = byPath.at("LostFolder[7]");
    EXPECT_TRUE(lost["folder"].get<bool>());
    EXPECT_FALSE(lost["deleted"].get<bool>());
    EXPECT_TRUE(byPath.count("LostFolder[7]/Project Plan.txt"));
    EXPECT_TRUE(byPath.count("LostFolder[7]/Source Code/main.c"));
    // The folder's own entry is destroyed, so its contents appear only under the LostFolder name
    // and never under their old folder path.
    EXPECT_FALSE(byPath.count("Projects"));
    // Tree order: a folder comes right before its contents.
    std::vector<std::string> order;
    for (const auto& e : out["entries"])
        order.push_back(e["path"]);
    // Returns a path's index in the listing, or order.size() when it is absent. A missing path
    // therefore fails the comparison below instead of throwing.
    auto at = [&](const std::string& p) {
        return std::find(order.begin(), order.end(), p) - order.begin();
    };
    EXPECT_EQ(at("Documents/Letters") + 1, at("Documents/Letters/Letter to Grandma.txt"));
}

TEST_F(CliSample, TreeTextMarksDeletedAndLostEntries) {
    RunResult r = Qnfat({"tree", Sample()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("deleted         20022         56 2024-06-10 06:13:20  Holiday Photos "
                         "2024/Family Dinner.jpg\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("lost                0          7                      LostFolder[7]/\n"),
              std::string::npos)
        << r.out;
    // Log lines go to stderr, never into the listing.
    EXPECT_NE(r.err.find("Finished making tree structure"), std::string::npos);
    EXPECT_EQ(r.out.find("Finished making tree structure"), std::string::npos);
}

TEST(Cli, DamagedTableAndBadArgumentsAreReported) {
    TempDir dir;
    std::string image = dir.file("garbage.img");
    // A 1 MiB sparse file that is all zeros except the sector-0 bytes patched below.
    CreateSparseFile(image, 1 << 20);
    // A signature but entries that overlap: not a table anyone wrote.
    std::vector<std::uint8_t> entries(64, 0);
    // Only the first two of the four 16-byte entries are filled. Both get the same type, start and
    // length bytes, so they claim the same sectors.
    for (int i : {0, 16}) {
        entries[i + 4] = 0x0C;
        entries[i + 8] = 0x10;
        entries[i + 12] = 0x00;
        entries[i + 13] = 0x04;
    }
    Patch(image, 0x1BE, entries);
    Patch(image, 0x1FE, {0x55, 0xAA});

    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* err;
    } cases[] = {
        {{"partitions", image}, 1, "Partition Table is Damaged"},
        {{"tree", image}, 1, "Partition Table is Damaged"},
        {{"partitions", dir.file("missing.img")}, 1, "missing.img"},
        {{}, 2, ""},
        {{"tree"}, 2, ""},
        {{"tree", image, "--volume", "0"}, 2, "takes a volume number from 1 up"},
        {{"tree", image, "--volume", "abc"}, 2, "'abc' is none"},
        {{"frobnicate"}, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args[0]);
        RunResult r = Qnfat(c.args);
        EXPECT_EQ(r.exitCode, c.exit) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // On any failure the partition listing must not reach stdout, even in part.
        EXPECT_EQ(r.out.find("Logical Drive("), std::string::npos);
        // One line says what is wrong; no range of doubles, no second line.
        if (c.exit == 2 && !c.args.empty() && c.args.size() > 2) {
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        }
    }
}

TEST(Cli, VersionAndExitCodes) {
    RunResult v = Qnfat({"--version"});
    EXPECT_EQ(v.exitCode, 0);
    // rfind(prefix, 0) == 0 tests whether the text starts with the prefix.
    EXPECT_EQ(v.out.rfind("qnfat ", 0), 0u) << v.out;
    RunResult help = Qnfat({"--help"});
    EXPECT_NE(help.out.find("3 recover saved files, but some are not whole"), std::string::npos);
}

TEST_F(CliSample, LabelIsTheVolumesNameNotAFile) {
    RunResult tree = Qnfat({"tree", Sample()});
    ASSERT_EQ(tree.exitCode, 0) << tree.err;
    // The label must be the listing's first line. The JSON checks below make sure it never appears
    // as an entry path.
    EXPECT_EQ(tree.out.rfind("Volume label: QUARNEL\n", 0), 0u) << tree.out;
    RunResult json = Qnfat({"tree", Sample(), "--json"});
    auto out = nlohmann::json::parse(json.out);
    EXPECT_EQ(out["volume"]["label"], "QUARNEL");
    for (const auto& e : out["entries"])
        EXPECT_NE(e["path"], "QUARNEL");
}

TEST_F(CliSample, RecoverChecksItsDestinationBeforeTheSearch) {
    TempDir dir;
    const std::string file = dir.file("a-file");
    CreateSparseFile(file, 10);
    // The destination lies under a regular file, so the command must fail before it starts the
    // search. The missing log line below proves it.
    RunResult r = Qnfat({"recover", Sample(), "--out", file + "/out"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("is not a folder"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Processing Internal File Structure"), std::string::npos) << r.err;
}

// Names from a disk are hostile text: a tab or a line break in one must not
// split the listing's line or its path.
TEST(Cli, NamesAreEscapedInTheListingAndCaseFlagsReachCodePageLetters) {
    TempDir dir;
    std::string image = dir.file("stick.img");
    // 32 MiB is enough for a FAT16 volume made by mkfs.fat across the whole file.
    CreateSparseFile(image, 32 << 20);
    RunCommandChecked({"mkfs.fat", "-F", "16", image});
    FatVolume vol{image, 0};
    WriteFile(vol, "Tab here.txt", "a");
    WriteFile(vol, "ABC.TXT", "b");
    // The long name's blank becomes a tab; the short name's A becomes a
    // code-page capital C-cedilla, flagged as a lower-case base name.
    std::vector<std::uint8_t> blankUnit{' ', 0, 'h', 0};
    // The unit is the UTF-16LE blank followed by 'h'. Patching its first two bytes turns only that
    // blank into a tab.
    Patch(image, FindBytes(image, blankUnit), {'\t', 0});
    const std::uint64_t entry = FindBytes(image, Bytes("ABC     TXT"));
    Patch(image, entry, {0x80});
    // The case-flag byte of the directory entry lies 12 bytes after the entry's name field.
    Patch(image, entry + 12, {0x08});

    RunResult tree = Qnfat({"tree", image});
    ASSERT_EQ(tree.exitCode, 0) << tree.err;
    EXPECT_NE(tree.out.find("  Tab\\there.txt\n"), std::string::npos) << tree.out;
    // The whole base name comes out lower case, including the code-page letter, while the
    // extension keeps its capitals.
    EXPECT_NE(tree.out.find("  \xC3\xA7"
                            "bc.TXT\n"),
              std::string::npos)
        << tree.out;
    RunResult json = Qnfat({"tree", image, "--json"});
    EXPECT_NE(json.out.find("\"Tab\\u0009here.txt\""), std::string::npos) << json.out;
}

TEST(Cli, VolumeNumberOutOfRangeFails) {
    TempDir dir;
    std::string image = dir.file("disk.img");
    CreateSparseFile(image, 80000ull * 512);
    // The table holds a single partition, so volume 2 does not exist and the error names it.
    Partition(image, "label: dos\nstart=2048, size=75000, type=c\n");
    Format(image, 2048, 75000, 32, 1);
    RunResult r = Qnfat({"tree", image, "--volume", "2"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Logical Drive(2)"), std::string::npos) << r.err;
}

} // namespace
} // namespace qnfat::test
