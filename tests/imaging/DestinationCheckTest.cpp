// Which clone destinations are refused: the source itself, an overlap with the
// source, a disk in use (mounted, or holding a mounted partition), the file
// behind a loop device; and which image files.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/sysmacros.h>

#include "imaging/DestinationCheck.h"
#include "imaging/ImagingTestSupport.h"
#include "support/RecordedDevices.h"

namespace qnfat {
namespace {

using test::RecordedDevices;
using test::TempDir;

TEST(MountInfo, ParsesDeviceNumbersMountPointsAndSources) {
    const std::string text =
        "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
        "36 35 8:17 / /media/My\\040Stick rw,noatime shared:1 master:2 - vfat /dev/sdb1 rw\n"
        "40 35 0:45 /@home /home rw shared:3 - btrfs /dev/sdc2 rw\n"
        "garbage line\n"
        "41 35 x:y / /bad rw - ext4 /dev/sdd rw\n"
        "42 35 8:0 / /raw\n"; // no separator: no source
    auto mounts = ParseMountInfo(text);
    ASSERT_EQ(mounts.size(), 4u);
    EXPECT_EQ(mounts[1].major, 8u);
    EXPECT_EQ(mounts[1].minor, 17u);
    EXPECT_EQ(mounts[1].mountPoint, "/media/My Stick");
    EXPECT_EQ(mounts[1].source, "/dev/sdb1");
    EXPECT_EQ(mounts[2].source, "/dev/sdc2");
    EXPECT_EQ(mounts[3].mountPoint, "/raw");
    EXPECT_EQ(mounts[3].source, "");
}

FileIdentity Block(std::uint32_t major, std::uint32_t minor) {
    FileIdentity id;
    id.block = true;
    id.major = major;
    id.minor = minor;
    return id;
}

FileIdentity File(dev_t fileSystem, ino_t inode) {
    FileIdentity id;
    id.fileSystem = fileSystem;
    id.inode = inode;
    return id;
}

TEST(CloneConflict, SourceOverlapsAndMountsAreRefused) {
    RecordedDevices devices;
    test::AddStandardDisks(devices); // sda 8:0 with sda1 8:1, sdb 8:16 with sdb1 8:17
    const MountEntry root{8, 1, "/", "/dev/sda1"};
    struct Case {
        const char* what;
        FileIdentity source, destination;
        std::vector<MountEntry> mounts;
        const char* says; // "" when allowed
    } cases[] = {
        {"another disk", Block(8, 0), Block(8, 16), {root}, ""},
        {"the source disk", Block(8, 0), Block(8, 0), {}, "is the source disk"},
        {"the disk of the source partition",
         Block(8, 1),
         Block(8, 0),
         {},
         "The source is a partition of the destination"},
        {"a partition of the source disk",
         Block(8, 0),
         Block(8, 1),
         {},
         "is a partition of the source disk"},
        {"a disk with a mounted partition",
         Block(8, 0),
         Block(8, 16),
         {root, {8, 17, "/media/stick", "/dev/sdb1"}},
         "holds a mounted partition (/dev/sdb1 at /media/stick)"},
        {"a mounted disk",
         Block(8, 0),
         Block(8, 16),
         {{8, 16, "/mnt/raw", "/dev/sdb"}},
         "is mounted at /mnt/raw"},
        {"a partition mounted through a private number (btrfs)",
         Block(8, 0),
         Block(8, 16),
         {{0, 45, "/home", "/dev/sdb1"}},
         "holds a mounted partition (/dev/sdb1 at /home)"},
        {"a mounted partition given itself",
         Block(8, 0),
         Block(8, 17),
         {{8, 17, "/media/stick", "/dev/sdb1"}},
         "is mounted at /media/stick"},
        {"the disk that holds the source image",
         File(makedev(8, 17), 12),
         Block(8, 16),
         {},
         "The source image lies on the destination"},
        {"an image elsewhere", File(makedev(8, 1), 12), Block(8, 16), {root}, ""},
        {"the source file", File(5, 12), File(5, 12), {}, "is the source"},
        {"another file", File(5, 12), File(5, 13), {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string said = CloneConflict(c.source, c.destination, "DEST", c.mounts, devices.Tree());
        if (*c.says == '\0')
            EXPECT_EQ(said, "");
        else
            EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
}

TEST(CloneConflict, RealPathsHardLinksAndLoopBackedFiles) {
    RecordedDevices devices;
    TempDir dir;
    const std::string src = dir.file("source.img"), dest = dir.file("dest.img"),
                      attached = dir.file("attached.img");
    for (const std::string& p : {src, dest, attached})
        test::WriteBytes(p, std::vector<std::uint8_t>(4096, 1));
    std::filesystem::create_hard_link(src, dir.file("link.img"));
    test::RecordedDisk loop{"loop4", "virtual", 7, 4, "8"};
    loop.attributes = {{"loop/backing_file", attached}};
    devices.Add(loop);
    const std::string noMounts = dir.file("mountinfo");
    test::WriteBytes(noMounts, {});

    EXPECT_EQ(CheckCloneDestination(src, dest, devices.Tree(), noMounts), "");
    EXPECT_EQ(CheckCloneDestination("", dest, devices.Tree(), noMounts), "");
    EXPECT_NE(CheckCloneDestination(src, dir.file("link.img"), devices.Tree(), noMounts)
                  .find("is the source"),
              std::string::npos);
    EXPECT_NE(CheckCloneDestination(src, attached, devices.Tree(), noMounts)
                  .find("is attached to the loop device loop4"),
              std::string::npos);
    EXPECT_NE(CheckCloneDestination(src, dir.file("absent.img"), devices.Tree(), noMounts)
                  .find("The destination cannot be examined"),
              std::string::npos);

    EXPECT_EQ(CheckImageDestination(src, dir.file("new.qn3")), "");
    EXPECT_EQ(CheckImageDestination(src, dest), "");
    EXPECT_NE(CheckImageDestination(src, dir.file("link.img")).find("is the source"),
              std::string::npos);
}

} // namespace
} // namespace qnfat
