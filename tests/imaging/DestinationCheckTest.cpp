// Which clone destinations are refused: any that shares storage with the
// source (the same file or device, partitions and their disk, stacked dm/md
// devices, loop devices and their files, file systems and their files), a disk
// in use (mounted, or holding a mounted partition), the file behind a loop
// device; and which image files.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sys/sysmacros.h>

#include "imaging/DestinationCheck.h"
#include "imaging/ImagingTestSupport.h"
#include "support/RecordedDevices.h"

namespace qnfat {
namespace {

using test::RecordedDevices;
using test::TempDir;

// mountinfo fields are: ID, parent, major:minor, root, mount point, options, optional tags, "-",
// type, source. The unparsable line and the "x:y" line are dropped. The line with no "-" is kept
// with an empty source, which leaves 4 of 6 entries.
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
    // The octal escape \040 in the mount point is decoded to a space.
    EXPECT_EQ(mounts[1].mountPoint, "/media/My Stick");
    EXPECT_EQ(mounts[1].source, "/dev/sdb1");
    // On btrfs the device number 0:45 names no real device, so only the source field links this
    // mount to sdc2. The "/@home" root field is ignored.
    EXPECT_EQ(mounts[2].source, "/dev/sdc2");
    EXPECT_EQ(mounts[3].mountPoint, "/raw");
    EXPECT_EQ(mounts[3].source, "");
}

// A block device is known by its major and minor numbers alone.
FileIdentity Block(std::uint32_t major, std::uint32_t minor) {
    FileIdentity id;
    id.block = true;
    id.major = major;
    id.minor = minor;
    return id;
}

// A regular file is known by the device number of its file system and its inode.
FileIdentity File(dev_t fileSystem, ino_t inode) {
    FileIdentity id;
    id.fileSystem = fileSystem;
    id.inode = inode;
    return id;
}

// A file not yet created has no inode, only the file system it would be made on.
FileIdentity Created(dev_t fileSystem) {
    FileIdentity id;
    id.fileSystem = fileSystem;
    id.created = true;
    return id;
}

// A failed lookup is reported as a test failure, but the partly filled identity is still returned.
FileIdentity Identity(const std::string& path) {
    FileIdentity id;
    std::string error;
    if (!IdentifyPath(path, id, &error))
        ADD_FAILURE() << error;
    return id;
}

// The standard disks, and what stacks storage on storage:
//   sdc 8:32: sdc1 8:33 (sectors 2048-6143), sdc2 8:34 (6144-10239) and sdc3
//   8:35 (8192-12287), which overlaps sdc2 as an odd table can make it;
//   md0 9:0 on dm-1 254:1 on sdb1;
//   dm-2 254:2 and dm-3 254:3 on each other (a cycle), dm-3 also on sda1;
//   dm-4 254:4 on a slave whose dev is garbage and on a link to nowhere;
//   dm-10 ... dm-29, each on the next: deeper than any real stack.
void AddStacks(RecordedDevices& devices) {
    test::AddStandardDisks(devices);
    test::RecordedDisk sdc{"sdc", "pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0", 8, 32,
                           "20480"};
    sdc.partitions = {
        {"sdc1", 8, 33, 2048, 4096}, {"sdc2", 8, 34, 6144, 4096}, {"sdc3", 8, 35, 8192, 4096}};
    devices.Add(sdc);
    for (std::uint32_t minor : {1u, 2u, 3u, 4u})
        devices.Add({"dm-" + std::to_string(minor), "virtual", 254, minor, "4096"});
    devices.Add({"md0", "virtual", 9, 0, "4096"});
    // Stack(upper, lower) puts the first device on the second, which builds the chain md0 → dm-1 →
    // sdb1.
    devices.Stack("dm-1", "sdb1");
    devices.Stack("md0", "dm-1");
    devices.Stack("dm-2", "dm-3");
    devices.Stack("dm-3", "dm-2");
    devices.Stack("dm-3", "sda1");
    // dm-4's slaves are written by hand: one dev file holds bytes that parse as no device number,
    // and one link points nowhere. The walk must skip both without a conflict.
    const std::string dm4 = devices.Path("sys/devices/virtual/block/dm-4");
    std::filesystem::create_directories(dm4 + "/slaves/junk");
    test::WriteBytes(dm4 + "/slaves/junk/dev", {'x', ':', 0xFF});
    std::filesystem::create_directory_symlink("/nonexistent/qnfat", dm4 + "/slaves/gone");
    // Each dm-N from 11 to 29 becomes the lower device of dm-(N-1), which gives a chain 20 devices
    // deep starting at dm-10.
    for (std::uint32_t minor = 10; minor < 30; ++minor) {
        devices.Add({"dm-" + std::to_string(minor), "virtual", 254, minor, "4096"});
        if (minor > 10)
            devices.Stack("dm-" + std::to_string(minor - 1), "dm-" + std::to_string(minor));
    }
}

struct Case {
    const char* what;
    FileIdentity source, destination;
    std::vector<MountEntry> mounts;
    // A non-empty value is matched as a substring of the returned message, so a case need not
    // repeat the whole sentence.
    const char* says; // "" when allowed
};

void Check(const Case& c, const std::string& said) {
    SCOPED_TRACE(c.what);
    if (*c.says == '\0') {
        EXPECT_EQ(said, "");
        return;
    }
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
}

TEST(CloneConflict, SharedStorageOverlapsAndMountsAreRefused) {
    RecordedDevices devices;
    AddStacks(devices);
    // The root mount sits on sda1. In the allowed cases it shows that a mount on an unrelated disk
    // refuses nothing.
    const MountEntry root{8, 1, "/", "/dev/sda1"};
    // This path lies inside the recorded device tree. The second btrfs case gives it as the
    // mount's source, so the private number 0:45 must be resolved to sdb1 through that name.
    const std::string sdb1 = devices.Tree().devRoot + "/sdb1";
    const Case cases[] = {
        {"another disk", Block(8, 0), Block(8, 16), {root}, ""},
        {"the source disk", Block(8, 0), Block(8, 0), {}, "is the source device itself."},
        {"the disk of the source partition",
         Block(8, 1),
         Block(8, 0),
         {},
         "shares storage with the source SRC: sda1 is a partition of sda."},
        {"a partition of the source disk",
         Block(8, 0),
         Block(8, 1),
         {},
         "shares storage with the source SRC: sda1 is a partition of sda."},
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
         "lies on the file system of sdb1; sdb1 is a partition of sdb."},
        {"the disk that holds the source image on btrfs (a private number)",
         File(makedev(0, 45), 12),
         Block(8, 16),
         {{0, 45, "/home", sdb1}},
         "lies on the file system of sdb1; sdb1 is a partition of sdb."},
        {"an image elsewhere", File(makedev(8, 1), 12), Block(8, 16), {root}, ""},
        {"the source file", File(5, 12), File(5, 12), {}, "is the source itself (the same file)."},
        {"another file", File(5, 12), File(5, 13), {}, ""},
        {"another file of the source's file system",
         File(makedev(8, 1), 12),
         File(makedev(8, 1), 13),
         {},
         ""},
        {"a file on the source partition",
         Block(8, 1),
         File(makedev(8, 1), 13),
         {},
         "lies on the file system of sda1."},
        {"a device stacked on the source's partition",
         Block(8, 16),
         Block(254, 1),
         {},
         "dm-1 is stacked on sdb1; sdb1 is a partition of sdb."},
        {"the disk below a source stacked two deep",
         Block(9, 0),
         Block(8, 16),
         {},
         "md0 is stacked on dm-1; dm-1 is stacked on sdb1; sdb1 is a partition of sdb."},
        {"a stacked device of another disk", Block(8, 0), Block(9, 0), {}, ""},
        {"a partition beside the source's", Block(8, 33), Block(8, 34), {}, ""},
        {"a partition overlapping the source's",
         Block(8, 34),
         Block(8, 35),
         {},
         "sdc3 is a partition of sdc; sdc2 is a partition of sdc; both use the same bytes of sdc"},
        {"a cycle of stacked devices over another disk", Block(8, 16), Block(254, 2), {}, ""},
        {"a cycle of stacked devices over the source",
         Block(8, 0),
         Block(254, 2),
         {},
         "dm-2 is stacked on dm-3; dm-3 is stacked on sda1"},
        {"slaves that are garbage or gone", Block(8, 0), Block(254, 4), {}, ""},
        {"a stack deeper than any real one",
         Block(8, 0),
         Block(254, 10),
         {},
         "cannot be told apart from the source SRC"},
    };
    // "SRC" and "DEST" are only the names the messages quote, and nothing is looked up by them.
    for (const Case& c : cases)
        Check(c, CloneConflict(c.source, "SRC", c.destination, "DEST", c.mounts, devices.Tree()));
}

