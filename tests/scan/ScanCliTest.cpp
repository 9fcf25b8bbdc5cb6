// qnfat scan, and tree with the damaged-table question, run as a user runs them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ScanTestSupport.h"

namespace qnfat::test {
namespace {

// A 1 MiB-aligned disk whose partition table is gone.
class ScanCli : public ::testing::Test {
  protected:
    // The disk is 120000 sectors. The FAT32 volume at 2048 is filled, the FAT16 volume at 73728 is
    // left empty, and zeroing sector 0 then removes the partition table.
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        image_ = dir_->file("disk.img");
        CreateSparseFile(image_, 120000ull * 512);
        Partition(image_,
                  "label: dos\nstart=2048, size=70000, type=c\nstart=73728, size=40000, type=6\n");
        FillVolume(Format(image_, 2048, 70000, 32, 1), 7);
        Format(image_, 73728, 40000, 16, 4);
        ZeroSectors(image_, 0);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static TempDir* dir_;
    static std::string image_;
};
TempDir* ScanCli::dir_ = nullptr;
std::string ScanCli::image_;

TEST_F(ScanCli, QuickScanListsTheVolumes) {
    // --json puts the list on stdout. The started line still goes to stderr, which is checked
    // below.
    RunResult r = Qnfat({"scan", image_, "--quick", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto volumes = nlohmann::json::parse(r.out)["volumes"];
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[0]["name"], "Logical Drive(1)");
    EXPECT_EQ(volumes[0]["start"], 2048);
    // bootSector equals start because the primary boot sector is intact.
    EXPECT_EQ(volumes[0]["bootSector"], 2048);
    EXPECT_EQ(volumes[0]["fatType"], 2);
    EXPECT_EQ(volumes[0]["sectorsPerCluster"], 1);
    EXPECT_EQ(volumes[1]["name"], "Logical Drive(2)");
    EXPECT_EQ(volumes[1]["start"], 73728);
    EXPECT_EQ(volumes[1]["fatType"], 1);
    EXPECT_EQ(volumes[1]["dataStart"].get<std::uint64_t>() * 512,
              ReadLayout({image_, 73728}).rootDirOffset);
    // The logged end is the whole drive, 120000 sectors, because no range was given.
    EXPECT_NE(r.err.find("Quick Scanning started : Starting Sector[0]-Ending Sector[120000]"),
              std::string::npos)
        << r.err;

    // The thorough scan rebuilds the first from its folders (no boot sector lies
    // at a cylinder boundary of its positions) and jumps over it.
    r = Qnfat({"scan", image_, "--thorough"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Text output puts the name and the start sector in aligned columns.
    EXPECT_NE(r.out.find("Logical Drive #1     2048"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Thorough Scanning completed"), std::string::npos) << r.err;
}

// Range errors exit with 1 and option errors exit with 2. In every case no scan may begin, which
// the last check tests through the absence of "Scanning started".
TEST_F(ScanCli, RangeRulesAndOptionsAreChecked) {
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* err;
    } cases[] = {
        {{"--quick", "--start", "100", "--end", "100"},
         1,
         "Start sector and End Sector could not be same"},
        {{"--quick", "--start", "200", "--end", "100"},
         1,
         "Start sector is more than end sector, please enter the correct value"},
        {{"--thorough", "--end", "120001"}, 1, "End Sector is more than Drive size"},
        {{}, 2, "--quick or --thorough"},
        {{"--quick", "--thorough"}, 2, "excludes"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"scan", image_};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = Qnfat(args);
        SCOPED_TRACE(r.err);
        EXPECT_EQ(r.exitCode, c.exit);
        EXPECT_NE(r.err.find(c.err), std::string::npos);
        EXPECT_EQ(r.err.find("Scanning started"), std::string::npos);
    }
}

TEST_F(ScanCli, DamagedTableIsScannedOnlyWhenAnsweredYes) {
    // Without --yes, both modes ask the question and then exit with 1.
    for (const char* mode : {"auto", "table"}) {
        RunResult r = Qnfat({"tree", image_, "--mode", mode});
        EXPECT_EQ(r.exitCode, 1) << mode;
        EXPECT_NE(r.err.find("Partition Table is Damaged\nDo you wish to scan for logical drives?"),
                  std::string::npos)
            << r.err;
    }
    // --yes alone finds two volumes and refuses to pick one. --volume 1 then selects the filled
    // FAT32 volume.
    RunResult r = Qnfat({"tree", image_, "--yes"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("several volumes"), std::string::npos) << r.err;
    r = Qnfat({"tree", image_, "--yes", "--volume", "1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Holiday Photos/Day 2/Mountain hike.png"), std::string::npos) << r.out;
    // --mode scan scans without the question, but only two volumes exist, so volume 3 is refused.
    r = Qnfat({"tree", image_, "--mode", "scan", "--volume", "3"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("no volume number 3"), std::string::npos) << r.err;
}

} // namespace
} // namespace qnfat::test
