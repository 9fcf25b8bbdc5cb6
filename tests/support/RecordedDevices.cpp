/*
 * Builds a recorded sysfs, udev database and /dev under a temporary folder. The constructor makes
 * the top folders. Add writes one disk's attribute files under sys/devices and links them from
 * sys/block by name and from sys/dev/block by major:minor; it also adds the disk's partitions, its
 * udev record and plain files in dev. Stack works only on devices Add has already linked, because
 * it finds them through sys/dev/block. AddStandardDisks fills a tree with a fixed mix of disks and
 * devices that are not disks.
 */
#include "support/RecordedDevices.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace qnfat::test {

namespace fs = std::filesystem;

namespace {
// Creates missing parent folders first, so nested attribute paths need no separate mkdir.
// Truncating means a repeated write replaces the file, and a failed stream throws.
void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// Gives the "MAJ:MIN" form used for sys/dev/block link names, dev files and udev record names;
// Dev(8, 16) gives "8:16".
std::string Dev(std::uint32_t major, std::uint32_t minor) {
    return std::to_string(major) + ":" + std::to_string(minor);
}
} // namespace

// tree_ is built from dir_, which works because dir_ is declared before tree_ and so is
// constructed first.
RecordedDevices::RecordedDevices() : tree_{dir_.file("sys"), dir_.file("dev"), dir_.file("udev")} {
    fs::create_directories(tree_.sysRoot + "/block");
    fs::create_directories(tree_.sysRoot + "/dev/block");
    fs::create_directories(tree_.devRoot);
    fs::create_directories(tree_.udevRoot + "/data");
}

void RecordedDevices::Add(const RecordedDisk& d) {
    const fs::path sys = tree_.sysRoot;
    const fs::path parent =
        d.devicePath == "virtual" ? sys / "devices/virtual" : sys / "devices" / d.devicePath;
    const fs::path blockDir = parent / "block" / d.name;
    fs::create_directories(blockDir);
    // An empty size string writes no size file, so a disk can be recorded without that attribute.
    if (!d.size.empty())
        Write(blockDir / "size", d.size + "\n");
    Write(blockDir / "removable", d.removable ? "1\n" : "0\n");
    Write(blockDir / "dev", Dev(d.major, d.minor) + "\n");
    Write(blockDir / "uevent", "MAJOR=" + std::to_string(d.major) +
                                   "\nMINOR=" + std::to_string(d.minor) + "\nDEVNAME=" + d.name +
                                   "\nDEVTYPE=disk\n");
    // The device link has an absolute target. Virtual disks get none, since their parent is the
    // shared devices/virtual folder.
    if (d.devicePath != "virtual")
        fs::create_directory_symlink(parent, blockDir / "device");
    for (const auto& [relative, value] : d.attributes) {
        // This is a prefix test. substr(7) drops the seven characters of "device/", so
        // "device/model" is written as parent/model, the same file the device link reaches.
        if (relative.rfind("device/", 0) == 0)
            Write(parent / relative.substr(7), value + "\n");
        else
            Write(blockDir / relative, value + "\n");
    }
    // Relative links, such as sys/block/sda pointing to ../devices/…/block/sda, keep resolving
    // when the temporary folder moves. They also let canonical() in Stack land on blockDir.
    fs::create_directory_symlink(fs::relative(blockDir, sys / "block"), sys / "block" / d.name);
    fs::create_directory_symlink(fs::relative(blockDir, sys / "dev/block"),
                                 sys / "dev/block" / Dev(d.major, d.minor));
    // Each partition folder sits inside its disk's folder and is created by Write. It gets a
    // sys/dev/block link and a dev file but no sys/block link. With size 0, as in {"sda1", 8, 1},
    // the start and size files are left out.
    for (const RecordedPartition& p : d.partitions) {
        fs::path partDir = blockDir / p.name;
        Write(partDir / "dev", Dev(p.major, p.minor) + "\n");
        Write(partDir / "partition", "1\n");
        if (p.size) {
            Write(partDir / "start", std::to_string(p.start) + "\n");
            Write(partDir / "size", std::to_string(p.size) + "\n");
        }
        fs::create_directory_symlink(fs::relative(partDir, sys / "dev/block"),
                                     sys / "dev/block" / Dev(p.major, p.minor));
        Write(fs::path(tree_.devRoot) / p.name, "");
    }
    if (!d.udevDatabase.empty())
        Write(fs::path(tree_.udevRoot) / "data" / ("b" + Dev(d.major, d.minor)), d.udevDatabase);
    Write(fs::path(tree_.devRoot) / d.name, "");
    if (d.nodeBytes)
        fs::resize_file(fs::path(tree_.devRoot) / d.name, d.nodeBytes);
}

