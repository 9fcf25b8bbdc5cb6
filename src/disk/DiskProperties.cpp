// The texts the disk pages show for a disk: its tree item and its property block.
#include <cstdio>

#include "disk/DriveEnumeration.h"

namespace qnfat {

// Below 1 GiB the size is given in whole MiB, with the remainder dropped by integer division
// before formatting, so 524,288,000 bytes gives " (500.00 MB)". From 1 GiB on it is GiB to two
// places, so 2,147,483,648 gives " (2.00 GB)". The leading blank lets the text follow the disk
// number directly.
std::string DiskSizeText(std::uint64_t bytes) {
    char buf[64];
    double gib = static_cast<double>(bytes) / 1073741824.0;
    if (gib < 1)
        std::snprintf(buf, sizeof buf, " (%.2f MB)", static_cast<double>(bytes / 1048576));
    else
        std::snprintf(buf, sizeof buf, " (%.2f GB)", gib);
    return buf;
}

std::string DiskItemText(const PhysicalDisk& disk) {
    return "Disk # " + std::to_string(disk.number) + DiskSizeText(disk.sizeBytes);
}

// Inverse of DiskItemText. It reads the digits after "Disk # " and stops at the first non-digit,
// so "Disk # 3 (2.00 GB)" gives 3. It returns -1 when the prefix or a first digit is missing, or
// when the number passes 127.
int DiskNumberFromItemText(const std::string& itemText) {
    const std::string prefix = "Disk # ";
    if (itemText.rfind(prefix, 0) != 0)
        return -1;
    long long n = 0;
    std::size_t i = prefix.size();
    if (i >= itemText.size() || itemText[i] < '0' || itemText[i] > '9')
        return -1;
    for (; i < itemText.size() && itemText[i] >= '0' && itemText[i] <= '9'; ++i) {
        n = n * 10 + (itemText[i] - '0');
        if (n > 127)
            return -1; // drive codes stop at 255 = 128 + 127
    }
    return static_cast<int>(n);
}

std::vector<std::string> PropertyBlock(const PhysicalDisk& disk, PropertyBlockLayout layout) {
    // The management service's media type may hold a tab; the first becomes a blank.
    std::string media = disk.mediaType;
    if (auto tab = media.find('\t'); tab != std::string::npos)
        media[tab] = ' ';
    std::string n = std::to_string(disk.number);
    std::vector<std::string> lines;
    // Every line is followed by an empty line, so the block alternates text and blank.
    auto add = [&](std::string line) {
        lines.push_back(std::move(line));
        lines.emplace_back();
    };
    std::string driveLine = "Drive       :  Disk # " + n;
    std::string mediaLine = "Media Type      :  " + media;
    // The clone page shows the media type before the drive; every other layout shows them the
    // other way round.
    if (layout == PropertyBlockLayout::ClonePage) {
        add(mediaLine);
        add(driveLine);
    } else {
        add(driveLine);
        add(mediaLine);
    }
    add(disk.serialNumber.empty() ? "SerialNumber    :  N//A"
                                  : "SerialNumber    :  " + disk.serialNumber);
    add("Interface Type  :  " + disk.interfaceType);
    add("Total Size      :  " + std::to_string(disk.sizeBytes));
    add("FirmWare   :  " + disk.firmware);
    add("Total Sectors   :  " + std::to_string(disk.totalSectors));
    add("Total Cylinders :  " + std::to_string(disk.totalCylinders));
    add("Total Heads     :  " + std::to_string(disk.totalHeads));
    return lines;
}

} // namespace qnfat
