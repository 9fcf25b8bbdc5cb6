// qnfat disks, image and clone, run as a user runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "imaging/ImagingTestSupport.h"
#include "support/ImageBuilder.h"
#include "support/LoopDevice.h"
#include "support/RecordedDevices.h"
#include "support/SampleDisk.h"

namespace qnfat::test {
namespace {

class ImagingCli : public SampleDiskTest {};

// Imaging gives the disk byte for byte, and the image then stands for the disk
// in every other command.
TEST_F(ImagingCli, ImageIsExactAndReadLikeItsDisk) {
    TempDir dir;
    const std::string out = dir.file("copy.qn3");
    RunResult r = Qnfat({"image", Sample(), out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(FileBytes(out), FileBytes(Sample()));
    EXPECT_EQ(ReadFileText(out + ".bad"), "");
    const auto sectors = std::to_string(FileBytes(Sample()).size() / 512);
    EXPECT_NE(r.out.find("Imaged " + sectors + " of " + sectors + " sectors"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("0 unreadable sectors replaced by the bad-sector marker"),
              std::string::npos);
    EXPECT_NE(r.err.find("Disk Imaging started: From " + Sample() + " to Path:" + out),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("DiskImage File Completed"), std::string::npos);

    RunResult fromDisk = Qnfat({"tree", Sample(), "--json"});
    RunResult fromImage = Qnfat({"tree", out, "--json"});
    ASSERT_EQ(fromImage.exitCode, 0) << fromImage.err;
    auto a = nlohmann::json::parse(fromDisk.out), b = nlohmann::json::parse(fromImage.out);
    EXPECT_EQ(a["entries"], b["entries"]);
    EXPECT_EQ(a["volume"], b["volume"]);
}

TEST_F(ImagingCli, CloneNeedsYesRefusesItsSourceAndCopiesWhatFits) {
    TempDir dir;
    const auto source = FileBytes(Sample());
    const std::string dest = dir.file("disk.img");
    WriteBytes(dest, std::vector<std::uint8_t>(source.size(), 0xEE));

    RunResult refused = Qnfat({"clone", Sample(), dest});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("Run again with --yes"), std::string::npos) << refused.err;
    EXPECT_EQ(FileBytes(dest), std::vector<std::uint8_t>(source.size(), 0xEE));

    RunResult self = Qnfat({"clone", Sample(), Sample(), "--yes"});
    EXPECT_EQ(self.exitCode, 1);
    EXPECT_NE(self.err.find("is the source"), std::string::npos) << self.err;
    EXPECT_EQ(FileBytes(Sample()), source);

    RunResult done = Qnfat({"clone", Sample(), dest, "--yes"});
    ASSERT_EQ(done.exitCode, 0) << done.err;
    EXPECT_EQ(FileBytes(dest), source);
    EXPECT_EQ(ReadFileText(dest + ".bad"), "");
    EXPECT_NE(done.err.find("Cloning completed"), std::string::npos);

    const std::string small = dir.file("small.img");
    WriteBytes(small, std::vector<std::uint8_t>(1000 * 512, 0xEE));
    RunResult fits = Qnfat({"clone", Sample(), small, "--yes"});
    ASSERT_EQ(fits.exitCode, 0) << fits.err;
    EXPECT_NE(fits.err.find("!The destination disk is smaller then the source disk"),
              std::string::npos);
    EXPECT_NE(fits.out.find("Cloned 1000 of 1000 sectors"), std::string::npos) << fits.out;
    auto copied = FileBytes(small);
    ASSERT_EQ(copied.size(), 1000u * 512);
    EXPECT_TRUE(std::equal(copied.begin(), copied.end(), source.begin()));
}

TEST_F(ImagingCli, FullDestinationIsAFailureWithTheCount) {
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    RunResult r = Qnfat({"image", Sample(), "/dev/full", "--bad-list", dir.file("full.bad")});
    EXPECT_EQ(r.exitCode, 1);
    const auto sectors = std::to_string(FileBytes(Sample()).size() / 512);
    EXPECT_NE(r.err.find("0 of " + sectors + " sectors were written"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("DiskImage File Completed"), std::string::npos);
    EXPECT_NE(r.out.find("Imaged 0 of " + sectors), std::string::npos) << r.out;
}

// The reported case: loop devices over the source image, at offset 0 or any
// other, as clone destinations, image sources and so on. Each is refused and
// the source keeps every byte; a loop device over another file still clones.
TEST(CloneOntoItsSource, RealLoopDevicesOverTheSourceAreRefused) {
    TempDir dir;
    const std::string src = dir.file("source.img"), other = dir.file("other.img");
    const auto bytes = NumberedSectors(4096); // 2 MiB
    WriteBytes(src, bytes);
    WriteBytes(other, std::vector<std::uint8_t>(bytes.size(), 0xEE));
    LoopDevice whole(src), shifted(src, 1 << 20), overOther(other);
    if (whole.path().empty() || shifted.path().empty() || overOther.path().empty())
        GTEST_SKIP() << "losetup may not attach loop devices here";
    LoopDevice stacked(whole.path()); // a loop device over the loop device
    // Over a second name of the source, then unlinked: sysfs shows a path that
    // is gone, the loop driver still knows the file.
    std::filesystem::create_hard_link(src, dir.file("link.img"));
    LoopDevice unlinked(dir.file("link.img"));
    std::filesystem::remove(dir.file("link.img"));
    ASSERT_FALSE(stacked.path().empty() || unlinked.path().empty());
    const std::string out = dir.file("out.qn3");
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"clone", src, whole.path(), "--yes"}, "is a loop device over the file "},
        {{"clone", src, shifted.path(), "--yes"}, " from byte 1048576"},
        {{"clone", src, stacked.path(), "--yes"}, "is a loop device over " + whole.path()},
        {{"clone", src, unlinked.path(), "--yes"}, "link.img"},
        {{"clone", whole.path(), src, "--yes"}, "The destination " + src + " shares storage"},
        {{"clone", shifted.path(), whole.path(), "--yes"}, "both use the same bytes of "},
        {{"image", whole.path(), src}, "The image file " + src + " shares storage"},
        {{"image", shifted.path(), src}, " from byte 1048576"},
        {{"image", whole.path(), out, "--bad-list", src}, "The bad-sector list " + src},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + " -> " + c.args[2]);
        RunResult r = Qnfat(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("would change the source, which must stay as it is"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(FileBytes(src), bytes);
    }
    EXPECT_FALSE(std::filesystem::exists(out));

    RunResult done = Qnfat(
        {"clone", shifted.path(), overOther.path(), "--yes", "--bad-list", dir.file("clone.bad")});
    ASSERT_EQ(done.exitCode, 0) << done.err;
    auto copied = FileBytes(other);
    ASSERT_EQ(copied.size(), bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin() + (1 << 20), bytes.end(), copied.begin()));
    EXPECT_EQ(FileBytes(src), bytes);
}

// A disk the user may not read: each command says how to get the rights
// instead of a bare "Permission denied". Needs root (for losetup) to set up.
TEST_F(ImagingCli, DiskWithoutRightsSaysHowToGetThem) {
    LoopDevice loop(Sample());
    if (loop.path().empty() || ::geteuid() != 0)
        GTEST_SKIP() << "needs a loop device and root to make a disk another user may not read";
    ASSERT_EQ(::chmod(loop.path().c_str(), 0600), 0);
    auto asNobody = [](std::vector<std::string> args) {
        args.insert(args.begin(), {"runuser", "-u", "nobody", "--", QNFAT_CLI});
        return RunCommand(args);
    };
    if (asNobody({"--version"}).exitCode != 0)
        GTEST_SKIP() << "the user nobody cannot run the built program here";
    TempDir dir;
    const std::vector<std::vector<std::string>> commands = {
        {"partitions", loop.path()},
        {"tree", loop.path()},
        {"image", loop.path(), dir.file("out.qn3")},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0]);
        RunResult r = asNobody(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Reading a disk needs the rights of the group \"disk\""),
                  std::string::npos)
            << r.err;
    }
    // An image file the user may not read is no disk: no word of groups.
    const std::string file = dir.file("private.img");
    std::filesystem::copy_file(Sample(), file);
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    RunResult r = asNobody({"partitions", file});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err.find("group"), std::string::npos) << r.err;
}

