#pragma once
// Drive codes name every sector source: 0 = the image file (`ImageFilePath`),
// 1-127 = a drive letter ('A' + code), 128 + n = physical disk n. This is the one
// place where a code becomes a source.
//
// On Linux:
//  - physical disk n is the n-th disk that the drive enumeration lists
//    (disk/DriveEnumeration.h: whole disks of /sys/block in kernel-name order);
//  - drive letter C: (code 2) is the first partition device, D: the second and so
//    on, partitions sorted by kernel name (so sda1, sda2, sdb1, ...); codes 0-1
//    (A:, B:) name no partition.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disk/SectorSource.h"

namespace qnfat {

struct DeviceTree {
    std::string sysRoot = "/sys";
    std::string devRoot = "/dev";
    std::string udevRoot = "/run/udev"; // udev's database of device properties
};

std::vector<std::string> ListWholeDisks(const DeviceTree& tree);
std::vector<std::string> ListPartitionDevices(const DeviceTree& tree);

// The device or file a drive code names, or "" (with `error` filled) if none.
std::string DevicePathForDriveCode(std::uint8_t code, const std::string& imageFilePath,
                                   const DeviceTree& tree, std::string* error);

// Opens the source a drive code names, read-only. Null (with `error`) on failure.
std::unique_ptr<SectorSource> OpenDrive(std::uint8_t code, const std::string& imageFilePath,
                                        const DeviceTree& tree, std::string* error);

// Size of the image file in whole sectors into `driveSizeSectors`. Returns 1 also
// when the file cannot be examined; the value is then left as it was.
int QueryImageSize(const std::string& imageFilePath, std::uint64_t& driveSizeSectors);

} // namespace qnfat
