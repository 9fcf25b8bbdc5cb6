// A recorded /sys, /run/udev and /dev in a temporary folder, laid out as the
// kernel and udev lay them out (sys/block/NAME is a link into sys/devices, whose
// path tells the bus; sys/dev/block/MAJ:MIN links to the same folder), so the
// drive enumeration and the destination checks can be tested without a disk.
// /dev holds plain files standing for the device nodes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "disk/DriveCode.h"
#include "support/ImageBuilder.h"

namespace qnfat::test {

struct RecordedPartition {
    std::string name;
    std::uint32_t major = 0, minor = 0;
    std::uint64_t start = 0, size = 0; // in 512-byte sectors; written when size is not 0
};

struct RecordedDisk {
    RecordedDisk(std::string name_, std::string devicePath_, std::uint32_t major_,
                 std::uint32_t minor_, std::string size_, bool removable_ = false)
        : name(std::move(name_)), devicePath(std::move(devicePath_)), major{major_}, minor{minor_},
          size(std::move(size_)), removable(removable_) {}

    std::string name;
    // Below sys/devices; "virtual" puts the disk in sys/devices/virtual/block.
    std::string devicePath;
    std::uint32_t major = 0, minor = 0;
    std::string size; // the "size" attribute as written (512-byte units)
    bool removable = false;
    // Attributes by path relative to sys/block/NAME, e.g. "device/model",
    // "serial", "loop/backing_file"; "device/..." land in the parent device.
    std::map<std::string, std::string> attributes;
    std::string udevDatabase; // run/udev/data/bMAJ:MIN; not written when empty
    std::vector<RecordedPartition> partitions;
    std::uint64_t nodeBytes = 0; // size of the dev/NAME stand-in file
};

class RecordedDevices {
  public:
    RecordedDevices();
    void Add(const RecordedDisk& disk);
    // `holder` (dm, md) is stacked on `slave`: the slaves/ and holders/ links
    // between two devices or partitions added before.
    void Stack(const std::string& holder, const std::string& slave);
    const DeviceTree& Tree() const { return tree_; }
    std::string Path(const std::string& relative) const { return dir_.file(relative); }

  private:
    TempDir dir_;
    DeviceTree tree_;
};

// The three disks of the acceptance tests, and devices that are not disks:
//   listed: loop1 (an attached image), nvme0n1 (NVMe, no udev record: sysfs
//   only), sda (ATA, 80026361856 bytes, one partition), sdb (USB stick,
//   removable, 536870912 bytes, one partition);
//   left out: ram0, zram0, dm-0, sr0 and the empty loop0.
void AddStandardDisks(RecordedDevices& devices);

} // namespace qnfat::test
