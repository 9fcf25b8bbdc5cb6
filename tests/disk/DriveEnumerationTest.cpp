// The physical disks: which devices are listed and in what order, their
// properties from udev's database or from sysfs alone, and what a hostile tree
// does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "disk/DriveCode.h"
#include "disk/DriveEnumeration.h"
#include "support/RecordedDevices.h"

namespace qnfat {
namespace {

namespace fs = std::filesystem;
using test::RecordedDevices;
using test::RecordedDisk;

// Collects the kernel names in enumeration order, so that a whole listing and its order can be
// checked with one vector comparison.
std::vector<std::string> Names(const std::vector<PhysicalDisk>& disks) {
    std::vector<std::string> names;
    for (const PhysicalDisk& d : disks)
        names.push_back(d.kernelName);
    return names;
}

// The four standard recorded disks come back sorted by kernel name, as DiskNameLess orders them,
// and each carries the properties listed in the expected table below.
TEST(DriveEnumeration, RecordedTreeListsTheDisksWithTheirProperties) {
    RecordedDevices devices;
    test::AddStandardDisks(devices);
    DiskEnumeration found = EnumeratePhysicalDisks(devices.Tree());
    ASSERT_TRUE(found.error.empty()) << found.error;
    EXPECT_FALSE(found.usedUdev); // injected roots are read as files
    ASSERT_EQ(Names(found.disks), (std::vector<std::string>{"loop1", "nvme0n1", "sda", "sdb"}));

    // Sectors are 512-byte units, since sizeBytes is checked as sectors * 512. The cylinder counts
    // equal totalSectors / (255 * 63), rounded down: for sda, 156301488 / 16065 = 9729, and for
    // loop1, 2048 / 16065 = 0. Only sda, whose interface is IDE, expects the IDE icon.
    struct Expected {
        std::string device, model, interface, media, serial, firmware;
        std::uint64_t sectors, cylinders;
        bool ideIcon;
    } expected[] = {
        {"loop1", "/srv/images/card.img", "Loop", "Fixed hard disk media", "", "", 2048, 0, false},
        {"nvme0n1", "WDC PC SN730 SDBQNTY-512G-1001", "NVMe", "Fixed hard disk media",
         "19283A801234", "11170101", 1000215216, 62260, false},
        {"sda", "Samsung SSD 860 EVO 500GB", "IDE", "Fixed hard disk media", "S3Z2NB0K123456A",
         "RVT02B6Q", 156301488, 9729, true},
        {"sdb", "SanDisk Cruzer Blade", "USB", "Removable Media", "4C530001230815119153", "1.00",
         1048576, 65, false},
    };
    // The expected rows are matched to found.disks by index, so this loop also checks the order.
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const PhysicalDisk& d = found.disks[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(e.device);
        // A disk's number is its 0-based position in the sorted list, and drive code 128 + number
        // names it.
        EXPECT_EQ(d.number, static_cast<int>(i));
        EXPECT_EQ(d.devicePath, devices.Tree().devRoot + "/" + e.device);
        EXPECT_EQ(d.model, e.model);
        EXPECT_EQ(d.interfaceType, e.interface);
        EXPECT_EQ(d.mediaType, e.media);
        EXPECT_EQ(d.serialNumber, e.serial);
        EXPECT_EQ(d.firmware, e.firmware);
        EXPECT_EQ(d.totalSectors, e.sectors);
        EXPECT_EQ(d.sizeBytes, e.sectors * 512);
        EXPECT_EQ(d.totalCylinders, e.cylinders);
        EXPECT_EQ(d.totalHeads, 255u);
        EXPECT_EQ(d.UsesIdeIcon(), e.ideIcon);
    }
}

// "Disk # n" on a page and drive code 128 + n must name the same device.
TEST(DriveEnumeration, DriveCodesOpenTheListedDisks) {
    // Every listed disk must map back to its own devicePath from its drive code. The image
    // argument is empty because codes from 128 up name disks.
    RecordedDevices devices;
    test::AddStandardDisks(devices);
    auto disks = EnumeratePhysicalDisks(devices.Tree()).disks;
    for (const PhysicalDisk& d : disks) {
        std::string error;
        EXPECT_EQ(DevicePathForDriveCode(static_cast<std::uint8_t>(128 + d.number), "",
                                         devices.Tree(), &error),
                  d.devicePath)
            << error;
    }
    // One code past the last disk (128 + 4 = 132 here) names nothing and gives an empty path.
    std::string error;
    EXPECT_EQ(DevicePathForDriveCode(static_cast<std::uint8_t>(128 + disks.size()), "",
                                     devices.Tree(), &error),
              "");
}

// Loop devices are the only virtual devices listed, and only when their size is not zero. Real sd,
// nvme and mmcblk disks are listed even with size 0. Optical, floppy and empty names never are.
TEST(DriveEnumeration, ListingRuleAndKernelNameOrder) {
    struct Case {
        const char* name;
        bool isVirtual;
        std::uint64_t size;
        bool listed;
    } cases[] = {
        {"sda", false, 100, true},     {"sdb", false, 0, true}, // a card reader without a card
        {"nvme0n1", false, 100, true}, {"mmcblk0", false, 100, true}, {"loop3", true, 100, true},
        {"loop0", true, 0, false},     {"nbd0", true, 0, false},      {"ram0", true, 100, false},
        {"zram0", true, 100, false},   {"dm-0", true, 100, false},    {"md127", true, 100, false},
        {"sr0", false, 100, false},    {"fd0", false, 100, false},    {"", false, 100, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsListedDisk(c.name, c.isVirtual, c.size), c.listed) << c.name;

    // Numeric parts compare by value: loop2 comes before loop10, and nvme1n1 before nvme10n1.
    // Letter suffixes compare shorter first: sdz comes before sdaa. Families compare
    // alphabetically.
    const std::vector<std::string> ordered = {
        "loop1",   "loop2",   "loop10",   "mmcblk0", "mmcblk1", "nvme0n1",
        "nvme0n2", "nvme1n1", "nvme10n1", "sda",     "sdb",     "sdz",
        "sdaa",    "sdab",    "sdba",     "vda",     "xvda"};
    std::vector<std::string> shuffled = ordered;
    // The fixed seed 7 makes the five shuffles the same on every run, and each sort must restore
    // the exact order.
    std::mt19937 random(7);
    for (int round = 0; round < 5; ++round) {
        std::shuffle(shuffled.begin(), shuffled.end(), random);
        std::sort(shuffled.begin(), shuffled.end(), DiskNameLess);
        EXPECT_EQ(shuffled, ordered);
    }
    // std::sort needs a strict ordering, so a name is never less than itself.
    EXPECT_FALSE(DiskNameLess("sda", "sda"));
}

// Every byte of the tree is hostile: absurd sizes, broken escapes, short or
// lying VPD pages, missing files. Nothing crashes and nothing nonsensical shows.
TEST(DriveEnumeration, HostileTreeGivesSaneValues) {
    // A complete \x20 decodes to a space, while the truncated \x2 at the end is kept literally.
    EXPECT_EQ(DecodeUdevEncoded("Cruzer\\x20Blade\\x2"), "Cruzer Blade\\x2");
    // The decoded \x0A control byte is dropped. The non-hex \xzz and the lone trailing backslash
    // stay as written.
    EXPECT_EQ(DecodeUdevEncoded("a\\x0Ab\\xzz\\"), "ab\\xzz\\");
    // VPD page 0x80 layout: the page code is in byte 1, a big-endian length is in bytes 2-3, and
    // the serial follows.
    EXPECT_EQ(SerialFromVpdPage80(std::string("\x00\x80\x00\x04"
                                              "AB12",
                                              8)),
              "AB12");
    // The length claims 0xFFFF bytes but only 2 follow, so the serial is cut to what is present.
    EXPECT_EQ(SerialFromVpdPage80(std::string("\x00\x80\xff\xff"
                                              "AB",
                                              6)),
              "AB");
    // A page code other than 0x80 yields no serial.
    EXPECT_EQ(SerialFromVpdPage80(std::string("\x00\x83\x00\x02"
                                              "AB",
                                              6)),
              "");
    EXPECT_EQ(SerialFromVpdPage80(std::string("\x00\x80", 2)), "");
    // Lines without a key or without '=' are dropped, as are S: lines. The value is split at the
    // first '=', and an empty value is kept.
    auto props = ParseUdevDatabase("E:A=1\nE:=x\nE:B\nS:link\nE:C=a=b\nE:D=");
    EXPECT_EQ(props, (std::map<std::string, std::string>{{"A", "1"}, {"C", "a=b"}, {"D", ""}}));

    RecordedDevices devices;
    // The size string does not fit 64 bits.
    RecordedDisk huge{"sdc", "pci0000:00/0000:00:17.0/ata3/host2/target2:0:0/2:0:0:0", 8, 32,
                      "99999999999999999999999"};
    // The explicit length 22 keeps the \x01\x02 bytes. A serial made of control bytes and a space
    // comes out empty, and the broken \x escape in the model stays literal.
    huge.udevDatabase = std::string("E:ID_SERIAL_SHORT=\x01\x02 \n", 22) + "E:ID_MODEL_ENC=\\x\n";
    devices.Add(huge);
    RecordedDisk big{"sdd", "pci0000:00/0000:00:17.0/ata4/host3/target3:0:0/3:0:0:0", 8, 48,
                     "18446744073709551615"};
    // The length 0x0100 claims 256 bytes, but only "SER" follows.
    big.attributes = {{"device/vpd_pg80", std::string("\x00\x80\x01\x00"
                                                      "SER",
                                                      7)}};
    devices.Add(big);
    // A dev file that is not major:minor must not drop sdd from the list.
    std::ofstream(devices.Tree().sysRoot + "/block/sdd/dev") << "garbage";
    fs::create_directories(devices.Tree().sysRoot + "/block/sde"); // no attributes at all

    DiskEnumeration found = EnumeratePhysicalDisks(devices.Tree());
    ASSERT_EQ(Names(found.disks), (std::vector<std::string>{"sdc", "sdd", "sde"}));
    EXPECT_EQ(found.disks[0].totalSectors, 0u); // does not fit 64 bits: unknown
    EXPECT_EQ(found.disks[0].serialNumber, "");
    EXPECT_EQ(found.disks[0].model, "\\x");
    // The sector count UINT64_MAX times 512 would overflow, so sizeBytes is expected to stop at
    // UINT64_MAX instead of wrapping.
    EXPECT_EQ(found.disks[1].totalSectors, UINT64_MAX);
    EXPECT_EQ(found.disks[1].sizeBytes, UINT64_MAX);
    EXPECT_EQ(found.disks[1].serialNumber, "SER");
    // A disk with no attributes is still listed, in its place, with size 0 and interface
    // "Unknown".
    EXPECT_EQ(found.disks[2].number, 2);
    EXPECT_EQ(found.disks[2].sizeBytes, 0u);
    EXPECT_EQ(found.disks[2].interfaceType, "Unknown");

    // All three roots point at a missing directory, so enumeration returns no disks and an error
    // that names the missing block folder.
    DeviceTree missing{devices.Path("nowhere"), devices.Path("nowhere"), devices.Path("nowhere")};
    DiskEnumeration none = EnumeratePhysicalDisks(missing);
    EXPECT_TRUE(none.disks.empty());
    EXPECT_NE(none.error.find("nowhere/block"), std::string::npos) << none.error;
}

// libudev (the primary path on a real machine) and the sysfs reader see the
// same disks in the same order. Reads only the live /sys, never a disk.
TEST(DriveEnumeration, LibudevAndSysfsAgreeOnTheLiveSystem) {
    // An empty DeviceTree means the live system. The test is skipped when the udev path reports an
    // error.
    DiskEnumeration viaUdev = EnumeratePhysicalDisks({}, EnumerationMethod::Udev);
    if (!viaUdev.error.empty())
        GTEST_SKIP() << viaUdev.error;
    DiskEnumeration viaSysfs = EnumeratePhysicalDisks({}, EnumerationMethod::Sysfs);
    ASSERT_TRUE(viaSysfs.error.empty()) << viaSysfs.error;
    ASSERT_EQ(Names(viaUdev.disks), Names(viaSysfs.disks));
    EXPECT_EQ(Names(viaSysfs.disks), ListPhysicalDiskNames({}));
    // Only the fields both methods read from the kernel are compared, not the model or serial.
    for (std::size_t i = 0; i < viaUdev.disks.size(); ++i) {
        const PhysicalDisk &u = viaUdev.disks[i], &s = viaSysfs.disks[i];
        SCOPED_TRACE(u.kernelName);
        EXPECT_EQ(u.devicePath, s.devicePath);
        EXPECT_EQ(u.totalSectors, s.totalSectors);
        EXPECT_EQ(u.major, s.major);
        EXPECT_EQ(u.minor, s.minor);
        EXPECT_EQ(u.removable, s.removable);
    }
}

} // namespace
} // namespace qnfat
