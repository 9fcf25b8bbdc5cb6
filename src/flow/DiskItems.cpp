/*
 * Builds the text that stands for one enumerated disk: a one-line tree item and a list-box block
 * of property lines. The block is a flat vector in which each property line is followed by an
 * empty string. The clone page swaps the order of its first two lines.
 */
#include "flow/DiskItems.h"

#include "flow/SizeText.h"

namespace qnfat {

std::string DiskItemText(const PhysicalDisk& disk) {
    return "Disk # " + std::to_string(disk.number) + DiskSizeText(disk.sizeBytes);
}

std::vector<std::string> PropertyBlock(const PhysicalDisk& disk, PropertyBlockLayout layout) {
    // The management service's media type may hold a tab; the first becomes a blank.
    std::string media = disk.mediaType;
    // Only the first tab is replaced; any later tab stays in the text.
    if (auto tab = media.find('\t'); tab != std::string::npos)
        media[tab] = ' ';
    std::string n = std::to_string(disk.number);
    std::vector<std::string> lines;
    // Each call appends the line and then an empty entry, so the nine properties give eighteen
    // entries.
    auto add = [&](std::string line) {
        lines.push_back(std::move(line));
        lines.emplace_back();
    };
    std::string driveLine = "Drive       :  Disk # " + n;
    std::string mediaLine = "Media Type      :  " + media;
    if (layout == PropertyBlockLayout::ClonePage) {
        add(mediaLine);
        add(driveLine);
    } else {
        add(driveLine);
        add(mediaLine);
    }
    // An empty serial shows the fixed text exactly as written here.
    add(disk.serialNumber.empty() ? "SerialNumber    :  N//A"
                                  : "SerialNumber    :  " + disk.serialNumber);
    add("Interface Type  :  " + disk.interfaceType);
    // The size is given in raw bytes here, while the tree item uses DiskSizeText.
    add("Total Size      :  " + std::to_string(disk.sizeBytes));
    add("FirmWare   :  " + disk.firmware);
    add("Total Sectors   :  " + std::to_string(disk.totalSectors));
    add("Total Cylinders :  " + std::to_string(disk.totalCylinders));
    add("Total Heads     :  " + std::to_string(disk.totalHeads));
    return lines;
}

} // namespace qnfat