// Loop devices over real files, recorded in sysfs (their /dev nodes are plain
// files, so the file is known by its path as sysfs gives it).
TEST(CloneConflict, LoopDevicesOverTheSourceOrTheDestination) {
    RecordedDevices devices;
    test::AddStandardDisks(devices);
    TempDir dir;
    const std::string src = dir.file("source.img"), dest = dir.file("dest.img"),
                      link = dir.file("link.img");
    test::WriteBytes(src, std::vector<std::uint8_t>(4096, 1));
    test::WriteBytes(dest, std::vector<std::uint8_t>(4096, 2));
    // The hard link has the source's inode under another path. loop7 is backed by it and must
    // still count as over the source.
    std::filesystem::create_hard_link(src, link);
    auto loop = [&](std::uint32_t minor, std::map<std::string, std::string> attributes) {
        test::RecordedDisk d{"loop" + std::to_string(minor), "virtual", 7, minor, "8"};
        d.attributes = std::move(attributes);
        // Only loop13 gets a partition, loop13p1 (259:8, 2048 sectors from sector 2048), to test a
        // chain through a partition of a loop device.
        if (minor == 13)
            d.partitions = {{"loop13p1", 259, 8, 2048, 2048}};
        devices.Add(d);
    };
    loop(6, {{"loop/backing_file", src}, {"loop/offset", "1048576"}});
    loop(7, {{"loop/backing_file", link}});
    // The " (deleted)" suffix must be recognised, since loop8 is expected to match the destination
    // file.
    loop(8, {{"loop/backing_file", dest + " (deleted)"}});
    // loop9 covers bytes 0-1048575 of the source and loop10 starts at 1048576, so they do not
    // meet. loop11 starts at 524288, inside loop9's range, so those two overlap.
    loop(9, {{"loop/backing_file", src}, {"loop/sizelimit", "1048576"}});
    loop(10, {{"loop/backing_file", src}, {"loop/offset", "1048576"}});
    loop(11, {{"loop/backing_file", src}, {"loop/offset", "524288"}});
    // An unusable backing path and a negative offset must yield no conflict rather than a failure.
    loop(12, {{"loop/backing_file", "\x01 not a path"}, {"loop/offset", "-5"}});
    loop(13, {{"loop/backing_file", src}});
    // These identities come from the real temporary files, so loop backing paths are matched
    // against actual inodes.
    const FileIdentity source = Identity(src), destination = Identity(dest);
    const Case cases[] = {
        {"a loop device over the source at an offset",
         source,
         Block(7, 6),
         {},
         "loop6 is a loop device over the file "},
        {"a loop device over another name of the source",
         source,
         Block(7, 7),
         {},
         "loop7 is a loop device over the file "},
        {"a loop device over the destination as the source",
         Block(7, 8),
         destination,
         {},
         "loop8 is a loop device over the file "},
        {"loop devices over parts of one file that do not meet", Block(7, 9), Block(7, 10), {}, ""},
        {"loop devices over parts of one file that meet",
         Block(7, 9),
         Block(7, 11),
         {},
         "loop11 is a loop device over the file "},
        {"a loop device whose sysfs is garbage", source, Block(7, 12), {}, ""},
        {"a partition of a loop device over the source",
         source,
         Block(259, 8),
         {},
         "loop13p1 is a partition of loop13; loop13 is a loop device over the file "},
    };
    for (const Case& c : cases)
        Check(c, CloneConflict(c.source, src, c.destination, "DEST", {}, devices.Tree()));

    // The full message quotes the destination name, the source name, the chain of reasons, the
    // canonical backing path with its offset, and then fixed advice.
    const std::string said =
        CloneConflict(source, src, Block(7, 6), "/dev/loop6", {}, devices.Tree());
    EXPECT_EQ(said, "The destination /dev/loop6 shares storage with the source " + src +
                        ": loop6 is a loop device over the file " +
                        std::filesystem::canonical(src).string() +
                        " from byte 1048576. Cloning onto it would change the source, which must "
                        "stay as it is. Choose a destination that shares no disk, partition or "
                        "file with the source.");
    // An overlap between two loop devices names the canonical path of the file they share.
    EXPECT_NE(
        CloneConflict(Block(7, 9), "/dev/loop9", Block(7, 11), "/dev/loop11", {}, devices.Tree())
            .find("both use the same bytes of " + std::filesystem::canonical(src).string()),
        std::string::npos);
}

