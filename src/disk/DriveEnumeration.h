#pragma once
// The machine's physical disks and their properties, for the pages that start
// from a disk (recovery, cloning, imaging, Ziza Ruvize) and for drive codes
// 128 + n.
//
// Which block devices are disks, and their order, come from one rule
// (ListPhysicalDiskNames) so that "Disk # n" on a page and drive code 128 + n
// always name the same device:
//  - whole disks of /sys/block; partitions are not listed there;
//  - left out: ram, zram, device-mapper (dm-), software RAID (md), optical (sr)
//    and floppy (fd) devices, and empty virtual slots (a loop or nbd device with
//    nothing attached, size 0); an attached loop device is listed, it is how a
//    user attaches an image file;
//  - ordered by kernel name with its numbers and disk letters in natural order:
//    sdz before sdaa, nvme2n1 before nvme10n1.
//
// Properties come from libudev on a running system (udev's database holds the
// serial number, model and firmware revision). Where that database is absent,
// or when the roots are injected (tests replay a recorded tree), the same
// properties are read from the files themselves: /sys/block/<name>/... and
// <udevRoot>/data/b<major>:<minor>.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "disk/DriveCode.h"

namespace qnfat {

// Geometry shown for every disk: 255 heads of 63 sectors.
inline constexpr std::uint32_t DiskHeads = 255;
inline constexpr std::uint32_t DiskSectorsPerTrack = 63;
inline constexpr std::uint32_t DiskSectorsPerCylinder = DiskHeads * DiskSectorsPerTrack; // 16065

struct PhysicalDisk {
    int number = 0;          // n: drive code 128 + n
    std::string kernelName;  // "sda"
    std::string devicePath;  // "/dev/sda"
    std::uint32_t major = 0; // device number, to match mounts and partitions
    std::uint32_t minor = 0;
    std::uint64_t sizeBytes = 0;
    std::uint64_t totalSectors = 0;   // sizeBytes / 512: every sector, to the last
    std::uint64_t totalCylinders = 0; // totalSectors / 16065
    std::uint32_t totalHeads = DiskHeads;
    std::string model;
    std::string bus;           // udev's ID_BUS or the path's bus: ata, usb, nvme, scsi...
    std::string interfaceType; // shown text: "IDE" for ata, "USB", "NVMe", "SCSI"...
    std::string mediaType;     // "Fixed hard disk media", "Removable Media", ...
    bool removable = false;
    std::string serialNumber; // "" when the disk tells none
    std::string firmware;

    // The IDE disk icon is for "IDE" disks, every other disk gets the other one.
    bool UsesIdeIcon() const { return interfaceType == "IDE"; }
};

enum class EnumerationMethod {
    Auto,  // libudev when the roots are the real ones and udev's database is there
    Udev,  // libudev (ignores the injected roots: libudev reads the live system)
    Sysfs, // the files under the (injected) roots
};

struct DiskEnumeration {
    std::vector<PhysicalDisk> disks;
    std::string error; // why the list could not be read ("" when it could)
    bool usedUdev = false;
};

// The disks in drive-code order, with their properties.
DiskEnumeration EnumeratePhysicalDisks(const DeviceTree& tree = {},
                                       EnumerationMethod method = EnumerationMethod::Auto);

// The kernel names of the disks, in drive-code order (what DriveCode opens).
std::vector<std::string> ListPhysicalDiskNames(const DeviceTree& tree);

// The listing rule, as a pure function of what the system says of a device.
bool IsListedDisk(const std::string& kernelName, bool isVirtual, std::uint64_t sizeSectors);

// Kernel-name order: a strict weak ordering ("sdz" < "sdaa", "nvme2n1" < "nvme10n1").
bool DiskNameLess(const std::string& a, const std::string& b);

// What is known of one device before it is described: gathered from libudev or
// from the recorded files, then turned into a PhysicalDisk by one function.
struct DiskFacts {
    std::string kernelName;
    std::string devicePath;
    std::string sysPath; // the device's real path under /sys/devices (gives the bus)
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint64_t sizeSectors = 0; // the "size" attribute, always in 512-byte units
    bool removable = false;
    std::map<std::string, std::string> udev; // E: properties of udev's database
    // sysfs attributes used when udev gives nothing: device/model, device/vendor,
    // serial (virtio), device/serial (nvme), device/firmware_rev, device/rev, and
    // the unit serial number of device/vpd_pg80 (scsi).
    std::string sysModel, sysVendor, sysSerial, sysFirmware;
    std::string backingFile; // an attached loop device's file: its model text
};
PhysicalDisk DescribeDisk(const DiskFacts& facts);

// The E:KEY=VALUE lines of a udev database file (other lines are skipped).
std::map<std::string, std::string> ParseUdevDatabase(const std::string& text);
// udev's "_ENC" values escape bytes as \xHH; undone here, blanks trimmed,
// control characters dropped.
std::string DecodeUdevEncoded(const std::string& text);
// The serial number in a SCSI unit-serial-number page (VPD 0x80), "" if malformed.
std::string SerialFromVpdPage80(const std::string& page);

namespace detail {
// The libudev path (disk/UdevDisks.cpp): the devices that udev lists as block
// disks, with their properties; fills `error` and returns false when libudev
// cannot be used.
bool GatherUdevFacts(std::vector<DiskFacts>& out, std::string& error);
// Fills the sys* fields and backingFile from the device's directory under /sys.
void ReadSysFallbacks(const std::string& blockDir, DiskFacts& facts);
} // namespace detail

} // namespace qnfat
