/*
 * Turns a drive code into a device path and opens it as a read-only source. Physical disks come
 * from the drive enumeration's ordering, and partitions come from the sysfs block class. Both
 * lists are rebuilt on every call, so a code names whatever sits at that position at the time of
 * the call.
 */
#include "disk/DriveCode.h"

#include "disk/DriveEnumeration.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

namespace qnfat {

namespace fs = std::filesystem;

// The disk pages' numbering, so that "Disk # n" and code 128 + n agree.
std::vector<std::string> ListWholeDisks(const DeviceTree& tree) {
    return ListPhysicalDiskNames(tree);
}

std::vector<std::string> ListPartitionDevices(const DeviceTree& tree) {
    std::vector<std::string> names;
    std::error_code ec;
    // A directory that cannot be read gives a shorter or empty list rather than a failure. The
    // sort compares bytes, so "sda10" comes before "sda2".
    for (const auto& entry : fs::directory_iterator(tree.sysRoot + "/class/block", ec)) {
        std::string name = entry.path().filename().string();
        if (fs::exists(entry.path() / "partition", ec))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string DevicePathForDriveCode(std::uint8_t code, const std::string& imageFilePath,
                                   const DeviceTree& tree, std::string* error) {
    if (code == 0) {
        if (imageFilePath.empty() && error)
            *error = "no image file was chosen";
        return imageFilePath;
    }
    if (code >= 128) {
        auto disks = ListWholeDisks(tree);
        std::size_t n = code - 128u;
        if (n < disks.size()) {
            std::string name = disks[n]; // "cciss!c0d0" is /dev/cciss/c0d0
            std::replace(name.begin(), name.end(), '!', '/');
            return tree.devRoot + "/" + name;
        }
        if (error)
            *error = "there is no physical disk " + std::to_string(n);
        return "";
    }
    auto parts = ListPartitionDevices(tree);
    // Code 1 (B:) fails the code >= 2 test and gets the error. Code 3 is parts[1], the second
    // partition, and is reported as D: when it is missing.
    if (code >= 2 && static_cast<std::size_t>(code - 2) < parts.size())
        return tree.devRoot + "/" + parts[code - 2];
    if (error)
        *error = std::string("there is no drive ") + char('A' + code) + ":";
    return "";
}

std::unique_ptr<SectorSource> OpenDrive(std::uint8_t code, const std::string& imageFilePath,
                                        const DeviceTree& tree, std::string* error) {
    std::string path = DevicePathForDriveCode(code, imageFilePath, tree, error);
    if (path.empty())
        return nullptr;
    return FileSource::Open(path, error);
}

int QueryImageSize(const std::string& imageFilePath, std::uint64_t& driveSizeSectors) {
    std::string error;
    auto source = FileSource::Open(imageFilePath, &error);
    // Counts whole 512-byte sectors and drops the remainder: a 1000-byte file gives 1.
    if (source)
        driveSizeSectors = source->SizeBytes() / 512;
    return 1;
}

} // namespace qnfat