// An image file, or the bad-sector list, may not be the source, nor lie on a
// file system kept on the source.
TEST(OutputConflict, FilesOnTheSourceAreRefused) {
    RecordedDevices devices;
    test::AddStandardDisks(devices);
    TempDir dir;
    const std::string src = dir.file("source.img");
    test::WriteBytes(src, std::vector<std::uint8_t>(4096, 1));
    test::RecordedDisk loop6{"loop6", "virtual", 7, 6, "8"};
    loop6.attributes = {{"loop/backing_file", src}};
    devices.Add(loop6);
    const FileIdentity source = Identity(src);
    // A new file beside the source file is allowed because the source is a file, not a device
    // holding that file system. A file system on loop6 is refused because loop6 is backed by the
    // source.
    const Case cases[] = {
        {"the source file", source, source, {}, "The image file OUT is the source itself"},
        {"the file behind the source loop device",
         Block(7, 6),
         source,
         {},
         "shares storage with the source SRC: loop6 is a loop device over the file "},
        {"a new file in the file system on the source loop device",
         source,
         Created(makedev(7, 6)),
         {},
         "the new file OUT would lie on the file system of loop6; loop6 is a loop device over "
         "the file "},
        {"a new file on a partition of the source disk",
         Block(8, 16),
         Created(makedev(8, 17)),
         {},
         "the new file OUT would lie on the file system of sdb1; sdb1 is a partition of sdb."},
        {"a new file beside the source file", source, Created(source.fileSystem), {}, ""},
        {"a new file on another disk", Block(8, 16), Created(makedev(8, 1)), {}, ""},
    };
    for (const Case& c : cases)
        Check(c, OutputConflict(c.source, "SRC", c.destination, "OUT", "The image file", c.mounts,
                                devices.Tree()));
    // The advice for output files differs from the clone wording and asks for a disk that holds no
    // part of the source.
    EXPECT_NE(OutputConflict(Block(8, 16), "SRC", Created(makedev(8, 17)), "OUT", "The image file",
                             {}, devices.Tree())
                  .find("Writing it would change the source, which must stay as it is. Save it on "
                        "a disk that holds no part of the source."),
              std::string::npos);
}