TEST(DisksCli, ListsTheRecordedDisksAsJsonAndText) {
    RecordedDevices devices;
    AddStandardDisks(devices);
    const DeviceTree& t = devices.Tree();
    RunResult r = Qnfat({"disks", "--json", "--sys-root", t.sysRoot, "--udev-root", t.udevRoot,
                         "--dev-root", t.devRoot});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto disks = nlohmann::json::parse(r.out)["disks"];
    ASSERT_EQ(disks.size(), 4u);
    EXPECT_EQ(disks[3]["name"], "Disk # 3 (512.00 MB)");
    EXPECT_EQ(disks[3]["driveCode"], 131);
    EXPECT_EQ(disks[3]["mediaType"], "Removable Media");
    EXPECT_EQ(disks[2]["properties"][3], "Interface Type  :  IDE");
    EXPECT_EQ(disks[2]["device"], t.devRoot + "/sda");

    RunResult text = Qnfat(
        {"disks", "--sys-root", t.sysRoot, "--udev-root", t.udevRoot, "--dev-root", t.devRoot});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("Disk # 1 (476.94 GB)  " + t.devRoot +
                            "/nvme0n1  WDC PC SN730 SDBQNTY-512G-1001\n"
                            "    Drive       :  Disk # 1\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("    SerialNumber    :  N//A\n"), std::string::npos);
}

} // namespace
} // namespace qnfat::test
