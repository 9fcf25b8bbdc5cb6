#pragma once
// What the disk pages (recovery, cloning, imaging, Ziza Ruvize) show for a
// disk of the enumeration: its item in the trees and its property block.
// Pages keep the disks in enumeration order and name a chosen one by its
// position there, never by its item text.
#include <string>
#include <vector>

#include "disk/DriveEnumeration.h"

namespace qnfat {

// "Disk # n" followed by the size text (DiskSizeText): the disk's item in the trees.
std::string DiskItemText(const PhysicalDisk& disk);

enum class PropertyBlockLayout {
    DiskPage,  // the recovery and imaging pages
    ClonePage, // the media-type line comes first
};
// The list box lines of the selected disk, each followed by an empty line.
std::vector<std::string> PropertyBlock(const PhysicalDisk& disk,
                                       PropertyBlockLayout layout = PropertyBlockLayout::DiskPage);

} // namespace qnfat
