#pragma once
// CloneDisk copies a source onto a destination disk; ImageDisk copies it into an
// image file. Both check and open the destination themselves, keep the list of
// sectors replaced by the bad-sector marker beside their output, and say in
// CopyResult::error what failed, where, and what to do.
#include <atomic>
#include <cstdint>
#include <string>

#include "disk/DriveCode.h"
#include "imaging/SectorCopy.h"

namespace qnfat {

enum class CopyKind { Clone, Image };

struct CloneRequest {
    SectorSource& source;
    std::string sourcePath;      // the device or file read ("" for a source that is no file)
    std::string destinationPath; // a block device, or an existing file standing for a disk
    std::uint64_t count = 0;     // sectors to copy; cut to the destination's size
    std::string badListPath;     // where the bad-sector list goes
    DebugLog* debug = nullptr;
    DeviceTree tree{};
    std::string mountInfoPath = "/proc/self/mountinfo";
};

struct ImageRequest {
    SectorSource& source;
    std::string sourcePath; // "" for a source that is no file
    std::string imagePath;  // created, or replaced when it exists
    std::uint64_t count = 0;
    std::string badListPath; // "" for DefaultBadListPath(imagePath, CopyKind::Image)
    DebugLog* debug = nullptr;
};

// Refuses a destination that is the source, overlaps it or is in use; opens it
// write-only; copies; flushes it. result.completed only when every sector is
// on the destination.
CopyResult CloneDisk(const CloneRequest& request, RunContext& run);

// Creates the image file (refusing to replace its own source), copies, gives it
// its full length and flushes it. A failed write ends the run; what was written
// stays.
CopyResult ImageDisk(const ImageRequest& request, RunContext& run);

// Where the bad-sector list goes when the user names none: beside a file
// (OUT.bad), or for a device in the current folder (qnfat-clone-sdb.bad,
// qnfat-image-null.bad): nothing is written into /dev.
std::string DefaultBadListPath(const std::string& output, CopyKind kind);

// "N sectors could not be read ..." for the log, or "" when there were none.
std::string BadSectorSummary(const CopyResult& result, const std::string& badListPath);

} // namespace qnfat
