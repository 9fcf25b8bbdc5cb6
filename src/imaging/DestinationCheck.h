#pragma once
// What may be written. The source of a recovery is evidence: no destination may
// share storage with it. Writing a destination changes everything it is stored
// on (the disk of a partition, the devices a dm/md device is stacked on, the
// file behind a loop device, the file system a file lies on, and so on down);
// reading the source depends on everything it is stored on. The two may not meet
// on the same bytes. A clone's destination must also not be in use (mounted
// itself or through one of its partitions, or the file behind a loop device).
#include <cstdint>
#include <optional>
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
    // A file yet to be created on `fileSystem` (an image file that does not
    // exist): it shares no bytes with any file there, only the file system.
    bool created = false;
    std::string path; // a file's canonical path, when known: loop devices name theirs
};

// The identity of an existing path (false, with `error`, when it cannot be
// examined); symbolic links are followed.
bool IdentifyPath(const std::string& path, FileIdentity& id, std::string* error);

// The mounts that use the disk major:minor or one of its partitions (found in
// <sysRoot>/dev/block/major:minor and its partition folders).
std::vector<MountEntry> MountsUsingDisk(std::uint32_t major, std::uint32_t minor,
                                        const std::vector<MountEntry>& mounts,
                                        const DeviceTree& tree);

// Why the destination must not be written with this source, or "" when it may.
// The identities and mounts are given; the storage below them is read from
// `tree` (sysfs, and the loop devices' nodes in its /dev).
std::string CloneConflict(const FileIdentity& source, const std::string& sourcePath,
                          const FileIdentity& destination, const std::string& destinationPath,
                          const std::vector<MountEntry>& mounts, const DeviceTree& tree);

// Why a file the run writes (`what`, e.g. "The image file") must not be
// written with this source, or "" when it may.
std::string OutputConflict(const FileIdentity& source, const std::string& sourcePath,
                           const FileIdentity& output, const std::string& outputPath,
                           const std::string& what, const std::vector<MountEntry>& mounts,
                           const DeviceTree& tree);

// The checks on real paths: stat, /proc/self/mountinfo (or `mountInfoPath`),
// and the devices of `tree`. "" when the clone may write `destinationPath`.
// `sourcePath` may be "" (a source that is no file).
std::string CheckCloneDestination(const std::string& sourcePath, const std::string& destinationPath,
                                  const DeviceTree& tree = {},
                                  const std::string& mountInfoPath = "/proc/self/mountinfo");

// "" when the file `outputPath` (existing or to be created) may be written
// while `sourcePath` is read; else why not, starting with `what`.
std::string CheckOutputFile(const std::string& sourcePath, const std::string& outputPath,
                            const std::string& what, const DeviceTree& tree = {},
                            const std::string& mountInfoPath = "/proc/self/mountinfo");

// "" when `imagePath` may be created or replaced while `sourcePath` is read.
std::string CheckImageDestination(const std::string& sourcePath, const std::string& imagePath,
                                  const DeviceTree& tree = {},
                                  const std::string& mountInfoPath = "/proc/self/mountinfo");

// Free bytes available to the caller in the folder that will hold `path`;
// nullopt when it cannot be measured.
std::optional<std::uint64_t> FreeBytesFor(const std::string& path);

} // namespace qnfat
