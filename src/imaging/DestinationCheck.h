#pragma once
// What may be written: a clone's destination must not be its source, overlap it
// (a partition of the source disk, or the disk of a source partition), hold the
// source image, or be in use (mounted itself or through one of its partitions,
// or the file behind a loop device). An image file must not be its own source.
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "disk/DriveCode.h"

namespace qnfat {

struct MountEntry {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::string mountPoint;
    std::string source; // the device the mount names, e.g. /dev/sdb1
};

// The entries of /proc/self/mountinfo; malformed lines are skipped.
std::vector<MountEntry> ParseMountInfo(const std::string& text);

// A block device or a file, as stat sees it.
struct FileIdentity {
    bool block = false;
    std::uint32_t major = 0; // the device a block device is
    std::uint32_t minor = 0;
    dev_t fileSystem = 0; // the device a file lives on
    ino_t inode = 0;
};

// The mounts that use the disk major:minor or one of its partitions (found in
// <sysRoot>/dev/block/major:minor and its partition folders).
std::vector<MountEntry> MountsUsingDisk(std::uint32_t major, std::uint32_t minor,
                                        const std::vector<MountEntry>& mounts,
                                        const DeviceTree& tree);

// Why the destination must not be written with this source, or "" when it may.
// Pure: the identities and mounts are given.
std::string CloneConflict(const FileIdentity& source, const FileIdentity& destination,
                          const std::string& destinationPath, const std::vector<MountEntry>& mounts,
                          const DeviceTree& tree);

// The checks on real paths: stat, /proc/self/mountinfo (or `mountInfoPath`),
// and the loop devices of /sys. "" when the clone may write `destinationPath`.
// `sourcePath` may be "" (a source that is no file).
std::string CheckCloneDestination(const std::string& sourcePath, const std::string& destinationPath,
                                  const DeviceTree& tree = {},
                                  const std::string& mountInfoPath = "/proc/self/mountinfo");

// "" when `imagePath` may be created or replaced while `sourcePath` is read.
std::string CheckImageDestination(const std::string& sourcePath, const std::string& imagePath);

} // namespace qnfat