// find canonicalizes every sys/dev/block link and matches the last folder name. The slaves and
// holders folders therefore land in the real device folders under sys/devices. Calling Stack twice
// for the same pair throws, because the links already exist.
void RecordedDevices::Stack(const std::string& holder, const std::string& slave) {
    const fs::path byNumber = fs::path(tree_.sysRoot) / "dev/block";
    auto find = [&](const std::string& name) {
        for (const auto& entry : fs::directory_iterator(byNumber)) {
            fs::path dir = fs::canonical(entry.path());
            if (dir.filename() == name)
                return dir;
        }
        throw std::runtime_error("no recorded device " + name);
    };
    const fs::path up = find(holder), down = find(slave);
    fs::create_directories(up / "slaves");
    fs::create_directories(down / "holders");
    fs::create_directory_symlink(fs::relative(down, up / "slaves"), up / "slaves" / slave);
    fs::create_directory_symlink(fs::relative(up, down / "holders"), down / "holders" / holder);
}

void AddStandardDisks(RecordedDevices& devices) {
    // Sizes are in 512-byte sectors: 156301488 × 512 gives 80026361856 bytes, and sdb's 1048576 ×
    // 512 gives 536870912.
    RecordedDisk sda{"sda", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", 8, 0,
                     "156301488"};
    sda.attributes = {{"device/model", "Samsung SSD 860 "},
                      {"device/vendor", "ATA     "},
                      {"device/rev", "2B6Q"}};
    sda.udevDatabase = "S:disk/by-id/ata-Samsung_SSD_860_EVO_500GB_S3Z2NB0K123456A\n"
                       "I:1234567\n"
                       "E:ID_ATA=1\n"
                       "E:ID_TYPE=disk\n"
                       "E:ID_BUS=ata\n"
                       "E:ID_MODEL=Samsung_SSD_860_EVO_500GB\n"
                       "E:ID_MODEL_ENC=Samsung\\x20SSD\\x20860\\x20EVO\\x20500GB\\x20\\x20\\x20\n"
                       "E:ID_REVISION=RVT02B6Q\n"
                       "E:ID_SERIAL=Samsung_SSD_860_EVO_500GB_S3Z2NB0K123456A\n"
                       "E:ID_SERIAL_SHORT=S3Z2NB0K123456A\n"
                       "G:systemd\n";
    sda.partitions = {{"sda1", 8, 1}};

    RecordedDisk sdb{
        "sdb",     "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0",
        8,         16,
        "1048576", true};
    sdb.attributes = {{"device/model", "Cruzer Blade    "},
                      {"device/vendor", "SanDisk "},
                      {"device/rev", "1.00"}};
    sdb.udevDatabase = "E:ID_BUS=usb\n"
                       "E:ID_VENDOR=SanDisk\n"
                       "E:ID_VENDOR_ENC=SanDisk\\x20\n"
                       "E:ID_MODEL=Cruzer_Blade\n"
                       "E:ID_MODEL_ENC=Cruzer\\x20Blade\\x20\\x20\\x20\\x20\n"
                       "E:ID_REVISION=1.00\n"
                       "E:ID_SERIAL_SHORT=4C530001230815119153\n";
    sdb.partitions = {{"sdb1", 8, 17}};

    // No udev record: everything comes from the controller's attributes.
    RecordedDisk nvme{"nvme0n1", "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0", 259, 0,
                      "1000215216"};
    nvme.attributes = {{"device/model", "WDC PC SN730 SDBQNTY-512G-1001          "},
                       {"device/serial", "19283A801234        "},
                       {"device/firmware_rev", "11170101"}};

    RecordedDisk loop1{"loop1", "virtual", 7, 1, "2048"};
    loop1.attributes = {{"loop/backing_file", "/srv/images/card.img"}};

    // The initializer list holds copies of the four disks; the attributes and udev records above
    // must be set before this point.
    for (const RecordedDisk& d : {sda, sdb, nvme, loop1})
        devices.Add(d);
    devices.Add({"ram0", "virtual", 1, 0, "8192"});
    devices.Add({"zram0", "virtual", 252, 0, "0"});
    devices.Add({"loop0", "virtual", 7, 0, "0"});
    devices.Add({"dm-0", "virtual", 254, 0, "4096"});
    devices.Add(
        {"sr0", "pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0", 11, 0, "0", true});
}

} // namespace qnfat::test