TEST(CloneConflict, RealPathsHardLinksAndLoopBackedFiles) {
    RecordedDevices devices;
    TempDir dir;
    const std::string src = dir.file("source.img"), dest = dir.file("dest.img"),
                      attached = dir.file("attached.img");
    for (const std::string& p : {src, dest, attached})
        test::WriteBytes(p, std::vector<std::uint8_t>(4096, 1));
    std::filesystem::create_hard_link(src, dir.file("link.img"));
    std::filesystem::create_hard_link(attached, dir.file("attached-link.img"));
    test::RecordedDisk loop{"loop4", "virtual", 7, 4, "8"};
    loop.attributes = {{"loop/backing_file", attached}};
    devices.Add(loop);
    // An empty mountinfo file means no mount is in use, so only identity, links and loop backing
    // decide.
    const std::string noMounts = dir.file("mountinfo");
    test::WriteBytes(noMounts, {});

    EXPECT_EQ(CheckCloneDestination(src, dest, devices.Tree(), noMounts), "");
    // With an empty source path, no conflict is reported.
    EXPECT_EQ(CheckCloneDestination("", dest, devices.Tree(), noMounts), "");
    EXPECT_NE(CheckCloneDestination(src, dir.file("link.img"), devices.Tree(), noMounts)
                  .find("is the source"),
              std::string::npos);
    // attached.img is not the source. It is refused because loop4 is backed by it, whether it is
    // named directly or through its hard link.
    for (const std::string& name : {attached, dir.file("attached-link.img")})
        EXPECT_NE(CheckCloneDestination(src, name, devices.Tree(), noMounts)
                      .find("is attached to the loop device loop4"),
                  std::string::npos)
            << name;
    // A clone destination must already exist to be examined, unlike the new image file accepted
    // below.
    EXPECT_NE(CheckCloneDestination(src, dir.file("absent.img"), devices.Tree(), noMounts)
                  .find("The destination cannot be examined"),
              std::string::npos);

    // Image destinations are checked without a device tree or mounts: a new or different file
    // passes, and a hard link to the source is refused.
    EXPECT_EQ(CheckImageDestination(src, dir.file("new.qn3")), "");
    EXPECT_EQ(CheckImageDestination(src, dest), "");
    EXPECT_NE(CheckImageDestination(src, dir.file("link.img")).find("is the source"),
              std::string::npos);
}

} // namespace
} // namespace qnfat
