#pragma once
// The sizes the pages, dialogs and lists show. The engine hands over numbers
// (sectors, bytes, counts); each place that shows one formats it its own way.
#include <cstdint>
#include <string>

#include "fat/Selection.h"

namespace qnfat {

// Size of a volume of `sectors` 512-byte sectors: "%d KB" below 1 MiB, "%d MB"
// below 1 GiB, else "%.2f GB" (computed in single precision, as shown to users).
std::string SelectedSizeTextFor(std::uint64_t sectors);

// Volume list rows: "%llu KB" / "%llu MB" / "%.2f GB".
std::string VolumeRowSizeText(std::uint64_t sectors);

// A disk item's size: " (%.2f MB)" of bytes / 1048576 (integer division)
// below 1 GiB, else " (%.2f GB)".
std::string DiskSizeText(std::uint64_t bytes);

// The imaging page's (and the image-recovery page's) size text: "%lu  KB" of
// bytes / 1024 below 1 MiB, "%lu  MB" below 1 GiB, else "%.2f  GB".
std::string PageSizeText(std::uint64_t bytes);
// The imaging dialog's: "%lu KB", "%lu MB", else "%5.2f GB".
std::string DialogSizeText(std::uint64_t bytes);

// The recovery page's selection: "Selected %.2f KB [%d Files && %d Folders]"
// (MB, GB); empty from 1 TiB on.
std::string SelectionText(const SelectionTotals& totals);

} // namespace qnfat
